/*
 * Decides what a path holds before it is used as a records file: ours, ours without its
 * application id, empty, or another program's. It opens the file read-only under a connection name
 * of its own, falling back to SQLite's immutable mode when the plain read-only open fails for
 * reasons other than the file not being a database. It then reads the application id and the table
 * names to classify the file.
 */
#include "records/SqliteFile.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>

namespace qm::records {

namespace {

// Opening succeeds before SQLite reads the file; this query makes it read the header, so a file
// that is not a database fails here.
bool Readable(QSqlDatabase& db, QString* error) {
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && q.next()) return true;
    *error = q.lastError().text();
    return false;
}

// Any earlier connection is closed first, so the same handle can be reopened with other options.
// Returns "" when the file opened and could be read; otherwise the connection is left closed and
// the error is returned.
QString Open(QSqlDatabase& db, const QString& name, const QString& options) {
    db.close();
    db.setDatabaseName(name);
    db.setConnectOptions(options);
    if (!db.open()) return db.lastError().text();
    QString error;
    if (Readable(db, &error)) return {};
    db.close();
    return error.isEmpty() ? QStringLiteral("cannot read the file") : error;
}

// Gives an invalid QVariant when the query fails or returns no row; Inspect takes that as an
// unreadable header.
QVariant Value(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) return {};
    return q.value(0);
}

// The application id decides first, and 0 means it was never set. With no id, a file with no
// tables is Empty. A file counts as ours-but-unmarked only when it has all four named tables and a
// schema version of at least 1; other tables besides them do not matter.
FileCheck Inspect(QSqlDatabase& db) {
    const QVariant id = Value(db, QStringLiteral("PRAGMA application_id"));
    if (!id.isValid()) return {FileKind::Foreign, QStringLiteral("cannot read its header")};
    if (id.toInt() == kApplicationId) return {FileKind::Ours, {}};
    if (id.toInt() != 0)
        return {
            FileKind::Foreign,
            QStringLiteral("it is another program's database (application id %1)").arg(id.toInt())};
    const int tables =
        Value(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"))
            .toInt();
    if (tables == 0) return {FileKind::Empty, {}};
    const int ours = Value(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                              "'table' AND name IN ('schema_version', "
                                              "'exchanges', 'meter_counters', 'meter_numbers')"))
                         .toInt();
    if (ours == 4 &&
        Value(db, QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt() >= 1)
        return {FileKind::Unmarked, {}};
    return {FileKind::Foreign, QStringLiteral("it holds another program's tables")};
}

}  // namespace

QString OpenReadOnly(QSqlDatabase& db, const QString& path) {
    const QString error = Open(db, path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    // A "not a database" error is returned as it is, since the immutable open below cannot change
    // that.
    if (error.isEmpty() || error.contains(QLatin1String("not a database"))) return error;
    // Reading a WAL file needs its -shm file, which a read-only folder cannot get.
    const QString uri =
        QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
    // With immutable=1, SQLite takes no locks and needs no -shm file. When this attempt fails too,
    // the first error is the one reported.
    if (Open(db, uri, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI")).isEmpty())
        return {};
    return error;
}

FileCheck CheckRecordsFile(const QString& path) {
    const QFileInfo info(path);
    // An existing file of zero bytes is Empty without being opened.
    if (info.exists() && info.size() == 0) return {FileKind::Empty, {}};
    static std::atomic<int> counter{0};
    // Each check gets its own connection name; the atomic counter keeps concurrent checks from
    // sharing one.
    const QString name = QStringLiteral("qm_records_check_%1").arg(++counter);
    FileCheck check;
    {
        // The handle lives in this inner scope so that it is destroyed before removeDatabase,
        // which expects no handle to the connection to remain.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (const QString error = OpenReadOnly(db, path); !error.isEmpty())
            check = {FileKind::Foreign, error};
        else
            check = Inspect(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return check;
}

}  // namespace qm::records
