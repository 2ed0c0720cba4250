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
#include <optional>

#include "records/RecordStore.h"

namespace qm::records {

inline constexpr qint64 kLastMeter = 99999999;

struct Allocation {
    QString meter;  // 8 digits; empty on error
    QString error;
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
    QString state;  // "allocated", "written" or "released"
    QString station;
    QDateTime time;  // of the last change, UTC
    QString runId;
    LabelNote label;
};

class MeterNumbers {
  public:
    // Works on `store`'s connection (same thread); the store must outlive this object.
    explicit MeterNumbers(RecordStore& store) : store_(store) {}

    // The lowest released number at or above the factory's floor, or else the next number
    // never handed out, counting on from the last allocation (00000001 for a new factory).
    // Two stations never get the same number: the factory's counter row is locked for the
    // transaction (SQLite: BEGIN IMMEDIATE; PostgreSQL: SELECT ... FOR UPDATE).
    Allocation allocateNext(const QString& factory, const QString& station, const QString& runId);

    // For a run that starts at `first` (--first-meter) and takes `count` numbers: refuses,
    // changing nothing, if any of [first, first + count) is allocated or written; otherwise
    // the following allocations hand out first, first + 1, ... (released numbers below
    // `first` are not handed out from then on). Returns an error text or "".
    QString reserveRange(const QString& factory, qint64 first, qint64 count);

    // The meter's write-address reply was decoded: the number is used for good.
    QString markWritten(const QString& factory, const QString& meter);
    // The meter failed before its write-address command was sent: the number goes to the
    // next meter. (After a timeout the meter may have taken it: leave it allocated.)
    QString release(const QString& factory, const QString& meter);

    // Notes what became of the meter's label (the last label printed for it counts).
    QString noteLabel(const QString& factory, const QString& meter, const LabelNote& note);

    std::optional<MeterNumber> find(const QString& factory, const QString& meter);
    // Numbers still `allocated`: meters whose run stopped before they were written.
    QList<MeterNumber> unfinished(const QString& factory);

  private:
    QString change(const QString& factory, const QString& meter, const char* to);
    RecordStore& store_;
};

// Checks a factory code (6 digits) and a meter number (8 digits); returns an error or "".
QString CheckFactory(const QString& factory);
QString CheckMeter(const QString& meter);
QString MeterText(qint64 meter);  // zero-padded to 8 digits

}  // namespace qm::records
