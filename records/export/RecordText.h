#pragma once
// The records as text: an aligned table for a terminal, CSV for a spreadsheet, JSON objects.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "records/store/Columns.h"
#include "records/ExchangeRecord.h"

namespace qm::records {

// Columns a terminal shows: a Chinese (or other wide) character takes two.
int DisplayWidth(const QString& text);

// The record as a JSON object: the CSV columns' keys; reply an object, verified true, false
// or null, time_utc "2024-05-01T02:00:00.123Z".
QJsonObject RecordToJson(const ExchangeRecord& record);

// UTF-8 with a byte order mark, CR LF line ends, fields quoted where they hold a comma, a
// quote or a line break; a header row in `language`.
QByteArray RecordsCsv(const QList<ExchangeRecord>& records, Language language);

// A header and one line per record, columns aligned by display width, LF line ends.
QString RecordsTable(const QList<ExchangeRecord>& records, Language language);

// Rows (the header first) as lines of columns aligned by display width, each field on one
// line, no trailing spaces, LF line ends.
QString AlignedTable(QList<QStringList> rows);

// The columns of the exports (CSV, spreadsheet, JSON), in order: their keys, their headers in
// `language`, and a record's texts.
QStringList ExportKeys();
QStringList ExportHeaders(Language language);
QStringList ExportFields(const ExchangeRecord& record);

// One field as RFC 4180 writes it.
QString CsvField(const QString& text);

}  // namespace qm::records
