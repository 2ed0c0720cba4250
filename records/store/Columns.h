#pragma once
// The columns of an exchange record: one table that the database schema and its migrations,
// the store's reads and writes, and the CSV, JSON and terminal-table texts all read. A new
// column is one more row here (with the schema version that adds it) and its member in
// ExchangeRecord.
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <span>

#include "records/ExchangeRecord.h"

namespace qm::records {

enum class Language { Chinese, English };

// How the database keeps a column.
enum class SqlType {
    Text,          // TEXT NOT NULL; an absent text is ""
    Milliseconds,  // BIGINT NOT NULL
    OptionalBool,  // SMALLINT, NULL when unknown
};

// Where the terminal table shows a column.
enum class InTable {
    No,
    Yes,
    Sent,  // among the values sent, gathered into one column "发送" as "name=value"
    Last,  // a long text: after every other column
};

struct Column {
    const char* key;      // CSV and JSON key
    const char* sqlName;  // the exchanges table's column
    SqlType type;
    int since;            // the schema version that added the column
    const char* chinese;  // header, Chinese
    const char* english;  // header, English
    InTable inTable;
    // The column as CSV and JSON text.
    QString (*text)(const ExchangeRecord&);
    // The value written to the database, and read back into a record.
    QVariant (*toSql)(const ExchangeRecord&);
    void (*fromSql)(ExchangeRecord&, const QVariant&);
    // Optional: the JSON value where it is not the text (an object, a boolean or null).
    QJsonValue (*json)(const ExchangeRecord&) = nullptr;
    // Optional: the terminal table's text where it is not the text.
    QString (*tableText)(const ExchangeRecord&, Language) = nullptr;

    QString header(Language language) const {
        return QString::fromUtf8(language == Language::Chinese ? chinese : english);
    }
};

// Every column, in the order of the CSV and JSON output.
std::span<const Column> Columns();

// The column with this key; null if there is none.
const Column* ColumnOf(QStringView key);

// The column the records are ordered and indexed by: the instant of the exchange. It stands
// first in the database's rows.
inline constexpr char kTimeSqlName[] = "time_ms";

// The database's columns in the order of its rows: the time first, then the others in the
// table's order.
QList<const Column*> StoredColumns();

}  // namespace qm::records
