#include "log/LogText.h"

namespace qm::log {

QString TimeStamp(const QDateTime& when, const QLocale& locale) {
    const QString date = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime t = when.time();
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0) return date;
    return date + u' ' + locale.toString(t, QLocale::LongFormat);
}

QString StampedLine(const QString& text, const QDateTime& when, const QLocale& locale) {
    return u'[' + TimeStamp(when, locale) + QStringLiteral("] ") + text;
}

QString LogFileName(const QDateTime& when) {
    return QStringLiteral("通信日志") + when.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) +
           QStringLiteral(".txt");
}

}  // namespace qm::log
