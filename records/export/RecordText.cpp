/*
 * Renders exchange records from the shared Columns() list, so every export keeps the same column
 * order and keys. It produces JSON objects, CSV bytes and a terminal table. The table folds all
 * Sent columns into one cell of header=value pairs and moves the Last columns to the end.
 * AlignedTable then pads the columns by display width, counting wide East Asian characters as two
 * columns and combining marks as none.
 */
#include "records/export/RecordText.h"

#include "records/store/Columns.h"

#include <QJsonDocument>
#include <QStringList>
#include <algorithm>

namespace qm::records {

namespace {

// The values sent, "新表号=45342312 ..." in the table's language.
QString SentText(const ExchangeRecord& r, Language language) {
    // Empty values are skipped, so a command that carried a value only for some columns shows only
    // those.
    QStringList parts;
    for (const Column& column : Columns()) {
        if (column.inTable != InTable::Sent) continue;
        const QString value = column.text(r);
        if (!value.isEmpty()) parts << column.header(language) + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' '));
}

QString TableText(const Column& column, const ExchangeRecord& r, Language language) {
    // A column may supply table-only text in the given language; otherwise the plain export text
    // serves.
    return column.tableText ? column.tableText(r, language) : column.text(r);
}

// Control characters (a stray line break in a port name) would break the table's lines.
QString OneLine(QString text) {
    // Tabs, CR and LF all fall in Other_Control, so each becomes a single space.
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

int DisplayWidth(const QString& text) {
    // Plain ASCII, the common case, is one column a character.
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    // "abc" is 3 columns; the per-character loop below runs only for text with non-ASCII
    // characters.
    if (ascii) return int(text.size());
    int width = 0;
    // toUcs4 joins surrogate pairs, so a character beyond U+FFFF is counted once.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        // Combining marks and format characters take no column: "é" written as e plus a combining
        // accent has width 1.
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
            category == QChar::Other_Format)
            continue;
        width += IsWide(c) ? 2 : 1;
    }
    return width;
}

QJsonObject RecordToJson(const ExchangeRecord& r) {
    QJsonObject object;
    for (const Column& column : Columns())
        object.insert(QLatin1String(column.key), column.json ? column.json(r) : column.text(r));
    return object;
}

QStringList ExportKeys() {
    QStringList keys;
    for (const Column& column : Columns()) keys << QLatin1String(column.key);
    return keys;
}

QStringList ExportHeaders(Language language) {
    QStringList headers;
    for (const Column& column : Columns()) headers << column.header(language);
    return headers;
}

QStringList ExportFields(const ExchangeRecord& record) {
    QStringList fields;
    for (const Column& column : Columns()) fields << column.text(record);
    return fields;
}

QString CsvField(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    // A field is quoted when it holds a comma, a quote, CR or LF, and its quotes are doubled: a"b
    // becomes "a""b".
    for (const QChar c : text) quote = quote || special.contains(c);
    if (!quote) return text;
    QString doubled = text;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

QByteArray RecordsCsv(const QList<ExchangeRecord>& records, Language language) {
    QStringList lines;
    QStringList header;
    for (const Column& column : Columns()) header << CsvField(column.header(language));
    lines << header.join(QLatin1Char(','));
    for (const ExchangeRecord& r : records) {
        QStringList fields;
        for (const Column& column : Columns()) fields << CsvField(column.text(r));
        lines << fields.join(QLatin1Char(','));
    }
    // CR LF ends every line, the last one included, after the leading byte order mark.
    return QByteArray("\xEF\xBB\xBF") +
           (lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n")).toUtf8();
}

QString RecordsTable(const QList<ExchangeRecord>& records, Language language) {
    // The table's columns: those shown, the values sent gathered into one where the first of
    // them stands, the long ones last. A null entry is the sent values.
    QList<const Column*> shown;
    QList<const Column*> last;
    bool sent = false;
    for (const Column& column : Columns()) {
        if (column.inTable == InTable::Yes) shown << &column;
        if (column.inTable == InTable::Last) last << &column;
        // Only the first Sent column places the null marker; later Sent columns only keep the flag
        // set.
        if (column.inTable == InTable::Sent && !sent) shown << nullptr;
        sent = sent || column.inTable == InTable::Sent;
    }
    // The Last columns follow all the others, in their Columns() order.
    shown << last;

    QList<QStringList> rows;
    QStringList header;
    for (const Column* column : shown)
        header << (column                          ? column->header(language)
                   : language == Language::Chinese ? QStringLiteral("发送")
                                                   : QStringLiteral("Sent"));
    rows << header;
    for (const ExchangeRecord& r : records) {
        QStringList row;
        for (const Column* column : shown)
            row << (column ? TableText(*column, r, language) : SentText(r, language));
        rows << row;
    }
    return AlignedTable(rows);
}

QString AlignedTable(QList<QStringList> rows) {
    if (rows.isEmpty()) return {};
    // The header's field count sets the number of widths, so no row may have more fields than the
    // header.
    QList<int> widths(rows.first().size(), 0);
    for (QStringList& row : rows)
        for (int i = 0; i < row.size(); ++i) {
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
