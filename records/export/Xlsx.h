#pragma once
// The records as a spreadsheet (.xlsx): every digit kept, times as dates.
#include <QList>
#include <QString>
#include <memory>

#include "records/ExchangeRecord.h"
#include "records/store/RecordStore.h"
#include "records/export/RecordText.h"

namespace qm::records {

// One sheet with the export columns, written row by row as the rows come (libxlsxwriter's
// constant-memory mode: 10^5 rows or more stay small): numbers with leading zeros, factory
// codes, readings and hex frames as text cells; the two times as date cells (the station's
// local time, and UTC); purchase count and amount as numbers; the header in `language`,
// frozen; each column as wide as its widest text.
class XlsxWriter {
  public:
    XlsxWriter(const QString& path, Language language);
    // A workbook not finished is not left behind.
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // Adds one row after the others; false once writing has failed (see finish()). With
    // `replyJson`, the reply column shows that text (the reply as the records keep it) in
    // place of the record's reply encoded again.
    bool add(const ExchangeRecord& record, const QString* replyJson = nullptr);
    // Writes the file out. Returns "" or the error (of this or of an earlier step); on an
    // error no file is left.
    QString finish();
    qint64 rows() const;

  private:
    struct Book;
    std::unique_ptr<Book> book_;
};

// `rows` in a new workbook at `path`. Returns an error text or "".
QString WriteXlsx(const QString& path, const QList<ExchangeRecord>& rows, Language language);

// The rows `filter` selects from `store`, in its order, streamed into a new workbook at
// `path` without holding them all. Returns an error text or ""; `written` gets the count.
QString WriteXlsx(const QString& path, RecordStore& store, const RecordFilter& filter,
                  Language language, qint64* written = nullptr);

}  // namespace qm::records
