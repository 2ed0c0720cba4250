#pragma once
// The records as a spreadsheet (.xlsx): every digit kept, times as dates.
#include <QList>
#include <QString>

#include "records/ExchangeRecord.h"
#include "records/RecordText.h"

namespace qm::records {

// Writes `rows` to `path` as one sheet with the export columns: numbers with leading zeros,
// factory codes, readings and hex frames as text cells; the two times as date cells (the
// station's local time, and UTC); purchase count and amount as numbers; the header in
// `language`, frozen; each column as wide as its widest text. Returns an error text or "".
QString WriteXlsx(const QString& path, const QList<ExchangeRecord>& rows, Language language);

}  // namespace qm::records
