#pragma once
// A consistent copy of an SQLite records file while other programs keep writing to it.
#include <QString>

#include "records/Location.h"

namespace qm::records {

struct BackupResult {
    QString error;            // empty on success
    qint64 exchanges = 0;     // rows of exchanges in the copy
    qint64 meterNumbers = 0;  // meter numbers in the copy
};

// Copies the records at `source` into the new file `target` as one snapshot (VACUUM INTO: a
// read transaction, so writers go on meanwhile), then checks the copy (PRAGMA
// integrity_check) and counts its rows. The target must not exist yet; it is made mode 0600
// and removed again when the copy fails. PostgreSQL records are refused with the advice to
// use pg_dump.
BackupResult BackupRecords(const Location& source, const QString& target);

}  // namespace qm::records
