/*
 * Hands out 8-digit meter numbers per 6-digit factory code from a SQL store (SQLite or
 * PostgreSQL), using three tables: numbers with their state, station, time, run and label note;
 * one counter row per factory with a next number and a floor; and ranges reserved by runs.
 * Allocation and range reservation run inside a write transaction that first locks the factory's
 * counter row through LockFactory, which tries again while another connection holds it. ChooseNext
 * then applies the numbering rule: a released number first, else the lowest unused one in the
 * run's range, or one past everything handed out or reserved. Claims, state changes, label notes
 * and queries work on single rows without the counter lock. allocateNext and claim first try to
 * reconnect if the server was found gone, and after a failure ask whether a PostgreSQL server has
 * become unreachable.
 */
#include "records/production/MeterNumbers.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <memory>

namespace qm::records {

namespace {

// One statement with positional values; `ok` tells whether it ran.
struct Statement {
    // Kept in the result so callers can step through the rows after Run returns.
    QSqlQuery query;
    bool ok = false;
    QString why;   // taken at once: later calls on a failed PostgreSQL query replace the error
    QString code;  // the driver's error code: SQLite's result code, PostgreSQL's SQLSTATE
    // Falls back to the query's current error when no failure was recorded, as when a statement
    // ran but the row the caller expected was missing.
    QString error() const { return why.isEmpty() ? ErrorText(query.lastError()) : why; }
    // Another connection holds the lock: SQLITE_BUSY, or PostgreSQL's lock_not_available.
    bool busy() const {
        // "5" is SQLite's SQLITE_BUSY result code as text and "55P03" is PostgreSQL's
        // lock_not_available SQLSTATE; the message check counts a locked database as busy whatever
        // the code.
        return code == QLatin1String("5") || code == QLatin1String("55P03") ||
               why.contains(QLatin1String("database is locked"));
    }
};

// Statements with no values are executed as written, others are prepared and bound by position; on
// any failure the error text and native code are taken at once, and the query travels back in the
// result for reading rows.
Statement Run(QSqlDatabase& db, const QString& sql, const QList<QVariant>& values = {}) {
    // `code` starts empty and is set only on failure.
    Statement s{QSqlQuery(db), false, {}};
    // PostgreSQL cannot prepare transaction control (BEGIN, COMMIT): run those as they are.
    const auto failed = [&s] {
        s.why = ErrorText(s.query.lastError());
        s.code = s.query.lastError().nativeErrorCode();
    };
    if (values.isEmpty()) {
        s.ok = s.query.exec(sql);
        if (!s.ok) failed();
        return s;
    }
    if (!s.query.prepare(sql)) {
        failed();
        return s;
    }
    for (int i = 0; i < values.size(); ++i) {
        // Qt SQL binds a null QString as NULL; an absent text is stored empty.
        const QVariant& v = values[i];
        // Only a QString-typed value that is null is swapped; an empty but non-null string and
        // every other type are bound unchanged.
        const bool nullText = v.typeId() == QMetaType::QString && v.toString().isNull();
        s.query.bindValue(i, nullText ? QVariant(QStringLiteral("")) : v);
    }
    s.ok = s.query.exec();
    if (!s.ok) failed();
    return s;
}

// A write transaction that is rolled back unless committed.
class Transaction {
  public:
    // A failed BEGIN is recorded, not thrown: the caller checks isOpen() and reads error() and
    // busy() to decide whether to try again.
    Transaction(QSqlDatabase& db, bool postgres) : db_(db) {
        // SQLite: the write lock from the start, so two programs cannot both read the same
        // counter. PostgreSQL: the counter row is locked by SELECT ... FOR UPDATE.
        Statement begin =
            Run(db_, postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        open_ = begin.ok;
        if (!open_) {
            error_ = begin.error();
            busy_ = begin.busy();
        }
    }
    // Rolls back while still open, so every early return in a caller after a failed step undoes
    // that transaction's writes; the ROLLBACK's own result is not looked at.
    ~Transaction() {
        if (open_) Run(db_, QStringLiteral("ROLLBACK"));
    }
    bool isOpen() const { return open_; }
    bool busy() const { return busy_; }
    QString error() const { return error_; }
    // Only a successful COMMIT marks the transaction closed; after a failed one it stays open and
    // the destructor's ROLLBACK ends it.
    QString commit() {
        Statement c = Run(db_, QStringLiteral("COMMIT"));
        if (!c.ok) return c.error();
        open_ = false;
        return {};
    }

  private:
    // A reference to the caller's connection, which must outlive this object.
    QSqlDatabase& db_;
    bool open_ = false;
    bool busy_ = false;
    QString error_;
};

// The state names are stored as text in the state column and bound as values in the SQL below.
QString AllocatedName() {
    return NumberStateName(NumberState::Allocated);
}
QString ReleasedName() {
    return NumberStateName(NumberState::Released);
}

// One try waits this long for a lock; between tries the wait's bound and a cancel are asked.
constexpr int kTryMs = 100;

// Wall-clock milliseconds since the epoch, stored in the time_ms columns and read back as UTC.
qint64 Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Creates the factory's counter row if missing and locks it; returns {next, floor}.
std::optional<std::pair<qint64, qint64>> LockCounter(QSqlDatabase& db, bool postgres,
                                                     const QString& factory, QString* error,
                                                     bool* busy = nullptr) {
    // lock_timeout bounds one wait for the row lock at 100 ms and statement_timeout bounds any
    // statement at 1000 ms (10 × kTryMs); SET LOCAL lasts only until the transaction ends, so this
    // runs after BEGIN and again on every try.
    if (postgres) {
        // A try waits for the row's lock only briefly; the whole statement never long.
        Statement limit = Run(db, QStringLiteral("SET LOCAL lock_timeout = %1").arg(kTryMs));
        if (limit.ok)
            limit = Run(db, QStringLiteral("SET LOCAL statement_timeout = %1").arg(10 * kTryMs));
        // A failed SET leaves `busy` untouched, so LockFactory does not try again for it.
        if (!limit.ok) {
            *error = limit.error();
            return std::nullopt;
        }
    }
    // A new counter starts at next 1 and floor 0; ON CONFLICT DO NOTHING leaves an existing row as
    // it is, so two callers never create two rows for one factory.
    Statement make = Run(db,
                         QStringLiteral("INSERT INTO meter_counters (factory, next_meter, "
                                        "floor_meter) VALUES (?, 1, 0) ON CONFLICT (factory) "
                                        "DO NOTHING"),
                         {factory});
    if (!make.ok) {
        *error = make.error();
        if (busy) *busy = make.busy();
        return std::nullopt;
    }
    // Only PostgreSQL gets FOR UPDATE; on SQLite the write lock taken by BEGIN IMMEDIATE already
    // keeps other writers out between this read and the counter's update.
    Statement counter = Run(db,
                            QStringLiteral("SELECT next_meter, floor_meter FROM meter_counters "
                                           "WHERE factory = ?") +
                                (postgres ? QStringLiteral(" FOR UPDATE") : QString()),
                            {factory});
    // A missing row right after the insert is treated as a failure, carrying whatever error text
    // the query holds.
    if (!counter.ok || !counter.query.next()) {
        *error = counter.error();
        if (busy) *busy = counter.busy();
        return std::nullopt;
    }
    return std::pair{counter.query.value(0).toLongLong(), counter.query.value(1).toLongLong()};
}

}  // namespace

// Exactly six characters 0-9, anchored at both ends; an empty code fails. Returns "" when valid.
QString CheckFactory(const QString& factory) {
    static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
    if (six.match(factory).hasMatch()) return {};
    return QStringLiteral("factory code '%1' is not 6 digits").arg(factory);
}

// Exactly eight characters 0-9; "1234567" and "123456789" both fail.
QString CheckMeter(const QString& meter) {
    static const QRegularExpression eight(QStringLiteral("^[0-9]{8}$"));
    if (eight.match(meter).hasMatch()) return {};
    return QStringLiteral("meter number '%1' is not 8 digits").arg(meter);
}

// Zero-padded to width 8: 42 gives "00000042"; a value above 99999999 yields more than 8
// characters.
QString MeterText(qint64 meter) {
    return QStringLiteral("%1").arg(meter, 8, 10, QLatin1Char('0'));
}

namespace {

// A transaction holding the factory's counter row, or why there is none.
struct Locked {
    // While set, the factory's counter row is locked; resetting it rolls the transaction back.
    // Null means no lock was obtained and `error` says why.
    std::unique_ptr<Transaction> transaction;
    qint64 next = 0;
    qint64 floor = 0;
    QString error;
    // Set only when the cancel callback stopped the waiting; `busy` is set only when the deadline
    // passed while another connection held the lock.
    bool interrupted = false;
    bool busy = false;
};

// Opens a transaction and locks the factory's counter row, trying again while another
// connection holds the lock until `waitMs` have passed or `cancelled` says so.
Locked LockFactory(QSqlDatabase& db, bool postgres, const QString& factory, int waitMs,
                   const std::function<bool()>& cancelled) {
    // One deadline for all tries together, started before the first.
    QDeadlineTimer deadline(waitMs);
    // SQLite: a try waits for the write lock only briefly (the store's busy timeout back after).
    std::optional<int> busyTimeout;
    // SQLite's busy_timeout is read, then cut to kTryMs so one BEGIN IMMEDIATE waits about 100 ms;
    // the scope guard restores the read value on every return. If the read fails, nothing is
    // changed and nothing restored.
    if (!postgres) {
        Statement current = Run(db, QStringLiteral("PRAGMA busy_timeout"));
        if (current.ok && current.query.next()) {
            busyTimeout = current.query.value(0).toInt();
            Run(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(kTryMs));
        }
    }
    const auto restore = qScopeGuard([&] {
        if (busyTimeout) Run(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(*busyTimeout));
    });
    // Each pass opens a fresh transaction. With waitMs 3000 and the lock held elsewhere
    // throughout, each try waits about 100 ms and then sleeps 20 ms, so roughly 25 tries pass
    // before the "more than 3.0 s" error.
    for (;;) {
        Locked locked;
        locked.transaction = std::make_unique<Transaction>(db, postgres);
        // Starts with BEGIN's busy state; LockCounter overwrites it with that of its insert or
        // select when one of them fails.
        bool busy = locked.transaction->busy();
        locked.error = locked.transaction->error();
        if (locked.transaction->isOpen()) {
            if (const auto counter = LockCounter(db, postgres, factory, &locked.error, &busy)) {
                locked.next = counter->first;
                locked.floor = counter->second;
                // A successful lock returns with no error text, whatever the slot held.
                locked.error.clear();
                return locked;
            }
        }
        // Rolled back before waiting, so this connection holds no lock while the other one
        // finishes.
        locked.transaction.reset();  // rolled back
        // Any failure other than lock contention returns at once with its error text, with neither
        // `interrupted` nor `busy` set.
        if (!busy) return locked;
        // The cancel is asked only after a busy try and before the deadline, so a cancel wins over
        // a timeout reached on the same pass.
        if (cancelled && cancelled()) {
            locked.interrupted = true;
            locked.error = QStringLiteral("interrupted while waiting for the meter numbers' lock");
            return locked;
        }
        if (deadline.hasExpired()) {
            locked.busy = true;
            locked.error = QStringLiteral(
                               "another station or program held the meter numbers' "
                               "lock for more than %1 s")
                               .arg(waitMs / 1000.0, 0, 'f', 1);
            return locked;
        }
        QThread::msleep(20);
    }
}

// The ranges reserved for runs other than `runId`, ordered by their first number.
std::optional<QList<std::pair<qint64, qint64>>> OtherRanges(QSqlDatabase& db,
                                                            const QString& factory,
                                                            const QString& runId, QString* error) {
    // Inclusive {first_meter, last_meter} pairs in ascending order of first_meter; with an empty
    // runId this is every range of the factory.
    Statement s = Run(db,
                      QStringLiteral("SELECT first_meter, last_meter FROM meter_reservations "
                                     "WHERE factory = ? AND run_id <> ? ORDER BY first_meter"),
                      {factory, runId});
    if (!s.ok) {
        *error = s.error();
        return std::nullopt;
    }
    QList<std::pair<qint64, qint64>> ranges;
    while (s.query.next())
        ranges.append({s.query.value(0).toLongLong(), s.query.value(1).toLongLong()});
    return ranges;
}

// The lowest number from `from` on that was never handed out and lies in none of `ranges`.
std::optional<qint64> FirstUnused(QSqlDatabase& db, const QString& factory, qint64 from,
                                  const QList<std::pair<qint64, qint64>>& ranges, QString* error) {
    // Alternates two jumps until neither moves the candidate: past any reserved range it lies in,
    // then, if the number is already in the table in any state, to just past the unbroken run of
    // used numbers from it. Example: range 10..19, used 20 and 21, from 12: the range moves it to
    // 20, 20 is used so the gap query gives 22; the next pass moves nothing and 22 is returned.
    qint64 candidate = from;
    for (;;) {
        bool moved = false;
        // The list is ascending, so one pass can cross touching ranges: from 15 with 10..19 and
        // 20..29 the candidate reaches 30.
        for (const auto& [first, last] : ranges) {
            if (candidate >= first && candidate <= last) {
                candidate = last + 1;
                moved = true;
            }
        }
        Statement taken = Run(db,
                              QStringLiteral("SELECT COUNT(*) FROM meter_numbers WHERE factory "
                                             "= ? AND meter = ?"),
                              {factory, candidate});
        if (!taken.ok || !taken.query.next()) {
            *error = taken.error();
            return std::nullopt;
        }
        // Counts rows in any state, released ones included; ChooseNext looks for released numbers
        // separately.
        if (taken.query.value(0).toLongLong() > 0) {
            // The first one after the run of used numbers that holds `candidate`.
            Statement gap = Run(db,
                                QStringLiteral("SELECT MIN(m.meter) + 1 FROM meter_numbers m "
                                               "WHERE m.factory = ? AND m.meter >= ? AND NOT "
                                               "EXISTS (SELECT 1 FROM meter_numbers n WHERE "
                                               "n.factory = m.factory AND n.meter = m.meter + "
                                               "1)"),
                                {factory, candidate});
            if (!gap.ok || !gap.query.next()) {
                *error = gap.error();
                return std::nullopt;
            }
            // MIN(m.meter) + 1 over used numbers at or above the candidate whose successor is
            // free: with 20, 21 and 25 used, from 20 it gives 22.
            candidate = gap.query.value(0).toLongLong();
            moved = true;
        }
        // Also stops once the candidate is past kLastMeter, leaving the caller to refuse it.
        if (!moved || candidate > kLastMeter) return candidate;
    }
}

// Both ends of each range count as inside.
bool Inside(qint64 meter, const QList<std::pair<qint64, qint64>>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [meter](const auto& r) { return meter >= r.first && meter <= r.second; });
}

// The number a run gets next, by the one numbering rule (see MeterNumbers::allocateNext).
struct Next {
    qint64 meter = 0;
    bool released = false;  // handed out before and released: taken again
    bool ranged = false;    // from the run's own range; `last` is that range's end
    qint64 last = 0;
};

// Past everything the factory has handed out or reserved, and past its counter.
std::optional<qint64> AfterHighest(QSqlDatabase& db, const QString& factory, qint64 counterNext,
                                   const QList<std::pair<qint64, qint64>>& ranges, QString* error) {
    // MAX covers every state. A factory with no numbers gets a NULL maximum, which toLongLong
    // reads as 0, so that side gives 1.
    Statement highest = Run(
        db, QStringLiteral("SELECT MAX(meter) FROM meter_numbers WHERE factory = ?"), {factory});
    if (!highest.ok || !highest.query.next()) {
        *error = highest.error();
        return std::nullopt;
    }
    // Example: counter next 5, highest number 41, another run's range ending at 60: max(5, 42) is
    // 42, then the range makes it 61.
    qint64 after = std::max<qint64>(counterNext, highest.query.value(0).toLongLong() + 1);
    for (const auto& range : ranges) after = std::max(after, range.second + 1);
    return after;
}

// Reads what the rule needs and applies it; nothing is changed. `counterNext` and `floor`
// are the factory's counter row (1 and 0 before its first number).
std::optional<Next> ChooseNext(QSqlDatabase& db, const QString& factory, const QString& runId,
                               qint64 counterNext, qint64 floor, QString* error) {
    // Another run's range is skipped by both the fresh search and the released search.
    const auto others = OtherRanges(db, factory, runId, error);
    if (!others) return std::nullopt;

    // The run's own range, if it holds one.
    Statement own = Run(db,
                        QStringLiteral("SELECT first_meter, last_meter, next_meter FROM "
                                       "meter_reservations WHERE factory = ? AND run_id = ?"),
                        {factory, runId});
    if (!own.ok) {
        *error = own.error();
        return std::nullopt;
    }
    Next next;
    // An empty runId never uses a range, even if the query finds a row.
    next.ranged = !runId.isEmpty() && own.query.next();
    // Lower bound for the released search: the range's first number, or the counter's floor
    // without a range.
    const qint64 first = next.ranged ? own.query.value(0).toLongLong() : floor;
    next.last = next.ranged ? own.query.value(1).toLongLong() : 0;
    // In a range the search starts from the range's stored next_meter, not its first number;
    // without one it starts past everything used or reserved.
    const auto unused =
        next.ranged ? FirstUnused(db, factory, own.query.value(2).toLongLong(), *others, error)
                    : AfterHighest(db, factory, counterNext, *others, error);
    if (!unused) return std::nullopt;
    next.meter = *unused;

    // A released number comes first: in the run's range, or (no range) at or above the
    // floor outside other runs' ranges.
    Statement released = Run(
        db,
        QStringLiteral("SELECT meter FROM meter_numbers WHERE factory = ? "
                       "AND state = ? AND meter >= ? AND meter < ? ORDER BY meter"),
        {factory, ReleasedName(), first, next.ranged ? std::min(next.last + 1, *unused) : *unused});
    if (!released.ok) {
        *error = released.error();
        return std::nullopt;
    }
    while (released.query.next()) {
        const qint64 meter = released.query.value(0).toLongLong();
        // The results are ascending, so the lowest released number outside other runs' ranges
        // wins; if every one is inside them, the fresh number stands.
        if (Inside(meter, *others)) continue;
        next.meter = meter;
        next.released = true;
        break;
    }
    return next;
}

}  // namespace

// Only PostgreSQL can be dropped; with SQLite this is always false. The result is kept in dropped_
// so the next call tries to reconnect.
bool MeterNumbers::unreachable() {
    dropped_ = store_.isPostgres() && !store_.answers();
    return dropped_;
}

// Does anything only after a drop was seen: clears the flag if the store answers again, or if
// reconnect() returns no error.
void MeterNumbers::Reconnect() {
    // The records' writer may be the one that learns the server is back: this connection is
    // then made again here.
    if (dropped_ && (store_.answers() || store_.reconnect().isEmpty())) dropped_ = false;
}

Allocation MeterNumbers::allocateNext(const QString& factory, const QString& station,
                                      const QString& runId) {
    // A dropped connection is made again before the transaction is opened.
    Reconnect();
    // Asked once the transaction is over: an aborted one would refuse any statement.
    Allocation a = allocate(factory, station, runId);
    // Lock contention and a cancel are not checked against the server; any other error is.
    a.unreachable = !a.error.isEmpty() && !a.busy && !a.interrupted && unreachable();
    return a;
}

Allocation MeterNumbers::allocate(const QString& factory, const QString& station,
                                  const QString& runId) {
    // An empty meter text with the error; no database work is done for a bad factory code.
    if (QString error = CheckFactory(factory); !error.isEmpty()) return {{}, error};
    QSqlDatabase db = store_.database();
    const bool postgres = store_.isPostgres();
    const auto fail = [&](const QString& why) {
        return Allocation{
            {},
            QStringLiteral("cannot allocate a meter number for factory %1: %2").arg(factory, why)};
    };

    // waitMs_ bounds how long contention is waited out and cancelled_ can stop the waiting early.
    Locked locked = LockFactory(db, postgres, factory, waitMs_, cancelled_);
    if (!locked.transaction) {
        Allocation failed = fail(locked.error);
        failed.interrupted = locked.interrupted;
        failed.busy = locked.busy;
        return failed;
    }
    QString error;
    const auto next = ChooseNext(db, factory, runId, locked.next, locked.floor, &error);
    // Returns before COMMIT: destroying `locked` rolls back, including a counter row just
    // inserted.
    if (!next) return fail(error);

    const qint64 meter = next->meter;
    // A released number is taken over in its existing row; neither the counter nor the run's range
    // moves.
    if (next->released) {
        Statement take = Run(db,
                             QStringLiteral("UPDATE meter_numbers SET state = ?, station = ?, "
                                            "time_ms = ?, run_id = ? WHERE factory = ? AND "
                                            "meter = ?"),
                             {AllocatedName(), station, Now(), runId, factory, meter});
        if (!take.ok) return fail(take.error());
    } else {
        // Only fresh numbers are checked against kLastMeter, since released numbers already exist
        // in the table.
        if (meter > kLastMeter)
            return fail(QStringLiteral("the numbers up to %1 are all used").arg(kLastMeter));
        Statement add = Run(db,
                            QStringLiteral("INSERT INTO meter_numbers (factory, meter, state, "
                                           "station, time_ms, run_id) VALUES (?, ?, ?, ?, ?, "
                                           "?)"),
                            {factory, meter, AllocatedName(), station, Now(), runId});
        if (!add.ok) return fail(add.error());
        // The run's range moves on (and grows as the run goes past it); else the factory's.
        Statement advance =
            next->ranged ? Run(db,
                               QStringLiteral("UPDATE meter_reservations SET next_meter = ?, "
                                              "last_meter = ? WHERE factory = ? AND run_id = ?"),
                               {meter + 1, std::max(next->last, meter), factory, runId})
                         : Run(db,
                               QStringLiteral("UPDATE meter_counters SET next_meter = ? WHERE "
                                              "factory = ?"),
                               {meter + 1, factory});
        if (!advance.ok) return fail(advance.error());
    }
    // If COMMIT fails, the destructor's ROLLBACK ends the transaction and the number is not handed
    // out.
    if (QString why = locked.transaction->commit(); !why.isEmpty()) return fail(why);
    return {MeterText(meter), {}};
}

// The range runs from `first` to `first + count - 1`, both included: first 1000 and count 50 give
// 1000..1049; a count of 0 still reserves one number.
QString MeterNumbers::reserveRange(const QString& factory, qint64 first, qint64 count,
                                   const QString& station, const QString& runId) {
    if (QString error = CheckFactory(factory); !error.isEmpty()) return error;
    if (first < 0 || first > kLastMeter)
        return QStringLiteral("first meter number %1 is not 8 digits").arg(first);
    if (count < 0) return QStringLiteral("a run needs at least one meter");
    if (runId.isEmpty()) return QStringLiteral("a reservation needs a run");
    const qint64 last = first + std::max<qint64>(count, 1) - 1;
    if (last > kLastMeter)
        return QStringLiteral("%1 meters from %2 run past %3")
            .arg(count)
            .arg(MeterText(first))
            .arg(kLastMeter);

    QSqlDatabase db = store_.database();
    const bool postgres = store_.isPostgres();
    const auto fail = [&](const QString& why) {
        return QStringLiteral("cannot reserve meter numbers for factory %1: %2").arg(factory, why);
    };
    Locked locked = LockFactory(db, postgres, factory, waitMs_, cancelled_);
    if (!locked.transaction) return fail(locked.error);

    // Allocated and written numbers block the range; released ones inside it do not, and
    // ChooseNext may hand them out again to this run.
    Statement used = Run(db,
                         QStringLiteral("SELECT COUNT(*), MIN(meter) FROM meter_numbers WHERE "
                                        "factory = ? AND meter >= ? AND meter <= ? AND state <> "
                                        "?"),
                         {factory, first, last, ReleasedName()});
    if (!used.ok || !used.query.next()) return fail(used.error());
    if (const qint64 n = used.query.value(0).toLongLong(); n > 0)
        return QStringLiteral(
                   "meter numbers %1..%2 of factory %3: %4 of them already handed out "
                   "(the first is %5)")
            .arg(MeterText(first), MeterText(last), factory)
            .arg(n)
            .arg(MeterText(used.query.value(1).toLongLong()));

    // Overlap test on inclusive ends: 1000..1049 meets 1040..1100 since 1040 <= 1049 and 1100 >=
    // 1000. Only the lowest conflicting range is reported, and the run's own earlier range never
    // conflicts.
    Statement held = Run(db,
                         QStringLiteral("SELECT first_meter, last_meter, station, run_id FROM "
                                        "meter_reservations WHERE factory = ? AND run_id <> ? "
                                        "AND first_meter <= ? AND last_meter >= ? ORDER BY "
                                        "first_meter"),
                         {factory, runId, last, first});
    if (!held.ok) return fail(held.error());
    if (held.query.next())
        return QStringLiteral(
                   "meter numbers %1..%2 of factory %3: %4..%5 are reserved by station %6 "
                   "(run %7)")
            .arg(MeterText(first), MeterText(last), factory,
                 MeterText(held.query.value(0).toLongLong()),
                 MeterText(held.query.value(1).toLongLong()), held.query.value(2).toString(),
                 held.query.value(3).toString());

    // Removes the run's ranges in every factory, so after the commit the run holds only this one,
    // starting with next_meter at its first number.
    Statement drop =
        Run(db, QStringLiteral("DELETE FROM meter_reservations WHERE run_id = ?"), {runId});
    if (!drop.ok) return fail(drop.error());
    Statement add = Run(db,
                        QStringLiteral("INSERT INTO meter_reservations (factory, first_meter, "
                                       "last_meter, next_meter, station, run_id, time_ms) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        {factory, first, last, first, station, runId, Now()});
    if (!add.ok) return fail(add.error());
    if (QString why = locked.transaction->commit(); !why.isEmpty()) return fail(why);
    return {};
}

// Runs outside any transaction or lock; a run with no reservation also succeeds.
QString MeterNumbers::endReservation(const QString& runId) {
    QSqlDatabase db = store_.database();
    Statement drop =
        Run(db, QStringLiteral("DELETE FROM meter_reservations WHERE run_id = ?"), {runId});
    if (!drop.ok)
        return QStringLiteral("cannot end the reservation of run %1: %2").arg(runId, drop.error());
    return {};
}

// An empty factory lists every factory's ranges. A failed query gives an empty list with no error
// reported; times are UTC.
QList<Reservation> MeterNumbers::reservations(const QString& factory) {
    QSqlDatabase db = store_.database();
    const QString sql = QStringLiteral(
        "SELECT factory, first_meter, last_meter, station, run_id, time_ms FROM "
        "meter_reservations%1 ORDER BY factory, first_meter");
    Statement s = factory.isEmpty()
                      ? Run(db, sql.arg(QString()))
                      : Run(db, sql.arg(QStringLiteral(" WHERE factory = ?")), {factory});
    QList<Reservation> all;
    while (s.ok && s.query.next())
        all.append({s.query.value(0).toString(), MeterText(s.query.value(1).toLongLong()),
                    MeterText(s.query.value(2).toLongLong()), s.query.value(3).toString(),
                    s.query.value(4).toString(),
                    QDateTime::fromMSecsSinceEpoch(s.query.value(5).toLongLong(), Qt::UTC)});
    return all;
}

// Only an allocated number can change, and never to allocated; the state condition in the UPDATE
// makes the change conditional. With no row changed, a separate find reports the number's current
// state, or that it was never allocated.
QString MeterNumbers::change(const QString& factory, const QString& meter, NumberState to) {
    if (QString error = CheckFactory(factory); !error.isEmpty()) return error;
    if (QString error = CheckMeter(meter); !error.isEmpty()) return error;
    const QString name = NumberStateName(to);
    if (to == NumberState::Allocated)
        return QStringLiteral("meter number %1 of factory %2 cannot become %3 again")
            .arg(meter, factory, name);
    QSqlDatabase db = store_.database();
    Statement update = Run(db,
                           QStringLiteral("UPDATE meter_numbers SET state = ?, time_ms = ? WHERE "
                                          "factory = ? AND meter = ? AND state = ?"),
                           {name, Now(), factory, meter.toLongLong(), AllocatedName()});
    if (!update.ok)
        return QStringLiteral("cannot mark meter number %1 of factory %2 %3: %4")
            .arg(meter, factory, name, update.error());
    if (update.query.numRowsAffected() == 1) return {};
    const auto number = find(factory, meter);
    return QStringLiteral("meter number %1 of factory %2 cannot become %3: it is %4")
        .arg(meter, factory, name,
             number ? NumberStateName(number->state) : QStringLiteral("not allocated"));
}

QString MeterNumbers::markWritten(const QString& factory, const QString& meter) {
    return change(factory, meter, NumberState::Written);
}

QString MeterNumbers::release(const QString& factory, const QString& meter) {
    return change(factory, meter, NumberState::Released);
}

// Reads without a transaction or lock and with no run, so another allocation may take the number
// first. The counter defaults match a new counter row; 0 means a read failed or the numbers are
// used up.
qint64 MeterNumbers::peekNext(const QString& factory) {
    QSqlDatabase db = store_.database();
    Statement counter = Run(db,
                            QStringLiteral("SELECT next_meter, floor_meter FROM meter_counters "
                                           "WHERE factory = ?"),
                            {factory});
    if (!counter.ok) return 0;
    const bool known = counter.query.next();
    const qint64 counterNext = known ? counter.query.value(0).toLongLong() : 1;
    const qint64 floor = known ? counter.query.value(1).toLongLong() : 0;
    QString error;
    const auto next = ChooseNext(db, factory, {}, counterNext, floor, &error);
    return next && next->meter <= kLastMeter ? next->meter : 0;
}

// Any non-empty error leads to asking whether the server is reachable.
Claim MeterNumbers::claim(const QString& factory, const QString& meter, const QString& station,
                          const QString& runId, bool rework) {
    Reconnect();
    Claim c = take(factory, meter, station, runId, rework);
    c.unreachable = !c.error.isEmpty() && unreachable();
    return c;
}

// Takes a given number instead of choosing one, and does not use LockFactory's tries: on SQLite
// BEGIN IMMEDIATE waits by the store's busy timeout; on PostgreSQL the number's row, if present,
// is locked FOR UPDATE.
Claim MeterNumbers::take(const QString& factory, const QString& meter, const QString& station,
                         const QString& runId, bool rework) {
    Claim c;
    if (QString error = CheckFactory(factory); !error.isEmpty()) return {{}, false, error, {}};
    if (QString error = CheckMeter(meter); !error.isEmpty()) return {{}, false, error, {}};
    QSqlDatabase db = store_.database();
    const bool postgres = store_.isPostgres();
    const auto fail = [&](const QString& why) {
        c.error = QStringLiteral("cannot take meter number %1 of factory %2: %3")
                      .arg(meter, factory, why);
        return c;
    };
    Transaction transaction(db, postgres);
    if (!transaction.isOpen()) return fail(transaction.error());
    Statement row = Run(db,
                        QStringLiteral("SELECT state FROM meter_numbers WHERE factory = ? AND "
                                       "meter = ?") +
                            (postgres ? QStringLiteral(" FOR UPDATE") : QString()),
                        {factory, meter.toLongLong()});
    if (!row.ok) return fail(row.error());
    const bool exists = row.query.next();
    if (exists) c.previousState = NumberStateFromName(row.query.value(0).toString());
    // A missing or released number is free; any other existing number is in use.
    const bool used = exists && c.previousState != NumberState::Released;
    // A refusal goes into `refused`, not `error`; returning drops the transaction, which rolls
    // back with nothing written.
    if (used && !rework) {
        c.refused = c.previousState == NumberState::Written
                        ? QStringLiteral("%1 %2 was already produced").arg(factory, meter)
                        : QStringLiteral("%1 %2 was handed to a meter that did not finish")
                              .arg(factory, meter);
        return c;
    }
    // Marks a number in use that was taken again anyway; previousState keeps what it was, for
    // unclaim.
    c.rework = used;
    // An existing row is made allocated again with the new station, time and run; otherwise a new
    // row is inserted.
    Statement take =
        exists ? Run(db,
                     QStringLiteral("UPDATE meter_numbers SET state = ?, station = ?, "
                                    "time_ms = ?, run_id = ? WHERE factory = ? AND meter = ?"),
                     {AllocatedName(), station, Now(), runId, factory, meter.toLongLong()})
               : Run(db,
                     QStringLiteral("INSERT INTO meter_numbers (factory, meter, state, station, "
                                    "time_ms, run_id) VALUES (?, ?, ?, ?, ?, ?)"),
                     {factory, meter.toLongLong(), AllocatedName(), station, Now(), runId});
    if (!take.ok) return fail(take.error());
    if (QString why = transaction.commit(); !why.isEmpty()) return fail(why);
    return c;
}

// Without a previous state the row the claim inserted is deleted; with one, that state comes back.
// Either way only a row still allocated is touched, and matching no row still counts as success.
QString MeterNumbers::unclaim(const QString& factory, const QString& meter,
                              std::optional<NumberState> previousState) {
    if (QString error = CheckMeter(meter); !error.isEmpty()) return error;
    QSqlDatabase db = store_.database();
    Statement s =
        !previousState
            ? Run(db,
                  QStringLiteral("DELETE FROM meter_numbers WHERE factory = ? AND meter = ? AND "
                                 "state = ?"),
                  {factory, meter.toLongLong(), AllocatedName()})
            : Run(db,
                  QStringLiteral("UPDATE meter_numbers SET state = ?, time_ms = ? WHERE factory "
                                 "= ? AND meter = ? AND state = ?"),
                  {NumberStateName(*previousState), Now(), factory, meter.toLongLong(),
                   AllocatedName()});
    if (s.ok) return {};
    return QStringLiteral("cannot give meter number %1 of factory %2 back: %3")
        .arg(meter, factory, s.error());
}

namespace {

// The order NumberFrom reads by index, 0 to 8.
constexpr char kNumberColumns[] =
    "factory, meter, state, station, time_ms, run_id, label_state, label_target, label_reason";

// An unknown state name is read as allocated; the time is UTC and the last three columns form the
// label note.
MeterNumber NumberFrom(const QSqlQuery& q) {
    return {q.value(0).toString(),
            MeterText(q.value(1).toLongLong()),
            NumberStateFromName(q.value(2).toString()).value_or(NumberState::Allocated),
            q.value(3).toString(),
            QDateTime::fromMSecsSinceEpoch(q.value(4).toLongLong(), Qt::UTC),
            q.value(5).toString(),
            {q.value(6).toString(), q.value(7).toString(), q.value(8).toString()}};
}

}  // namespace

// Writes the note whatever the number's state; exactly one row must match, or a missing number is
// reported.
QString MeterNumbers::noteLabel(const QString& factory, const QString& meter,
                                const LabelNote& note) {
    if (QString error = CheckMeter(meter); !error.isEmpty()) return error;
    QSqlDatabase db = store_.database();
    Statement update = Run(db,
                           QStringLiteral("UPDATE meter_numbers SET label_state = ?, label_target "
                                          "= ?, label_reason = ? WHERE factory = ? AND meter = ?"),
                           {note.state, note.target, note.reason, factory, meter.toLongLong()});
    if (!update.ok)
        return QStringLiteral("cannot note the label of meter %1 %2: %3")
            .arg(factory, meter, update.error());
    if (update.query.numRowsAffected() != 1)
        return QStringLiteral("cannot note the label of meter %1 %2: no such number in the records")
            .arg(factory, meter);
    return {};
}

// A malformed meter returns nothing without a query; a failed query also returns nothing, the same
// as a number not found.
std::optional<MeterNumber> MeterNumbers::find(const QString& factory, const QString& meter) {
    if (!CheckMeter(meter).isEmpty()) return std::nullopt;
    QSqlDatabase db = store_.database();
    Statement s = Run(db,
                      QStringLiteral("SELECT %1 FROM meter_numbers WHERE factory = ? AND meter = ?")
                          .arg(QLatin1String(kNumberColumns)),
                      {factory, meter.toLongLong()});
    if (!s.ok || !s.query.next()) return std::nullopt;
    return NumberFrom(s.query);
}

// Conditions are joined with AND, `until` is exclusive, and the newest come first. A meter filter
// of non-digits binds 0; `error` is set only when the query fails and a pointer was given.
QList<MeterNumber> MeterNumbers::list(const RecordFilter& filter, QString* error) {
    QStringList where;
    QList<QVariant> values;
    const auto add = [&](const char* condition, const QVariant& value) {
        where << QLatin1String(condition);
        values << value;
    };
    if (!filter.factory.isEmpty()) add("factory = ?", filter.factory);
    if (!filter.meter.isEmpty()) add("meter = ?", filter.meter.toLongLong());
    if (filter.since.isValid()) add("time_ms >= ?", filter.since.toMSecsSinceEpoch());
    if (filter.until.isValid()) add("time_ms < ?", filter.until.toMSecsSinceEpoch());
    QString sql =
        QStringLiteral(
            "SELECT %1 FROM meter_numbers%2 ORDER BY time_ms DESC, factory, "
            "meter DESC")
            .arg(QLatin1String(kNumberColumns),
                 where.isEmpty() ? QString()
                                 : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
    // No LIMIT when `limit` is 0 or negative.
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QSqlDatabase db = store_.database();
    Statement s = Run(db, sql, values);
    QList<MeterNumber> all;
    if (!s.ok) {
        if (error) *error = s.error();
        return all;
    }
    while (s.query.next()) all << NumberFrom(s.query);
    return all;
}

}  // namespace qm::records
