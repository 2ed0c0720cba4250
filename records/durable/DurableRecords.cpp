#include "records/durable/DurableRecords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>

#include "records/production/MeterNumbers.h"

namespace qm::records {

namespace {

// Rows sent to the server in one transaction.
constexpr int kBatch = 200;

QString NewKey() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The spool's own table: number states waiting for the server, in the order they changed.
QString MakeNumbersTable(QSqlDatabase db) {
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS spool_numbers ("
                              "id INTEGER PRIMARY KEY AUTOINCREMENT,"
                              " factory TEXT NOT NULL,"
                              " meter TEXT NOT NULL,"
                              " state TEXT NOT NULL)")))
        return {};
    return ErrorText(q.lastError());
}

int Count(QSqlDatabase db, const char* table) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))) || !q.next())
        return 0;
    return q.value(0).toInt();
}

}  // namespace

QString SpoolPath(const Location& location) {
    if (location.kind != Location::Kind::Postgres) return {};
    // Named after the server and database without user and secrets: one spool per server.
    const QByteArray id =
        QCryptographicHash::hash(location.pg.redactedUrl().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QFileInfo(DefaultSqlitePath())
        .dir()
        .filePath(QStringLiteral("spool-%1.sqlite3").arg(QLatin1String(id)));
}

SpoolCount CountSpool(const QString& path, QString* error) {
    SpoolCount count;
    if (path.isEmpty() || !QFileInfo::exists(path)) return count;
    StoreOptions options;
    options.create = false;
    options.readOnly = true;
    QString why;
    const auto spool = RecordStore::open(LocationFromText(path), &why, options);
    if (!spool) {
        if (error) *error = why;
        return count;
    }
    count.exchanges = Count(spool->database(), "exchanges");
    count.results = Count(spool->database(), "meter_results");
    count.numbers = Count(spool->database(), "spool_numbers");
    return count;
}

QList<SpooledNumber> SpooledNumbers(const QString& path, QString* error) {
    QList<SpooledNumber> numbers;
    if (path.isEmpty() || !QFileInfo::exists(path)) return numbers;
    StoreOptions options;
    options.create = false;
    options.readOnly = true;
    QString why;
    const auto spool = RecordStore::open(LocationFromText(path), &why, options);
    // A spool that never held a number has no table for them.
    if (!spool || !spool->database().tables().contains(QStringLiteral("spool_numbers"))) {
        if (error) *error = why;
        return numbers;
    }
    QSqlQuery q(spool->database());
    if (!q.exec(QStringLiteral("SELECT factory, meter, state FROM spool_numbers ORDER BY id"))) {
        if (error) *error = ErrorText(q.lastError());
        return numbers;
    }
    while (q.next())
        numbers << SpooledNumber{
            q.value(0).toString(), q.value(1).toString(),
            NumberStateFromName(q.value(2).toString()).value_or(NumberState::Written)};
    return numbers;
}

DurableRecords::DurableRecords(RecordStore& store, QObject* parent)
    : QObject(parent), store_(store), spoolPath_(SpoolPath(store.location())) {
    if (!spooling() || !QFileInfo::exists(spoolPath_)) return;
    // Rows an earlier run left: sent now if the server answers, else on the first retry.
    if (!OpenSpool().isEmpty() || held_ == 0) return;
    const int held = held_;
    if (flush()) sentAtStart_ = held;
}

DurableRecords::~DurableRecords() = default;

QString DurableRecords::OpenSpool() {
    if (spool_) return {};
    QString error;
    spool_ = RecordStore::open(LocationFromText(spoolPath_), &error);
    if (!spool_) return error;
    if (error = MakeNumbersTable(spool_->database()); !error.isEmpty()) {
        spool_.reset();
        return QStringLiteral("cannot use the local spool %1: %2").arg(spoolPath_, error);
    }
    held_ = Count(spool_->database(), "exchanges") + Count(spool_->database(), "meter_results") +
            Count(spool_->database(), "spool_numbers");
    return {};
}

template <typename ToServer, typename ToSpool>
KeptRow DurableRecords::Keep(ToServer toServer, ToSpool toSpool) {
    // In order: while rows wait in the spool, a new row goes after them.
    if (!away_ && held_ > 0) flush();
    QString error;
    if (!away_ && held_ == 0) {
        error = toServer();
        if (error.isEmpty()) return {};
        // A server that answers refused the row itself: sending it again would not help.
        if (!spooling() || store_.answers()) return {Kept::Lost, error};
        GoAway(error);
    }
    if (QString why = OpenSpool(); !why.isEmpty())
        return {Kept::Lost, error.isEmpty() ? why : error + QStringLiteral("; ") + why};
    if (QString why = toSpool(); !why.isEmpty())
        return {
            Kept::Lost,
            QStringLiteral("cannot keep the row in the local spool %1: %2").arg(spoolPath_, why)};
    ++held_;
    ++keptLocally_;
    return {Kept::Local, reason_};
}

QString DurableRecords::ServerWrite(const RunRow& row, const QString& key) {
    if (const auto* record = std::get_if<ExchangeRecord>(&row)) return store_.write(*record, key);
    if (const auto* result = std::get_if<MeterResultRow>(&row))
        return MeterResults(store_).write(*result, key);
    const auto& change = std::get<NumberChange>(row);
    MeterNumbers numbers(store_);
    return numbers.change(change.factory, change.meter, change.state);
}

QString DurableRecords::SpoolWrite(const RunRow& row, const QString& key) {
    if (const auto* record = std::get_if<ExchangeRecord>(&row)) return spool_->write(*record, key);
    if (const auto* result = std::get_if<MeterResultRow>(&row))
        return MeterResults(*spool_).write(*result, key);
    const auto& change = std::get<NumberChange>(row);
    QSqlQuery q(spool_->database());
    q.prepare(QStringLiteral("INSERT INTO spool_numbers (factory, meter, state) VALUES (?, ?, ?)"));
    q.addBindValue(change.factory);
    q.addBindValue(change.meter);
    q.addBindValue(NumberStateName(change.state));
    return q.exec() ? QString() : ErrorText(q.lastError());
}

KeptRow DurableRecords::Put(const RunRow& row, const QString& key) {
    return Keep([&] { return ServerWrite(row, key); }, [&] { return SpoolWrite(row, key); });
}

QList<KeptRow> DurableRecords::writeAll(const QList<RunRow>& rows) {
    // Each row's key is made once: a batch that failed at its commit may yet be on the
    // server, and the same rows sent again are stored once.
    QStringList keys;
    keys.reserve(rows.size());
    // A file is written once: its rows need no key.
    for (qsizetype i = 0; i < rows.size(); ++i) keys << (spooling() ? NewKey() : QString());
    QList<KeptRow> kept;
    kept.reserve(rows.size());
    if (rows.size() > 1) {
        // In order: rows waiting in the spool go first.
        if (!away_ && held_ > 0) flush();
        const bool server = !away_ && held_ == 0;
        if (server || OpenSpool().isEmpty()) {
            QSqlDatabase db = server ? store_.database() : spool_->database();
            QString error;
            if (!db.transaction()) error = ErrorText(db.lastError());
            for (qsizetype i = 0; error.isEmpty() && i < rows.size(); ++i) {
                const QString why =
                    server ? ServerWrite(rows[i], keys[i]) : SpoolWrite(rows[i], keys[i]);
                // A number another user changed meanwhile is refused alone (the statement ran).
                if (!why.isEmpty() && std::holds_alternative<NumberChange>(rows[i]))
                    kept << KeptRow{Kept::Lost, why};
                else if (why.isEmpty())
                    kept << KeptRow{server ? Kept::Server : Kept::Local,
                                    server ? QString() : reason_};
                else
                    error = why;
            }
            if (error.isEmpty() && !db.commit()) error = ErrorText(db.lastError());
            if (error.isEmpty()) {
                for (const KeptRow& k : kept) {
                    if (k.kept != Kept::Local) continue;
                    ++held_;
                    ++keptLocally_;
                }
                return kept;
            }
            if (db.isOpen()) db.rollback();
            kept.clear();
            // A file that refuses the batch refuses its rows one by one as well; a server
            // that went away meanwhile is found so by the first row below.
            if (server && !spooling()) {
                for (qsizetype i = 0; i < rows.size(); ++i) kept << KeptRow{Kept::Lost, error};
                return kept;
            }
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) kept << Put(rows[i], keys[i]);
    return kept;
}

void DurableRecords::serverLost(const QString& reason) {
    if (spooling()) GoAway(reason);
}

void DurableRecords::GoAway(const QString& reason) {
    reason_ = reason;
    if (away_) return;
    away_ = true;
    retryMs_ = kFirstRetryMs;
    StartRetry();
    emit serverAway(reason);
}

void DurableRecords::StartRetry() {
    nextTry_.setRemainingTime(retryMs_);
}

void DurableRecords::Retry() {
    if (flush()) return;
    if (!away_) return;
    retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
    StartRetry();
}

bool DurableRecords::flush() {
    if (away_) {
        if (const QString error = store_.reconnect(); !error.isEmpty()) {
            reason_ = error;
            return false;
        }
    }
    int sent = 0;
    if (held_ > 0) {
        if (QString error = OpenSpool(); !error.isEmpty()) {
            reason_ = error;
            return false;
        }
        if (QString error = Send(&sent); !error.isEmpty()) {
            GoAway(error);
            return false;
        }
    }
    if (!away_) return true;
    away_ = false;
    emit serverBack(sent);
    return true;
}

QString DurableRecords::Send(int* sent) {
    QSqlDatabase server = store_.database();
    // Each batch in one transaction on the server, then taken from the spool: a batch sent
    // again after a failure in between is stored once, by its rows' keys.
    const auto inTransaction = [&](const auto& body) -> QString {
        if (!server.transaction()) return ErrorText(server.lastError());
        if (QString error = body(); !error.isEmpty()) {
            server.rollback();
            return error;
        }
        if (!server.commit()) return ErrorText(server.lastError());
        return {};
    };
    // Batches from one spool table to the server, oldest first, until the table is empty.
    const auto drain = [&](auto& from, auto write) -> QString {
        for (;;) {
            QString error;
            const auto rows = from.oldest(kBatch, &error);
            if (!error.isEmpty()) return error;
            if (rows.isEmpty()) return {};
            error = inTransaction([&] {
                for (const auto& r : rows)
                    if (QString e = write(r); !e.isEmpty()) return e;
                return QString();
            });
            if (error.isEmpty()) error = from.removeUpTo(rows.last().id);
            if (!error.isEmpty()) return error;
            held_ -= int(rows.size());
            *sent += int(rows.size());
        }
    };
    if (QString error =
            drain(*spool_, [&](const KeyedRecord& r) { return store_.write(r.record, r.key); });
        !error.isEmpty())
        return error;
    MeterResults spooled(*spool_);
    MeterResults results(store_);
    if (QString error =
            drain(spooled, [&](const KeyedResult& r) { return results.write(r.row, r.key); });
        !error.isEmpty())
        return error;
    QSqlQuery changes(spool_->database());
    if (!changes.exec(QStringLiteral("SELECT id, factory, meter, state FROM spool_numbers ORDER "
                                     "BY id")))
        return ErrorText(changes.lastError());
    MeterNumbers numbers(store_);
    while (changes.next()) {
        const QString factory = changes.value(1).toString();
        const QString meter = changes.value(2).toString();
        const auto state = NumberStateFromName(changes.value(3).toString());
        const QString error =
            numbers.change(factory, meter, state.value_or(NumberState::Allocated));
        // A number no longer allocated has been settled already (this change sent before).
        if (!error.isEmpty() && !store_.answers()) return error;
        QSqlQuery done(spool_->database());
        if (!done.exec(QStringLiteral("DELETE FROM spool_numbers WHERE id = %1")
                           .arg(changes.value(0).toLongLong())))
            return ErrorText(done.lastError());
        --held_;
        ++*sent;
    }
    held_ = std::max(held_, 0);
    return {};
}

}  // namespace qm::records
