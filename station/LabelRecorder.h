#pragma once
// What became of a meter's label, noted with its number in the records: the run's label hook.
#include "labels/MeterLabels.h"

namespace qm::records {
class MeterNumbers;
}

namespace qm::station {

// Notes each outcome in `numbers` (which must outlive the recorder): printed, saved or
// failed, where to, and why not.
labels::MeterLabels::Recorder LabelRecorder(records::MeterNumbers& numbers);

}  // namespace qm::station
