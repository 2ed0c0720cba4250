/*
 * Converts Qt dates and times into LocalTime's year-to-second fields, dropping milliseconds, and
 * reads the current local time through QDateTime::currentDateTime.
 */
#include "os/Clock.h"

namespace qm {

LocalTime LocalTimeOf(const QDate& date, const QTime& time) {
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

LocalTime LocalTimeOf(const QDateTime& when) {
    return LocalTimeOf(when.date(), when.time());
}

LocalTime LocalTimeNow() {
    return LocalTimeOf(QDateTime::currentDateTime());
}

}  // namespace qm
