#pragma once
// The local clock in the meter's terms: the date and time the clock command sends.
#include <QDateTime>

#include "protocol/Commands.h"

namespace qm {

LocalTime LocalTimeOf(const QDate& date, const QTime& time);
LocalTime LocalTimeOf(const QDateTime& when);

// The local date and time now.
LocalTime LocalTimeNow();

}  // namespace qm
