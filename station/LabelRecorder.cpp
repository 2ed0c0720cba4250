/*
 * Builds the label hook: a lambda holding a reference to the numbers that turns each outcome into
 * a note filed under its factory and meter.
 */
#include "station/LabelRecorder.h"

#include "records/production/MeterNumbers.h"

namespace qm::station {

labels::MeterLabels::Recorder LabelRecorder(records::MeterNumbers& numbers) {
    return [&numbers](const labels::LabelOutcome& out) {
        const bool printer = out.target.kind == labels::LabelTarget::Kind::Printer;
        records::LabelNote note;
        // A failure is noted as failed whatever the target kind.
        note.state = !out.ok() ? QStringLiteral("failed")
                     : printer ? QStringLiteral("printed")
                               : QStringLiteral("saved");
        note.target = out.target.name;
        note.reason = out.ok() ? QString() : out.reason();
        return numbers.noteLabel(out.factory, out.meter, note);
    };
}

}  // namespace qm::station
