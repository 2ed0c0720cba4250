#include "records/store/RecordStore.h"

#include <QThread>

#include <QDeadlineTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "records/store/Columns.h"
#include "records/store/Schema.h"
#include "records/store/SqliteFile.h"

namespace qm::records {

namespace {

// "time_ms, time_local, ...": the stored columns in the order of the rows.
QString ColumnList() {
    QStringList names;
    for (const Column* column : StoredColumns()) names << QLatin1String(column->sqlName);
    return names.join(QStringLiteral(", "));
}

QString NewConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("qm_records_%1").arg(++counter);
}

// Removes the secrets from a driver's message, should a driver ever repeat them.
QString Scrub(QString text, const QStringList& secrets) {
    for (const QString& secret : secrets) text.replace(secret, QStringLiteral("***"));
    return text;
}

QString Exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (query.exec(statement)) return {};
    return ErrorText(query.lastError());
}

QtMessageHandler previousHandler = nullptr;

// Qt SQL's own warnings about a connection the server dropped; the failure itself is
// reported by whoever asked, with its reason.
bool IsSqlNoise(QtMsgType type, const QString& text) {
    if (type != QtWarningMsg) return false;
    return text.startsWith(QLatin1String("QSqlQuery::")) ||
           text.contains(QLatin1String("Unable to free statement")) ||
           text.startsWith(QLatin1String("QSqlDatabasePrivate::removeDatabase"));
}

void FilterSqlNoise(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (IsSqlNoise(type, text)) return;
    if (previousHandler) return previousHandler(type, context, text);
    qt_message_output(type, context, text);
}

// Creates `path` with mode 0600 unless it exists. Returns whether this call created it, or
// an error text.
std::optional<bool> CreatePrivateFile(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return false;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

// A records file (and the folders above it) made by this open, removed again unless kept.
class NewFile {
  public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (path_.isEmpty()) return;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path_ + QLatin1String(suffix));
        for (const QString& folder : folders_) QDir().rmdir(folder);
    }

    bool create(const QString& path, QString* error) {
        // The folders that are missing, deepest first.
        for (QFileInfo up(QFileInfo(path).absolutePath()); !up.exists();
             up = QFileInfo(up.absolutePath()))
            folders_ << up.absoluteFilePath();
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("cannot create the records folder %1")
                         .arg(QFileInfo(path).absolutePath());
            return false;
        }
        QString why;
        const std::optional<bool> made = CreatePrivateFile(path, &why);
        if (!made) {
            *error = QStringLiteral("cannot create the records file %1: %2").arg(path, why);
            for (const QString& folder : folders_) QDir().rmdir(folder);
            folders_.clear();
            return false;
        }
        if (*made) path_ = path;  // else another program made it just now
        return true;
    }
    bool created() const { return !path_.isEmpty(); }
    void keep() {
        path_.clear();
        folders_.clear();
    }

  private:
    QString path_;
    QStringList folders_;
};

// Whether this program may write the records file and make its side files, asked of the
// system without taking SQLite's lock (another program may hold it a while) and without
// opening the file (closing a descriptor of it would drop this process's SQLite locks on it).
QString Writable(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const bool sideFiles = QFileInfo::exists(path + QLatin1String("-wal")) &&
                           QFileInfo::exists(path + QLatin1String("-shm"));
    if (!sideFiles && ::access(folder.constData(), W_OK) != 0)
        return QStringLiteral("its folder cannot be written: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// Fills `r` from the query's current row, the stored columns in order; all but the one at
// `skip`, if given.
void ReadRecord(const QSqlQuery& q, ExchangeRecord& r, int skip = -1) {
    static const QList<const Column*> columns = StoredColumns();
    for (int i = 0; i < columns.size(); ++i)
        if (i != skip) columns[i]->fromSql(r, q.value(i));
}

}  // namespace

QString ErrorText(const QSqlError& error) {
    QString text = error.text().trimmed();
    if (!text.isEmpty()) return text;
    if (error.type() == QSqlError::ConnectionError)
        return QStringLiteral("the connection to the records database failed");
    return QStringLiteral("the connection to the records database is closed or broken");
}

void QuietSqlWarnings() {
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(FilterSqlNoise); });
}

RecordStore::RecordStore(Location location, QString connection)
    : location_(std::move(location)), connection_(std::move(connection)) {}

