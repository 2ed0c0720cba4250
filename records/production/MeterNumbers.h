#pragma once
// Meter numbers for production runs: each number of a factory is handed to one meter only,
// across stations and crashes.
//
// A number is `allocated` when handed out, `written` once the meter's write-address reply was
// decoded, and `released` when its meter failed before that; a released number is handed out
// again before any unused one. A number left `allocated` (the program stopped mid-meter) is
// never handed out again: the meter may carry it.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "records/production/NumberState.h"
#include "records/store/RecordStore.h"

namespace qm::records {

inline constexpr qint64 kLastMeter = 99999999;

struct Allocation {
    QString meter;  // 8 digits; empty on error
    QString error;
    bool interrupted = false;  // the wait for the lock was cancelled
    bool busy = false;         // the lock stayed held past the wait's bound
    // The records server does not answer (stopped, network gone): nothing was allocated;
    // try again once it answers.
    bool unreachable = false;
};

// Numbers kept for one run (--first-meter): no other run hands them out.
struct Reservation {
    QString factory;
    QString first;  // 8 digits
    QString last;   // 8 digits; grows with a run that reserves as it goes
    QString station;
    QString runId;
    QDateTime time;  // when it was made, UTC
};

// A number scanned from a meter's nameplate, taken for that meter.
struct Claim {
    std::optional<NumberState> previousState;  // before (none: never handed out)
    bool rework = false;                       // it was produced before and is written again
    QString refused;           // why the number may not be used (nothing changed), or ""
    QString error;             // the records could not be read or written
    bool unreachable = false;  // the error: the records server does not answer
};

// What became of a meter's label: `state` "printed" (on the printer `target`), "saved" (to
// the file `target`) or "failed" (`reason` says why; `target` is where it should have gone);
// "" while none was asked for.
struct LabelNote {
    QString state;
    QString target;
    QString reason;
};

struct MeterNumber {
    QString factory;
    QString meter;  // 8 digits
    NumberState state = NumberState::Allocated;
    QString station;
    QDateTime time;  // of the last change, UTC
    QString runId;
    LabelNote label;
};

class MeterNumbers {
  public:
    // How long an allocation waits for another station's lock before it gives up.
    static constexpr int kDefaultWaitMs = 3000;

    // Works on `store`'s connection (same thread); the store must outlive this object.
    explicit MeterNumbers(RecordStore& store) : store_(store) {}

    // Bounds every wait for the numbers' lock (another station allocating, a connection that
    // holds the counter row) to `waitMs`, and asks `cancelled` between tries: a wait it
    // ends fails at once. Either way nothing is changed and no number is used.
    void setWait(int waitMs, std::function<bool()> cancelled = {}) {
        waitMs_ = waitMs;
        cancelled_ = std::move(cancelled);
    }

    // The numbering rule. A run that holds a reservation (--first-meter) gets the lowest
    // released number of its range, else its range's next number, skipping numbers handed
    // out and other runs' ranges (past its range it goes on the same way). Any other run
    // (--continue, the default) gets the lowest released number at or above the factory's
    // floor outside other runs' ranges, or else the number after the highest one the factory
    // ever handed out or has reserved (00000001 for a new factory): a lower range is used
    // only when a run asks for it.
    // Two stations never get the same number: the factory's counter row is locked for the
    // transaction (SQLite: BEGIN IMMEDIATE; PostgreSQL: SELECT ... FOR UPDATE).
    Allocation allocateNext(const QString& factory, const QString& station, const QString& runId);

    // Reserves first .. first + count - 1 for the run `runId` (--first-meter N --count C;
    // count 0: the run reserves as it goes, one number after another from `first`). Refuses,
    // changing nothing, if any of the range is allocated or written, or reserved by another
    // run. Replaces the run's earlier reservation. Returns an error text or "".
    QString reserveRange(const QString& factory, qint64 first, qint64 count, const QString& station,
                         const QString& runId);
    // The run is over: the numbers of its range it did not use are free again.
    QString endReservation(const QString& runId);
    // The reservations held, of one factory or (empty) of all.
    QList<Reservation> reservations(const QString& factory = {});

    // The meter's write-address reply was decoded: the number is used for good.
    QString markWritten(const QString& factory, const QString& meter);
    // The meter failed before its write-address command was sent: the number goes to the
    // next meter. (After a timeout the meter may have taken it: leave it allocated.)
    QString release(const QString& factory, const QString& meter);
    // markWritten or release, by `to`; an allocated number never goes back to allocated.
    QString change(const QString& factory, const QString& meter, NumberState to);

    // The number allocateNext would hand out now to a run without a reservation, by the
    // same rule (nothing changes); 0 when the records cannot be read or the numbers are all
    // used. For showing: another station may take it first.
    qint64 peekNext(const QString& factory);

    // A scanned number for one meter: `allocated` to this station and run, unless it was
    // produced before (written, or allocated to a meter that never finished) and `rework` is
    // not given.
    Claim claim(const QString& factory, const QString& meter, const QString& station,
                const QString& runId, bool rework);
    // A claimed number whose meter failed before write-address was sent goes back to the
    // state it had (none: the row goes).
    QString unclaim(const QString& factory, const QString& meter,
                    std::optional<NumberState> previousState);
    // Notes what became of the meter's label (the last label printed for it counts).
    QString noteLabel(const QString& factory, const QString& meter, const LabelNote& note);

    std::optional<MeterNumber> find(const QString& factory, const QString& meter);
    // The numbers handed out, of `filter`'s factory and meter where given, last changed
    // within its range, the latest change first, at most `filter.limit` (0: all).
    QList<MeterNumber> list(const RecordFilter& filter, QString* error = nullptr);

  private:
    Allocation allocate(const QString& factory, const QString& station, const QString& runId);
    Claim take(const QString& factory, const QString& meter, const QString& station,
               const QString& runId, bool rework);
    // After a failure: whether it was the records server going away.
    bool unreachable();
    // Before an allocation or a claim: a connection the server dropped is made again.
    void Reconnect();
    RecordStore& store_;
    int waitMs_ = kDefaultWaitMs;
    std::function<bool()> cancelled_;
    bool dropped_ = false;  // the server was found away on this connection
};

// Checks a factory code (6 digits) and a meter number (8 digits); returns an error or "".
QString CheckFactory(const QString& factory);
QString CheckMeter(const QString& meter);
QString MeterText(qint64 meter);  // zero-padded to 8 digits

}  // namespace qm::records
