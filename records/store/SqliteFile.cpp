/*
 * Decides what an existing records file is without writing to it. A zero-byte file, or a main file
 * whose own header already carries our application id, is settled from the file alone. Anything
 * else is opened through a uniquely named read-only QSQLITE connection, and Inspect classifies it
 * by its application id and its tables.
 */
#include "records/store/SqliteFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtEndian>
#include <atomic>

namespace qm::records {

namespace {

// Opening can succeed on a file that is not a database; in that case this first read is what
// fails, leaving the driver's message in error.
bool Readable(QSqlDatabase& db, QString* error) {
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && q.next()) return true;
    *error = q.lastError().text();
    return false;
}

QString Open(QSqlDatabase& db, const QString& name, const QString& options) {
    // Closing first lets OpenReadOnly reopen the same connection on the immutable URI with other
    // options.
    db.close();
    db.setDatabaseName(name);
    db.setConnectOptions(options);
    if (!db.open()) return db.lastError().text();
    QString error;
    if (Readable(db, &error)) return {};
    db.close();
    return error.isEmpty() ? QStringLiteral("cannot read the file") : error;
}

QVariant Value(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) return {};
    return q.value(0);
}

FileCheck Inspect(QSqlDatabase& db) {
    const QVariant id = Value(db, QStringLiteral("PRAGMA application_id"));
    if (!id.isValid()) return {FileKind::Foreign, QStringLiteral("cannot read its header")};
    if (id.toInt() == kApplicationId) return {FileKind::Ours, {}};
    if (id.toInt() != 0)
        return {
            FileKind::Foreign,
            QStringLiteral("it is another program's database (application id %1)").arg(id.toInt())};
    // Application id 0 means the file is unmarked. With no table it is empty; with all four of our
    // tables and a recorded version of at least 1, it is ours from before files were marked.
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

// Ours as the file on disk says, read without a driver: the database header's magic and our
// application id, with no write-ahead log beside it that could hold a newer header. Anything
// else is left to a look through a connection.
bool MarkedOnDisk(const QString& path) {
    // A non-empty -wal file may hold a newer header than the main file, so a connection has to
    // decide instead.
    if (QFileInfo(path + QLatin1String("-wal")).size() > 0) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    static constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero
    const QByteArray header = file.read(100);
    return header.size() == 100 && header.startsWith(QByteArrayView(kMagic, sizeof kMagic)) &&
           qFromBigEndian<quint32>(header.constData() + 68) == quint32(kApplicationId);
}

}  // namespace

QString OpenReadOnly(QSqlDatabase& db, const QString& path) {
    const QString error = Open(db, path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    // A file SQLite calls not a database will not read as immutable either, so only other failures
    // retry through the URI.
    if (error.isEmpty() || error.contains(QLatin1String("not a database"))) return error;
    // Reading a WAL file needs its -shm file, which a read-only folder cannot get.
    const QString uri =
        QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
    // When the immutable open fails too, the first error is the one reported.
    if (Open(db, uri, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI")).isEmpty())
        return {};
    return error;
}

FileCheck CheckRecordsFile(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() && info.size() == 0) return {FileKind::Empty, {}};
    if (MarkedOnDisk(path)) return {FileKind::Ours, {}};
    // A fresh connection name for each check keeps checks running at the same time, even on other
    // threads, from sharing one named connection.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("qm_records_check_%1").arg(++counter);
    FileCheck check;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (const QString error = OpenReadOnly(db, path); !error.isEmpty())
            check = {FileKind::Foreign, error};
        else
            check = Inspect(db);
        // The inner scope destroys the QSqlDatabase handle before removeDatabase, as Qt requires
        // of a connection it removes.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return check;
}

}  // namespace qm::records
