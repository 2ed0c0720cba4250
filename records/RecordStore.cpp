#include "records/RecordStore.h"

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
#include <atomic>
#include <cerrno>
#include <cstring>

#include "records/Columns.h"
#include "records/Schema.h"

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

// Removes the password from a driver's message, should a driver ever repeat it.
QString Scrub(QString text, const QString& password) {
    if (!password.isEmpty()) text.replace(password, QStringLiteral("***"));
    return text;
}

QString Exec(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (query.exec(statement)) return {};
    return query.lastError().text();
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

ExchangeRecord RecordFrom(const QSqlQuery& q) {
    ExchangeRecord r;
    const QList<const Column*> columns = StoredColumns();
    for (int i = 0; i < columns.size(); ++i) columns[i]->fromSql(r, q.value(i));
    return r;
}

}  // namespace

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
        .arg(what, location_.display(), Scrub(detail, location_.pg.password));
}

std::unique_ptr<RecordStore> RecordStore::open(const Location& location, QString* error,
                                               const StoreOptions& options) {
    QString ignored;
    if (!error) error = &ignored;
    if (location.kind == Location::Kind::Off) {
        *error = QStringLiteral("records are off");
        return nullptr;
    }
    if (location.kind == Location::Kind::Invalid) {
        *error = location.error;
        return nullptr;
    }

    const bool postgres = location.kind == Location::Kind::Postgres;
    bool created = false;
    if (!postgres) {
        const QFileInfo file(location.path);
        if (!file.exists() && !options.create) {
            *error = QStringLiteral("there is no records file %1").arg(location.path);
            return nullptr;
        }
        if (!QDir().mkpath(file.absolutePath())) {
            *error = QStringLiteral("cannot create the records folder %1").arg(file.absolutePath());
            return nullptr;
        }
        QString why;
        const std::optional<bool> made = CreatePrivateFile(location.path, &why);
        if (!made) {
            *error =
                QStringLiteral("cannot create the records file %1: %2").arg(location.path, why);
            return nullptr;
        }
        created = *made;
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
        } else {
            db.setDatabaseName(location.path);
            db.setConnectOptions(
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
        }
        if (!db.open()) {
            *error =
                store->failure(postgres ? QStringLiteral("cannot connect to the records database")
                                        : QStringLiteral("cannot open the records file"),
                               db.lastError().text());
            return nullptr;
        }

        if (!postgres) {
            // FULL: in WAL mode, NORMAL leaves a commit in the operating system's cache until
            // the next checkpoint, so a power loss could take back a row whose reply the CLI
            // has already printed. FULL syncs the log at every commit.
            QString why = Exec(db, QStringLiteral("PRAGMA synchronous = FULL"));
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
        if (created) {
            // SQLite gives its side files the database's mode already; make sure of it.
            for (const char* suffix : {"-wal", "-shm"}) {
                const QByteArray side = QFile::encodeName(location.path + QLatin1String(suffix));
                ::chmod(side.constData(), 0600);
            }
        }
    }
    return store;
}

QString RecordStore::insert(const ExchangeRecord& r) {
    if (!r.timeUtc.isValid()) return QStringLiteral("the record has no time");
    if (!insert_) {
        insert_ = std::make_unique<QSqlQuery>(database());
        const QList<const Column*> columns = StoredColumns();
        const QString sql =
            QStringLiteral("INSERT INTO exchanges (%1) VALUES (%2)")
                .arg(ColumnList(),
                     QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')));
        if (!insert_->prepare(sql)) {
            const QString error = insert_->lastError().text();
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
    if (!q.exec()) return q.lastError().text();
    return {};
}

QString RecordStore::write(const ExchangeRecord& record) {
    // Outside a transaction each statement commits on its own.
    if (QString error = insert(record); !error.isEmpty())
        return failure(QStringLiteral("cannot write to the records at"), error);
    return {};
}

QueryResult RecordStore::query(const RecordFilter& filter) {
    QStringList where;
    QList<QVariant> values;
    const auto add = [&](const char* condition, const QVariant& value) {
        where << QLatin1String(condition);
        values << value;
    };
    if (!filter.meter.isEmpty()) add("meter = ?", filter.meter);
    if (!filter.factory.isEmpty()) add("factory = ?", filter.factory);
    if (!filter.command.isEmpty()) add("command = ?", filter.command);
    if (filter.outcome) add("outcome = ?", OutcomeName(*filter.outcome));
    if (filter.since.isValid()) add("time_ms >= ?", filter.since.toMSecsSinceEpoch());
    if (filter.until.isValid()) add("time_ms < ?", filter.until.toMSecsSinceEpoch());

    QString sql = QStringLiteral("SELECT %1 FROM exchanges").arg(ColumnList());
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY time_ms DESC, id DESC");
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);

    QueryResult result;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        result.error = failure(QStringLiteral("cannot read the records at"), q.lastError().text());
        return result;
    }
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (!q.exec()) {
        result.error = failure(QStringLiteral("cannot read the records at"), q.lastError().text());
        return result;
    }
    while (q.next()) result.rows << RecordFrom(q);
    if (q.lastError().isValid())
        result.error = failure(QStringLiteral("cannot read the records at"), q.lastError().text());
    return result;
}

}  // namespace qm::records
