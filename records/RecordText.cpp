/*
 * Every export of exchange records is derived from one table of 21 columns, each with a key, a
 * Chinese and an English header, and a function that gives a record's text for that column. The
 * JSON object, the key, header and field lists, the CSV file and the aligned text table all walk
 * that table, so they share its column order. The text table is the exception: it picks eleven
 * columns and folds the sent values into one. DisplayWidth counts terminal cells so that the text
 * table and other callers can align wide characters.
 */
#include "records/RecordText.h"

#include <QJsonDocument>
#include <QStringList>
#include <array>
#include <functional>

namespace qm::records {

namespace {

// One export column: `key` is the export and JSON name that ColumnOf looks up, and `text` renders
// a record's value for that column as text.
struct Column {
    const char* key;
    const char* chinese;
    const char* english;
    std::function<QString(const ExchangeRecord&)> text;
};

QString VerifiedText(const std::optional<bool>& verified) {
    if (!verified) return {};
    return *verified ? QStringLiteral("true") : QStringLiteral("false");
}

QString ReplyText(const ExchangeRecord& r) {
    return QString::fromUtf8(QJsonDocument(r.reply).toJson(QJsonDocument::Compact));
}

QString UtcText(const ExchangeRecord& r) {
    return r.timeUtc.toString(Qt::ISODateWithMs);
}

// The order here is the order of every export's columns. The array is built on the first call and
// shared afterwards; adding a column means changing the count 21 as well.
const std::array<Column, 21>& Columns() {
    static const std::array<Column, 21> columns{{
        {"time_local", "时间", "Time", [](const auto& r) { return r.timeLocal; }},
        {"time_utc", "UTC 时间", "UTC time", UtcText},
        {"station", "工位", "Station", [](const auto& r) { return r.station; }},
        {"operator", "操作员", "Operator", [](const auto& r) { return r.operatorName; }},
        {"port", "端口", "Port", [](const auto& r) { return r.port; }},
        {"line", "串口参数", "Line", [](const auto& r) { return r.line; }},
        {"command", "命令", "Command", [](const auto& r) { return r.command; }},
        {"factory", "厂商号", "Factory", [](const auto& r) { return r.factory; }},
        {"meter", "表号", "Meter", [](const auto& r) { return r.meter; }},
        {"new_factory", "新厂商号", "New factory", [](const auto& r) { return r.newFactory; }},
        {"new_meter", "新表号", "New meter", [](const auto& r) { return r.newMeter; }},
        {"base_reading", "表底数", "Base reading", [](const auto& r) { return r.baseReading; }},
        {"purchase_count", "购买次数", "Purchase count",
         [](const auto& r) { return r.purchaseCount; }},
        {"purchase_amount", "购买量", "Purchase amount",
         [](const auto& r) { return r.purchaseAmount; }},
        {"valve", "阀门", "Valve", [](const auto& r) { return r.valve; }},
        {"clock", "时钟", "Clock", [](const auto& r) { return r.clock; }},
        {"outcome", "结果", "Outcome", [](const auto& r) { return OutcomeName(r.outcome); }},
        {"reply", "回复", "Reply", ReplyText},
        {"verified", "充值核对", "Verified",
         [](const auto& r) { return VerifiedText(r.verified); }},
        {"sent_hex", "发送帧", "Sent frame", [](const auto& r) { return r.sentHex; }},
        {"reply_hex", "回复帧", "Reply frame", [](const auto& r) { return r.replyHex; }},
    }};
    return columns;
}

// Linear search by key. An unknown key reaches Q_UNREACHABLE, which is undefined behaviour, so
// every key passed in must be one of the table's keys.
const Column& ColumnOf(const char* key) {
    for (const Column& c : Columns())
        if (qstrcmp(c.key, key) == 0) return c;
    Q_UNREACHABLE();
}

QString Header(const Column& column, Language language) {
    return QString::fromUtf8(language == Language::Chinese ? column.chinese : column.english);
}

// The values sent, "新表号=45342312 ..." in the table's language.
QString SentText(const ExchangeRecord& r, Language language) {
    // Only non-empty values are listed, so a record that sent nothing gives "". For example,
    // new_meter "45342312" and valve "1" with everything else empty give "New meter=45342312
    // Valve=1" in English.
    QStringList parts;
    for (const char* key : {"new_factory", "new_meter", "base_reading", "purchase_count",
                            "purchase_amount", "valve", "clock"}) {
        const Column& column = ColumnOf(key);
        const QString value = column.text(r);
        if (!value.isEmpty()) parts << Header(column, language) + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' '));
}

// "2024-05-01T10:00:00.123+08:00" as "2024-05-01 10:00:00".
QString TableTime(const QString& local) {
    // The first 19 characters hold the date and the time to the second; the milliseconds and the
    // offset are cut off. Text shorter than that is kept whole.
    return local.left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// Control characters (a stray line break in a port name) would break the table's lines.
QString OneLine(QString text) {
    // Each control character is replaced one for one, so the text's length does not change.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    return text;
}

bool IsWide(char32_t c) {
    // East Asian Wide and Fullwidth ranges.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

// Iterating UCS-4 counts a surrogate pair as one character. Non-spacing and enclosing marks and
// format characters take no cell, wide characters take two and all others one: "表号A" is 2+2+1 = 5.
int DisplayWidth(const QString& text) {
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format)
            continue;
        width += IsWide(c) ? 2 : 1;
    }
    return width;
}

QJsonObject RecordToJson(const ExchangeRecord& r) {
    QJsonObject object;
    // Every column first goes in as text; the two inserts below then overwrite reply with the JSON
    // value itself and verified with a bool, or null when unknown. This order is needed, or both
    // would stay strings.
    for (const Column& column : Columns()) object.insert(QLatin1String(column.key), column.text(r));
    object.insert(QLatin1String("reply"), r.reply);
    object.insert(QLatin1String("verified"), r.verified ? QJsonValue(*r.verified) : QJsonValue());
    return object;
}

QStringList ExportKeys() {
    QStringList keys;
    for (const Column& column : Columns()) keys << QLatin1String(column.key);
    return keys;
}

QStringList ExportHeaders(Language language) {
    QStringList headers;
    for (const Column& column : Columns()) headers << Header(column, language);
    return headers;
}

QStringList ExportFields(const ExchangeRecord& record) {
    QStringList fields;
    for (const Column& column : Columns()) fields << column.text(record);
    return fields;
}

// A field is quoted only when it holds a comma, a quote, CR or LF, and inner quotes are doubled:
// a"b,c becomes "a""b,c".
QString CsvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (const QChar c : text) quote = quote || special.contains(c);
    if (!quote) return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QByteArray RecordsCsv(const QList<ExchangeRecord>& records, Language language) {
    QStringList lines;
    QStringList header;
    for (const Column& column : Columns()) header << CsvField(Header(column, language));
    lines << header.join(QLatin1Char(','));
    for (const ExchangeRecord& r : records) {
        QStringList fields;
        for (const Column& column : Columns()) fields << CsvField(column.text(r));
        lines << fields.join(QLatin1Char(','));
    }
    // The byte order mark lets spreadsheet programs read the file as UTF-8. Every line, the last
    // one too, ends in CRLF.
    return QByteArray("\xEF\xBB\xBF") +
           (lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n")).toUtf8();
}

QString RecordsTable(const QList<ExchangeRecord>& records, Language language) {
    // The headers are reused from the column table; only the folded "Sent" column has its own
    // words.
    const bool zh = language == Language::Chinese;
    QList<QStringList> rows;
    rows << QStringList{Header(ColumnOf("time_local"), language),
                        Header(ColumnOf("station"), language),
                        Header(ColumnOf("operator"), language),
                        Header(ColumnOf("port"), language),
                        Header(ColumnOf("command"), language),
                        Header(ColumnOf("factory"), language),
                        Header(ColumnOf("meter"), language),
                        zh ? QStringLiteral("发送") : QStringLiteral("Sent"),
                        Header(ColumnOf("outcome"), language),
                        Header(ColumnOf("verified"), language),
                        Header(ColumnOf("reply"), language)};
    for (const ExchangeRecord& r : records) {
        QString verified;
        // A known verification becomes words in the table's language; an unknown one stays empty.
        if (r.verified)
            verified = *r.verified ? (zh ? QStringLiteral("一致") : QStringLiteral("yes"))
                                   : (zh ? QStringLiteral("不一致") : QStringLiteral("no"));
        rows << QStringList{TableTime(r.timeLocal),
                            r.station,
                            r.operatorName,
                            r.port,
                            r.command,
                            r.factory,
                            r.meter,
                            SentText(r, language),
                            OutcomeName(r.outcome),
                            verified,
                            r.reply.isEmpty() ? QString() : ReplyText(r)};
    }

    // The header row fixes the column count; every data row has the same eleven entries.
    QList<int> widths(rows.first().size(), 0);
    for (QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i) {
            // Control characters are replaced before measuring, so each width matches the text
            // actually printed.
            row[i] = OneLine(row[i]);
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += QString(widths[i] - DisplayWidth(row[i]) + 2, QLatin1Char(' '));
        }
        // Empty last columns leave spaces behind.
        while (line.endsWith(QLatin1Char(' '))) line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

}  // namespace qm::records
