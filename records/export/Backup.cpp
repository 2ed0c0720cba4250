/*
 * Backs up an SQLite records file in four steps. It opens the file through RecordStore without
 * creating it, creates a new empty target, and runs VACUUM INTO that target. It then reopens the
 * copy read-only to run an integrity check and count its exchanges and meter numbers. PostgreSQL,
 * off and erroneous locations are refused before any file is touched. After the target exists, any
 * failure removes it and its side files, and the error names both source and target.
 */
#include "records/export/Backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "records/store/RecordStore.h"

namespace qm::records {

namespace {

// The copy, opened on a connection of its own: is it whole, and what does it hold?
BackupResult Check(const QString& path) {
    // Each call takes a distinct connection name from the atomic counter, so calls on different
    // threads do not collide in QSqlDatabase's registry.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("qm_backup_check_%1").arg(++counter);
    BackupResult result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            result.error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            QStringList problems;
            if (!q.exec(QStringLiteral("PRAGMA integrity_check"))) problems << q.lastError().text();
            while (q.next()) problems << q.value(0).toString();
            // A whole file yields exactly one row, "ok"; anything else, an exec error included,
            // becomes the error.
            if (problems != QStringList{QStringLiteral("ok")})
                result.error = QStringLiteral("the copy fails its integrity check: %1")
                                   .arg(problems.join(QStringLiteral("; ")));
            const auto count = [&](const char* table, qint64* rows) {
                // Once an error is set, the remaining counts are skipped and stay zero.
                if (!result.error.isEmpty()) return;
                if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))) ||
                    !q.next())
                    result.error = q.lastError().text();
                else
                    *rows = q.value(0).toLongLong();
            };
            count("exchanges", &result.exchanges);
            count("meter_numbers", &result.meterNumbers);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

}  // namespace

BackupResult BackupRecords(const Location& source, const QString& target) {
    BackupResult result;
    if (source.kind == Location::Kind::Postgres) {
        result.error = QStringLiteral(
                           "the records at %1 are kept by a PostgreSQL server: back them up "
                           "with pg_dump (for example: pg_dump -Fc -f FILE DBNAME)")
                           .arg(source.display());
        return result;
    }
    if (source.kind != Location::Kind::Sqlite) {
        result.error =
            source.kind == Location::Kind::Off ? QStringLiteral("records are off") : source.error;
        return result;
    }
    // Writing to the source's own path, or to any existing file, is refused, so no existing file
    // is replaced.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(source.path).absoluteFilePath() ||
        QFileInfo::exists(target)) {
        result.error =
            QStringLiteral("%1 exists already; a backup is written to a new file").arg(target);
        return result;
    }

    QString error;
    StoreOptions options;
    options.create = false;
    const auto store = RecordStore::open(source, &error, options);
    if (!store) {
        result.error = error;
        return result;
    }

    // An empty file of the operator's only: VACUUM INTO fills an empty file as a new one.
    const QByteArray native = QFile::encodeName(target);
    // O_EXCL fails if the file appeared after the exists check; mode 0600 leaves the copy readable
    // by its owner only.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        result.error = QStringLiteral("cannot create %1: %2")
                           .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    ::close(fd);

    QSqlQuery vacuum(store->database());
    if (!vacuum.prepare(QStringLiteral("VACUUM INTO ?"))) {
        result.error = vacuum.lastError().text();
    } else {
        // The target goes in as a bound parameter, so the path needs no quoting in the SQL.
        vacuum.bindValue(0, QFileInfo(target).absoluteFilePath());
        if (!vacuum.exec()) result.error = vacuum.lastError().text();
    }
    // On success, the whole result is replaced by the check's result, which carries the counts.
    if (result.error.isEmpty()) result = Check(target);
    if (!result.error.isEmpty()) {
        result.error = QStringLiteral("cannot back up %1 to %2: %3")
                           .arg(source.display(), target, result.error);
        QFile::remove(target);
        // Side files named after the target are removed too, whichever of them exist.
        for (const char* side : {"-wal", "-shm", "-journal"})
            QFile::remove(target + QLatin1String(side));
    }
    return result;
}

}  // namespace qm::records
