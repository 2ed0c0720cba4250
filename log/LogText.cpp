#include "log/LogText.h"

namespace qm::log {

namespace {

// The locale's long time format without its time-zone designator: the log shows the local
// wall-clock time only, as the system's own long time format does. The designator goes with
// what set it off (brackets around it, a blank or comma before it); quoted literals stay. A
// day-period letter B, which QLocale does not format, stands for the AM/PM text.
QString LongTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') quoted = !quoted;
        if (quoted || (c != u't' && c != u'B')) {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == c) ++i;
        if (c == u'B') {
            out += QStringLiteral("AP");
            continue;
        }
        const QChar next = i + 1 < format.size() ? format.at(i + 1) : QChar();
        if ((out.endsWith(u'[') && next == u']') || (out.endsWith(u'(') && next == u')')) {
            out.chop(1);
            ++i;
        }
        while (out.endsWith(u' ') || out.endsWith(u',')) out.chop(1);
    }
    return out.trimmed();
}

}  // namespace

QString TimeStamp(const QDateTime& when, const QLocale& locale) {
    const QString date = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime t = when.time();
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0) return date;
    return date + u' ' + locale.toString(t, LongTimeFormat(locale));
}

QString StampedLine(const QString& text, const QDateTime& when, const QLocale& locale) {
    return u'[' + TimeStamp(when, locale) + QStringLiteral("] ") + text;
}

QString LogFileName(const QDateTime& when) {
    return QStringLiteral("通信日志") + when.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")) +
           QStringLiteral(".txt");
}

}  // namespace qm::log
