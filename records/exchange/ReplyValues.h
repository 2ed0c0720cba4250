#pragma once
// A decoded reply's values in the meter's terms, as JSON: what quillmere-cli's reply event
// carries and what the records keep.
#include <QJsonObject>

#include "protocol/Reply.h"

namespace qm::records {

// {"command":"read-data","usage":…}: the command's name and the values the reply carried;
// a value the frame was too short to carry is left out. `verified` is there for a recharge
// reply: the meter's purchase equals what was entered.
QJsonObject ReplyValues(const Reply& reply, const RechargeCheck& check);

}  // namespace qm::records
