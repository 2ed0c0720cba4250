#include "labels/MeterLabels.h"

#include "records/production/MeterNumbers.h"

namespace qm::labels {

MeterLabels::MeterLabels(records::MeterNumbers* numbers, QObject* parent)
    : QObject(parent), numbers_(numbers) {}

void MeterLabels::meterEnded(bool pass, const QString& factory, const QString& meter) {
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
        out.target = TargetFor(settings_, factory + meter);
        out.result = {LabelFailure::NotDrawn, QStringLiteral("not a meter number")};
    } else {
        out.target = TargetFor(settings_, label->digits);
        out.result = Output(*label, out.target);
    }
    if (numbers_) {
        const bool printer = out.target.kind == LabelTarget::Kind::Printer;
        records::LabelNote note;
        note.state = !out.ok() ? QStringLiteral("failed")
                     : printer ? QStringLiteral("printed")
                               : QStringLiteral("saved");
        note.target = out.target.name;
        note.reason = out.ok() ? QString() : out.reason();
        out.recordError = numbers_->noteLabel(factory, meter, note);
    }
    emit labelDone(out);
    return out;
}

}  // namespace qm::labels
