/*
 * Sends automatic and operator-requested labels through one private Print. Print draws the label,
 * sends it to the target the settings give, has the recorder note the outcome, and only then emits
 * labelDone.
 */
#include "labels/MeterLabels.h"

namespace qm::labels {

void MeterLabels::meterEnded(bool pass, const QString& factory, const QString& meter) {
    // A failed meter, or labels switched off, returns before anything is drawn, recorded or
    // emitted. reprint skips this check.
    if (!pass || !settings_.enabled) return;
    Print(factory, meter, false);
}

LabelOutcome MeterLabels::reprint(const QString& factory, const QString& meter) {
    return Print(factory, meter, true);
}

LabelOutcome MeterLabels::Print(const QString& factory, const QString& meter, bool reprint) {
    LabelOutcome out;
    out.factory = factory;
    out.meter = meter;
    out.reprint = reprint;
    const std::optional<Label> label = MeterLabel(factory, meter, settings_.line, settings_.size);
    if (!label) {
        // When no label can be drawn, the target is still computed from the raw factory and meter
        // text, so the outcome names where the label would have gone.
        out.target = TargetFor(settings_, factory + meter);
        out.result = {LabelFailure::NotDrawn, QStringLiteral("not a meter number")};
    } else {
        out.target = TargetFor(settings_, label->digits);
        out.result = Output(*label, out.target);
    }
    if (recorder_) out.recordError = recorder_(out);
    emit labelDone(out);
    return out;
}

}  // namespace qm::labels
