#pragma once
// The records database: opening it (an SQLite file or a PostgreSQL server), writing one
// exchange per transaction, and reading them back through filters.
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "records/ExchangeRecord.h"
#include "records/Location.h"

class QSqlError;
class QSqlQuery;

namespace qm::records {

struct StoreOptions {
    // SQLite: how long a write waits while another program (the window, a CLI) holds the lock.
    int busyTimeoutMs = 5000;
    // PostgreSQL: how long connecting may take before the open fails.
    int connectTimeoutS = 10;
    // SQLite: create a missing file (and its folder).
    bool create = true;
    // SQLite: read only, through a read-only connection (an immutable file on a read-only
    // folder or medium); nothing is created, marked or migrated.
    bool readOnly = false;
};

// Where a row stands in the records' order: its time, then the order it was written in.
struct RowKey {
    qint64 timeMs = 0;
    qint64 id = 0;
};

struct RecordFilter {
    // Exact, empty: any. A meter (and factory) matches the address a command was sent to and
    // the address a write-address command wrote, so the row that gave a meter its number is
    // found under that number too.
    QString meter;
    QString factory;
    QString command;  // exact, empty: any
    std::optional<Outcome> outcome;
    QString station;           // exact, empty: any
    QString port;              // exact, empty: any
    QDateTime since;           // from this instant on; invalid: no lower bound
    QDateTime until;           // before this instant; invalid: no upper bound
    int limit = 0;             // at most this many rows, the first in the order; 0: all
    bool oldestFirst = false;  // the order: newest first unless set
    // Only the rows after this one in the order (the next page of a view).
    std::optional<RowKey> after;
};

struct QueryResult {
    QList<ExchangeRecord> rows;  // in the filter's order
    QList<RowKey> keys;          // each row's place, for the next page
    QString error;               // empty on success
};

// Rows of one outcome that ended within one hour (UTC hours, which are the local hours
// wherever the offset is a whole number of hours).
struct HourCount {
    QDateTime hour;  // the hour's start, UTC
    Outcome outcome = Outcome::Ok;
    qint64 rows = 0;
};

struct HourlyResult {
    QList<HourCount> counts;  // by hour, then outcome
    QString error;
};

// A row waiting in a station's local spool, with the key it keeps on the server.
struct KeyedRecord {
    qint64 id = 0;
    QString key;
    ExchangeRecord record;
};

// The driver's text of an error; never empty (a closed connection that gave none is named).
QString ErrorText(const QSqlError& error);

// Keeps Qt SQL's own warnings ("QSqlQuery::exec: database not open", "Unable to free
// statement") from the program's output: each failure reaches the operator through the
// records' own messages, with its reason. Installed by the first open.
void QuietSqlWarnings();

class RecordStore {
  public:
    // Opens (and if needed creates and migrates) the records at `location`, on the calling
    // thread: the store must be used and destroyed on that thread. On failure returns null
    // and sets `error`, which never holds a password.
    //
    // SQLite: a new file and its -wal/-shm files are made mode 0600; an existing file keeps
    // its mode. PostgreSQL: a password missing from the URL is taken by libpq from
    // PGPASSWORD, PGPASSFILE or ~/.pgpass.
    static std::unique_ptr<RecordStore> open(const Location& location, QString* error,
                                             const StoreOptions& options = {});
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Writes one exchange in a transaction of its own; when this returns "" the row is on
    // disk (SQLite) or committed (PostgreSQL). Returns an error text on failure. A row with a
    // `key` that is already stored is not stored again (and that counts as written).
    QString write(const ExchangeRecord& record, const QString& key = {});

    // Writes the rows in one transaction (one sync to disk): all of them, or none and why.
    QString writeAll(const QList<ExchangeRecord>& records);

    // The oldest `limit` rows with their keys, in the order written (a spool's rows).
    QList<KeyedRecord> oldest(int limit, QString* error);
    // Removes the rows up to and including `id`; returns an error text or "".
    QString removeUpTo(qint64 id);

    // PostgreSQL: whether the server answers on this connection now.
    bool answers();
    // PostgreSQL: a fresh connection in place of one the server dropped; "" or why not.
    QString reconnect();

    QueryResult query(const RecordFilter& filter);
    // A row as each() hands it out.
    struct StoredRow {
        const ExchangeRecord& record;
        RowKey key;
        // The reply as kept (compact JSON). When each() is told not to decode it, the
        // record's reply is left empty and this is its only form.
        QString replyJson;
    };
    // Hands the rows the filter matches to `visit` one at a time, in the filter's order,
    // keeping none of them (an export of any size); `visit` returns false to stop early.
    // Returns "" or the error text.
    QString each(const RecordFilter& filter, const std::function<bool(const StoredRow&)>& visit,
                 bool decodeReply = true);
    HourlyResult hourly(const RecordFilter& filter);

    const Location& location() const { return location_; }
    bool isPostgres() const { return location_.kind == Location::Kind::Postgres; }
    // This store's connection; only on the thread that opened it.
    QSqlDatabase database() const;

  private:
    RecordStore(Location location, QString connection);
    QString insert(const ExchangeRecord& record, const QString& key);
    QString failure(const QString& what, const QString& detail) const;

    Location location_;
    QString connection_;
    std::unique_ptr<QSqlQuery> insert_;
};

}  // namespace qm::records