RecordStore::~RecordStore() {
    insert_.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

QSqlDatabase RecordStore::database() const {
    return QSqlDatabase::database(connection_, false);
}

QString RecordStore::failure(const QString& what, const QString& detail) const {
    return QStringLiteral("%1 %2: %3")
        .arg(what, location_.display(), Scrub(detail, location_.pg.secrets()));
}

std::unique_ptr<RecordStore> RecordStore::open(const Location& location, QString* error,
                                               const StoreOptions& options) {
    QString ignored;
    if (!error) error = &ignored;
    QuietSqlWarnings();
    if (location.kind == Location::Kind::Off) {
        *error = QStringLiteral("records are off");
        return nullptr;
    }
    if (location.kind == Location::Kind::Invalid) {
        *error = location.error;
        return nullptr;
    }

    const bool postgres = location.kind == Location::Kind::Postgres;
    // What this call made, taken away again should the open fail: a records file that
    // could not be made leaves nothing behind.
    NewFile made;
    FileKind kind = FileKind::Empty;
    if (!postgres) {
        const QFileInfo file(location.path);
        if (file.exists()) {
            // Another program's file is refused before anything is written to it.
            const FileCheck check = CheckRecordsFile(location.path);
            if (check.kind == FileKind::Foreign) {
                *error = QStringLiteral(
                             "cannot open the records file %1: %2; it was left "
                             "unchanged")
                             .arg(location.path, check.why);
                return nullptr;
            }
            kind = check.kind;
        } else if (!options.create || options.readOnly) {
            *error = QStringLiteral("there is no records file %1").arg(location.path);
            return nullptr;
        } else if (!made.create(location.path, error)) {
            return nullptr;
        }
    }

    std::unique_ptr<RecordStore> store(new RecordStore(location, NewConnectionName()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), store->connection_);
        if (!db.isValid()) {
            *error = store->failure(QStringLiteral("cannot open the records at"),
                                    QStringLiteral("the Qt SQL driver %1 is not installed")
                                        .arg(postgres ? "QPSQL" : "QSQLITE"));
            return nullptr;
        }
        if (postgres) {
            const PgConnection& pg = location.pg;
            db.setHostName(pg.host);
            if (pg.port > 0) db.setPort(pg.port);
            db.setDatabaseName(pg.dbname);
            db.setUserName(pg.user);
            db.setPassword(pg.password);
            QStringList connect{QStringLiteral("connect_timeout=%1").arg(options.connectTimeoutS),
                                QStringLiteral("application_name=quillmere")};
            for (const auto& [key, value] : pg.options) connect << key + QLatin1Char('=') + value;
            db.setConnectOptions(connect.join(QLatin1Char(';')));
        } else if (options.readOnly) {
            if (kind != FileKind::Ours && kind != FileKind::Unmarked) {
                *error = QStringLiteral("%1 holds no records").arg(location.path);
                return nullptr;
            }
            QString why = OpenReadOnly(db, location.path);
            const int version = why.isEmpty() ? SchemaVersion(db, &why) : -1;
            if (why.isEmpty() && version > kSchemaVersion)
                why = Migrate(db);  // the refusal, without a write
            if (!why.isEmpty()) {
                *error = store->failure(QStringLiteral("cannot read the records file"), why);
                return nullptr;
            }
            return store;
        } else {
            db.setDatabaseName(location.path);
            db.setConnectOptions(
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
        }
        if (!db.open()) {
            *error =
                store->failure(postgres ? QStringLiteral("cannot connect to the records database")
                                        : QStringLiteral("cannot open the records file"),
                               ErrorText(db.lastError()));
            return nullptr;
        }

        if (!postgres) {
            // FULL: in WAL mode, NORMAL leaves a commit in the operating system's cache until
            // the next checkpoint, so a power loss could take back a row whose reply the CLI
            // has already printed. FULL syncs the log at every commit.
            QString why = Exec(db, QStringLiteral("PRAGMA synchronous = FULL"));
            // A file that cannot be written is refused now, not at the first row; a new or an
            // older file is marked as ours first of all.
            if (why.isEmpty()) why = Writable(location.path);
            if (why.isEmpty() && kind != FileKind::Ours)
                why = Exec(db, QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId));
            // A database of a later version is refused before anything is written to it
            // (switching to WAL would change its header).
            if (why.isEmpty() && SchemaVersion(db, &why) > kSchemaVersion) why = Migrate(db);
            if (why.isEmpty()) {
                // Two programs switching a new file to WAL at once: SQLite answers one of them
                // "locked" at once rather than through the busy timeout (it would deadlock
                // otherwise), so that one tries again until the timeout has passed.
                QDeadlineTimer deadline(options.busyTimeoutMs);
                for (;;) {
                    QSqlQuery mode(db);
                    if (mode.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && mode.next()) {
                        if (mode.value(0).toString().compare(QLatin1String("wal"),
                                                             Qt::CaseInsensitive))
                            why = QStringLiteral("the file system does not allow WAL mode");
                        break;
                    }
                    why = mode.lastError().text();
                    if (deadline.hasExpired() || !why.contains(QLatin1String("locked"))) break;
                    why.clear();
                    QThread::msleep(20);
                }
            }
            if (!why.isEmpty()) {
                *error = store->failure(QStringLiteral("cannot open the records file"), why);
                return nullptr;
            }
        }
        if (QString why = Migrate(db); !why.isEmpty()) {
            *error = store->failure(QStringLiteral("cannot use the records at"), why);
            return nullptr;
        }
        if (made.created()) {
            // SQLite gives its side files the database's mode already; make sure of it.
            for (const char* suffix : {"-wal", "-shm"}) {
                const QByteArray side = QFile::encodeName(location.path + QLatin1String(suffix));
                ::chmod(side.constData(), 0600);
            }
        }
    }
    made.keep();
    return store;
}

