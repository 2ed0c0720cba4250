#include "records/ExchangeRecord.h"

#include <pwd.h>
#include <unistd.h>

#include <QSysInfo>
#include <array>
#include <utility>

#include "protocol/Commands.h"

namespace qm::records {

namespace {

constexpr std::array<std::pair<Outcome, const char*>, 5> kOutcomes{{
    {Outcome::Ok, "ok"},
    {Outcome::Timeout, "timeout"},
    {Outcome::Lost, "lost"},
    {Outcome::Failed, "failed"},
    {Outcome::Unsolicited, "unsolicited"},
}};

}  // namespace

const QStringList& CommandNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const CommandInfo& info : CommandTable())
            list << QString::fromLatin1(info.cliName.data(), qsizetype(info.cliName.size()));
        return list;
    }();
    return names;
}

QString OutcomeName(Outcome outcome) {
    for (const auto& [value, name] : kOutcomes)
        if (value == outcome) return QString::fromLatin1(name);
    return {};
}

std::optional<Outcome> OutcomeFromName(const QString& name) {
    for (const auto& [value, text] : kOutcomes)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QString StationName() {
    return QSysInfo::machineHostName();
}

QString OperatorName() {
    // The account the process runs as; USER only when the password database has no entry
    // (containers with an unnamed uid). Looked up once: every exchange stamps it, and the
    // password database is a file read.
    static const QString name = [] {
        if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
        return QString::fromLocal8Bit(qgetenv("USER"));
    }();
    return name;
}

QString LocalTimeText(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

ExchangeRecord NewRecord(const QDateTime& time) {
    ExchangeRecord record;
    record.timeUtc = time.toUTC();
    record.timeLocal = LocalTimeText(time);
    record.station = StationName();
    record.operatorName = OperatorName();
    return record;
}

}  // namespace qm::records
