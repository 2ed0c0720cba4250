#pragma once
// An SQLite records file looked at before anything is written to it: whether it is ours, and
// connections that only read it (also from a read-only folder or medium).
#include <QSqlDatabase>
#include <QString>

namespace qm::records {

// PRAGMA application_id of a records file ("QMRC"), set when the file is made.
inline constexpr int kApplicationId = 0x514D5243;

enum class FileKind {
    Empty,     // no bytes, or an SQLite database without a single table
    Ours,      // marked with kApplicationId
    Unmarked,  // our tables and version, made before files were marked
    Foreign,   // another program's file, or not a database at all
};

struct FileCheck {
    FileKind kind = FileKind::Foreign;
    QString why;  // Foreign: what makes it foreign; or why the file could not be read
};

// Looks at the existing file `path` through a read-only connection of its own; writes
// nothing, not even a -wal or -shm file it would not otherwise need.
FileCheck CheckRecordsFile(const QString& path);

// Opens `db` (a QSQLITE connection, not yet open) on `path` for reading only: read-only mode
// first, and as an immutable file when that cannot work (a read-only folder or medium with no
// -shm file beside the database). Returns an error text or "".
QString OpenReadOnly(QSqlDatabase& db, const QString& path);

}  // namespace qm::records