QString RecordStore::insert(const ExchangeRecord& r, const QString& key) {
    if (!r.timeUtc.isValid()) return QStringLiteral("the record has no time");
    if (!insert_) {
        insert_ = std::make_unique<QSqlQuery>(database());
        const QList<const Column*> columns = StoredColumns();
        const QString sql =
            QStringLiteral(
                "INSERT INTO exchanges (%1, row_key) VALUES (%2, ?) ON CONFLICT (row_key) DO "
                "NOTHING")
                .arg(ColumnList(),
                     QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')));
        if (!insert_->prepare(sql)) {
            const QString error = ErrorText(insert_->lastError());
            insert_.reset();
            return error;
        }
    }
    QSqlQuery& q = *insert_;
    const QList<const Column*> columns = StoredColumns();
    for (int i = 0; i < columns.size(); ++i) {
        // A null text column would break NOT NULL; an absent text is empty.
        const QVariant v = columns[i]->toSql(r);
        const bool nullText = v.typeId() == QMetaType::QString && v.toString().isNull();
        q.bindValue(i, nullText ? QVariant(QStringLiteral("")) : v);
    }
    // No key: NULL, which never conflicts.
    q.bindValue(columns.size(), key.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : key);
    if (!q.exec()) return ErrorText(q.lastError());
    return {};
}

QString RecordStore::write(const ExchangeRecord& record, const QString& key) {
    // Outside a transaction each statement commits on its own.
    if (QString error = insert(record, key); !error.isEmpty())
        return failure(QStringLiteral("cannot write to the records at"), error);
    return {};
}

QString RecordStore::writeAll(const QList<ExchangeRecord>& records) {
    if (records.size() == 1) return write(records.first());
    QSqlDatabase db = database();
    if (!db.transaction())
        return failure(QStringLiteral("cannot write to the records at"), ErrorText(db.lastError()));
    for (const ExchangeRecord& record : records) {
        if (QString error = insert(record, {}); !error.isEmpty()) {
            db.rollback();
            return failure(QStringLiteral("cannot write to the records at"), error);
        }
    }
    if (!db.commit()) {
        const QString error = ErrorText(db.lastError());
        db.rollback();
        return failure(QStringLiteral("cannot write to the records at"), error);
    }
    return {};
}

QList<KeyedRecord> RecordStore::oldest(int limit, QString* error) {
    QList<KeyedRecord> rows;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1, id, row_key FROM exchanges ORDER BY id LIMIT %2")
                    .arg(ColumnList())
                    .arg(limit))) {
        if (error) *error = failure(QStringLiteral("cannot read"), ErrorText(q.lastError()));
        return rows;
    }
    const int idColumn = StoredColumns().size();
    while (q.next()) {
        KeyedRecord row{q.value(idColumn).toLongLong(), q.value(idColumn + 1).toString(), {}};
        ReadRecord(q, row.record);
        rows << row;
    }
    return rows;
}

QString RecordStore::removeUpTo(qint64 id) {
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("DELETE FROM exchanges WHERE id <= %1").arg(id)))
        return failure(QStringLiteral("cannot remove the rows sent from"),
                       ErrorText(q.lastError()));
    return {};
}

