#pragma once
// Time stamps and file names of the communication log.
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace qm::log {

// The system locale's short date, then a blank and its long time, unless the time is
// exactly 00:00:00 (milliseconds ignored): then the date alone.
QString TimeStamp(const QDateTime& when, const QLocale& locale = QLocale::system());
// "[" + stamp + "] " + text.
QString StampedLine(const QString& text, const QDateTime& when,
                    const QLocale& locale = QLocale::system());
// "通信日志" + yyyy-MM-dd-hh-mm-ss + ".txt".
QString LogFileName(const QDateTime& when);

}  // namespace qm::log
