#pragma once
// A meter number's state, and its one name (stored in the records and the spool, shown by
// the CLI and the windows; never translated).
#include <QString>
#include <optional>

namespace qm::records {

// `Allocated` when handed out, `Written` once the meter's write-address reply was decoded,
// `Released` when its meter failed before that.
enum class NumberState { Allocated, Written, Released };

QString NumberStateName(NumberState state);  // "allocated", "written", "released"
std::optional<NumberState> NumberStateFromName(const QString& name);

}  // namespace qm::records