bool RecordStore::answers() {
    QSqlDatabase db = database();
    if (!db.isOpen()) return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

QString RecordStore::reconnect() {
    insert_.reset();  // prepared on the old connection
    QSqlDatabase db = database();
    db.close();
    if (db.open()) return {};
    return failure(QStringLiteral("cannot connect to the records database"),
                   ErrorText(db.lastError()));
}

namespace {

// The WHERE clause of a filter (with its leading " WHERE ", or empty) and its values in order.
struct Condition {
    QString sql;
    QList<QVariant> values;
};

Condition Where(const RecordFilter& filter, bool paged) {
    QStringList where;
    QList<QVariant> values;
    const auto add = [&](const QString& condition, const QList<QVariant>& bound) {
        where << condition;
        values << bound;
    };
    const QString& m = filter.meter;
    const QString& f = filter.factory;
    if (!m.isEmpty() && !f.isEmpty())
        add(QStringLiteral("((factory = ? AND meter = ?) OR (new_factory = ? AND new_meter = ?))"),
            {f, m, f, m});
    else if (!m.isEmpty())
        add(QStringLiteral("(meter = ? OR new_meter = ?)"), {m, m});
    else if (!f.isEmpty())
        add(QStringLiteral("(factory = ? OR new_factory = ?)"), {f, f});
    if (!filter.command.isEmpty()) add(QStringLiteral("command = ?"), {filter.command});
    if (filter.outcome) add(QStringLiteral("outcome = ?"), {OutcomeName(*filter.outcome)});
    if (!filter.station.isEmpty()) add(QStringLiteral("station = ?"), {filter.station});
    if (!filter.port.isEmpty()) add(QStringLiteral("port = ?"), {filter.port});
    if (filter.since.isValid())
        add(QStringLiteral("time_ms >= ?"), {filter.since.toMSecsSinceEpoch()});
    if (filter.until.isValid())
        add(QStringLiteral("time_ms < ?"), {filter.until.toMSecsSinceEpoch()});
    if (paged && filter.after) {
        // The first part bounds the index range, the second breaks ties within one instant.
        const char* beyond = filter.oldestFirst ? ">" : "<";
        add(QStringLiteral("time_ms %1= ? AND (time_ms %1 ? OR id %1 ?)")
                .arg(QLatin1String(beyond)),
            {filter.after->timeMs, filter.after->timeMs, filter.after->id});
    }
    if (where.isEmpty()) return {};
    return {QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")), values};
}

}  // namespace

QueryResult RecordStore::query(const RecordFilter& filter) {
    QueryResult result;
    result.error = each(filter, [&](const StoredRow& row) {
        result.rows << row.record;
        result.keys << row.key;
        return true;
    });
    return result;
}

QString RecordStore::each(const RecordFilter& filter,
                          const std::function<bool(const StoredRow&)>& visit, bool decodeReply) {
    const Condition where = Where(filter, true);
    QString sql = QStringLiteral("SELECT %1, id FROM exchanges").arg(ColumnList());
    sql += where.sql;
    sql += filter.oldestFirst ? QStringLiteral(" ORDER BY time_ms ASC, id ASC")
                              : QStringLiteral(" ORDER BY time_ms DESC, id DESC");
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);

    QSqlQuery q(database());
    q.setForwardOnly(true);  // no cache of the rows passed
    if (!q.prepare(sql))
        return failure(QStringLiteral("cannot read the records at"), ErrorText(q.lastError()));
    for (int i = 0; i < where.values.size(); ++i) q.bindValue(i, where.values[i]);
    if (!q.exec())
        return failure(QStringLiteral("cannot read the records at"), ErrorText(q.lastError()));
    const int idColumn = q.record().count() - 1;
    static const int replyColumn = int(StoredColumns().indexOf(ColumnOf(u"reply")));
    ExchangeRecord r;  // every member is set from each row (the reply, unless not decoded)
    while (q.next()) {
        ReadRecord(q, r, decodeReply ? -1 : replyColumn);
        const StoredRow row{r, RowKey{q.value(0).toLongLong(), q.value(idColumn).toLongLong()},
                            q.value(replyColumn).toString()};
        if (!visit(row)) return {};
    }
    if (q.lastError().isValid())
        return failure(QStringLiteral("cannot read the records at"), ErrorText(q.lastError()));
    return {};
}

HourlyResult RecordStore::hourly(const RecordFilter& filter) {
    const Condition where = Where(filter, false);
    const QString sql = QStringLiteral(
                            "SELECT time_ms / 3600000, outcome, COUNT(*) FROM exchanges"
                            "%1 GROUP BY time_ms / 3600000, outcome"
                            " ORDER BY time_ms / 3600000, outcome")
                            .arg(where.sql);
    HourlyResult result;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    for (int i = 0; ok && i < where.values.size(); ++i) q.bindValue(i, where.values[i]);
    ok = ok && q.exec();
    while (ok && q.next()) {
        const auto outcome = OutcomeFromName(q.value(1).toString());
        result.counts << HourCount{
            QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong() * 3600000, Qt::UTC),
            outcome.value_or(Outcome::Unsolicited), q.value(2).toLongLong()};
    }
    if (!ok || q.lastError().isValid())
        result.error =
            failure(QStringLiteral("cannot read the records at"), ErrorText(q.lastError()));
    return result;
}

}  // namespace qm::records
