/*
 * Defines the table of exchange-record columns that the schema, the store and the text outputs
 * read. Plain text members are built by the Text template, whose member-pointer functions copy the
 * member as text, as the SQL value and back. The time, outcome, reply and verified columns supply
 * their own conversions. A static_assert keeps every column's `since` at or below kSchemaVersion,
 * and StoredColumns moves the time column to the front for the database's rows.
 */
#include "records/store/Columns.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <array>

#include "records/store/Schema.h"

namespace qm::records {

namespace {

// A text member of the record, stored as it is.
template <QString ExchangeRecord::*Member>
QString TextOf(const ExchangeRecord& r) {
    return r.*Member;
}
template <QString ExchangeRecord::*Member>
QVariant SqlOf(const ExchangeRecord& r) {
    return r.*Member;
}
template <QString ExchangeRecord::*Member>
void FromSql(ExchangeRecord& r, const QVariant& v) {
    r.*Member = v.toString();
}

// A text column of `Member`.
template <QString ExchangeRecord::*Member>
constexpr Column Text(const char* key, const char* sqlName, const char* chinese,
                      const char* english, InTable inTable = InTable::No, int since = 1) {
    return {key,     sqlName, SqlType::Text,  since,         chinese,
            english, inTable, TextOf<Member>, SqlOf<Member>, FromSql<Member>};
}

// The UTC instant is ISO text with milliseconds in CSV/JSON, stored as epoch milliseconds, and
// read back as UTC.
QString UtcText(const ExchangeRecord& r) {
    return r.timeUtc.toString(Qt::ISODateWithMs);
}
QVariant UtcSql(const ExchangeRecord& r) {
    return r.timeUtc.toMSecsSinceEpoch();
}
void UtcFromSql(ExchangeRecord& r, const QVariant& v) {
    r.timeUtc = QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

// An empty timeLocal is written as LocalTimeText(timeUtc) rather than stored empty.
QVariant LocalSql(const ExchangeRecord& r) {
    return r.timeLocal.isEmpty() ? LocalTimeText(r.timeUtc) : r.timeLocal;
}
// "2024-05-01T10:00:00.123+08:00" as "2024-05-01 10:00:00".
QString LocalTable(const ExchangeRecord& r, Language) {
    return r.timeLocal.left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

QString OutcomeText(const ExchangeRecord& r) {
    return OutcomeName(r.outcome);
}
QVariant OutcomeSql(const ExchangeRecord& r) {
    return OutcomeName(r.outcome);
}
// A stored name that is not a known outcome reads back as Outcome::Unsolicited.
void OutcomeFromSql(ExchangeRecord& r, const QVariant& v) {
    r.outcome = OutcomeFromName(v.toString()).value_or(Outcome::Unsolicited);
}

QString ReplyText(const ExchangeRecord& r) {
    return QString::fromUtf8(QJsonDocument(r.reply).toJson(QJsonDocument::Compact));
}
QVariant ReplySql(const ExchangeRecord& r) {
    return ReplyText(r);
}
// Text that does not parse as a JSON object gives an empty object.
void ReplyFromSql(ExchangeRecord& r, const QVariant& v) {
    r.reply = QJsonDocument::fromJson(v.toString().toUtf8()).object();
}
QJsonValue ReplyJson(const ExchangeRecord& r) {
    return r.reply;
}
// An empty reply shows as an empty cell rather than "{}".
QString ReplyTable(const ExchangeRecord& r, Language) {
    return r.reply.isEmpty() ? QString() : ReplyText(r);
}

QString VerifiedText(const ExchangeRecord& r) {
    if (!r.verified) return {};
    return *r.verified ? QStringLiteral("true") : QStringLiteral("false");
}
// Unknown (nullopt) is stored as a null int, so it reads back as nullopt through isNull; known
// values are stored as 1 or 0.
QVariant VerifiedSql(const ExchangeRecord& r) {
    return r.verified ? QVariant(*r.verified ? 1 : 0) : QVariant(QMetaType::fromType<int>());
}
void VerifiedFromSql(ExchangeRecord& r, const QVariant& v) {
    r.verified = v.isNull() ? std::nullopt : std::optional<bool>(v.toInt() != 0);
}
QJsonValue VerifiedJson(const ExchangeRecord& r) {
    return r.verified ? QJsonValue(*r.verified) : QJsonValue();
}
QString VerifiedTable(const ExchangeRecord& r, Language language) {
    if (!r.verified) return {};
    const bool zh = language == Language::Chinese;
    if (*r.verified) return zh ? QStringLiteral("一致") : QStringLiteral("yes");
    return zh ? QStringLiteral("不一致") : QStringLiteral("no");
}

using R = ExchangeRecord;

// The array's order is the CSV and JSON order. A null `json` means the JSON value is the text, as
// for time_local, which sets only tableText.
constexpr std::array kColumns{
    Column{"time_local", "time_local", SqlType::Text, 1, "时间", "Time", InTable::Yes,
           TextOf<&R::timeLocal>, LocalSql, FromSql<&R::timeLocal>, nullptr, LocalTable},
    Column{"time_utc", kTimeSqlName, SqlType::Milliseconds, 1, "UTC 时间", "UTC time", InTable::No,
           UtcText, UtcSql, UtcFromSql},
    Text<&R::station>("station", "station", "工位", "Station", InTable::Yes),
    Text<&R::operatorName>("operator", "operator_name", "操作员", "Operator", InTable::Yes),
    Text<&R::port>("port", "port", "端口", "Port", InTable::Yes),
    Text<&R::line>("line", "line", "串口参数", "Line"),
    Text<&R::command>("command", "command", "命令", "Command", InTable::Yes),
    Text<&R::factory>("factory", "factory", "厂商号", "Factory", InTable::Yes),
    Text<&R::meter>("meter", "meter", "表号", "Meter", InTable::Yes),
    Text<&R::newFactory>("new_factory", "new_factory", "新厂商号", "New factory", InTable::Sent),
    Text<&R::newMeter>("new_meter", "new_meter", "新表号", "New meter", InTable::Sent),
    Text<&R::baseReading>("base_reading", "base_reading", "表底数", "Base reading", InTable::Sent),
    Text<&R::purchaseCount>("purchase_count", "purchase_count", "购买次数", "Purchase count",
                            InTable::Sent),
    Text<&R::purchaseAmount>("purchase_amount", "purchase_amount", "购买量", "Purchase amount",
                             InTable::Sent),
    Text<&R::valve>("valve", "valve", "阀门", "Valve", InTable::Sent),
    Text<&R::clock>("clock", "clock", "时钟", "Clock", InTable::Sent),
    Column{"outcome", "outcome", SqlType::Text, 1, "结果", "Outcome", InTable::Yes, OutcomeText,
           OutcomeSql, OutcomeFromSql},
    Column{"reply", "reply", SqlType::Text, 1, "回复", "Reply", InTable::Last, ReplyText, ReplySql,
           ReplyFromSql, ReplyJson, ReplyTable},
    Column{"verified", "verified", SqlType::OptionalBool, 1, "充值核对", "Verified", InTable::Yes,
           VerifiedText, VerifiedSql, VerifiedFromSql, VerifiedJson, VerifiedTable},
    Text<&R::sentHex>("sent_hex", "sent_hex", "发送帧", "Sent frame"),
    Text<&R::replyHex>("reply_hex", "reply_hex", "回复帧", "Reply frame"),
};

// This is the highest `since` of any column, computed at compile time. For example, a column with
// since 3 under kSchemaVersion 2 fails the build.
constexpr int LastVersion() {
    int last = 0;
    for (const Column& c : kColumns) last = std::max(last, c.since);
    return last;
}
static_assert(LastVersion() <= kSchemaVersion,
              "a column of a new schema version: raise kSchemaVersion to it");

}  // namespace

std::span<const Column> Columns() {
    return kColumns;
}

// Searches by the CSV/JSON key, not by sqlName; it is a linear scan over the table.
const Column* ColumnOf(QStringView key) {
    for (const Column& c : kColumns)
        if (key == QLatin1String(c.key)) return &c;
    return nullptr;
}

// Builds the stored order: for example, time_local, time_utc, station… becomes time_utc,
// time_local, station…, with the rest keeping their table order.
QList<const Column*> StoredColumns() {
    QList<const Column*> stored;
    for (const Column& c : kColumns)
        if (qstrcmp(c.sqlName, kTimeSqlName) == 0)
            stored.prepend(&c);
        else
            stored.append(&c);
    return stored;
}

}  // namespace qm::records
