#pragma once
// The result of each meter of a production run (PASS or FAIL, the failing step and why,
// rework), kept beside the exchanges: a station's counters for the run and the day, and its
// last meters, come from here.
#include <QDateTime>
#include <QList>
#include <QString>

#include "records/store/RecordStore.h"

namespace qm::records {

struct MeterResultRow {
    QDateTime time;  // UTC
    QString station;
    QString runId;
    QString factory;
    QString meter;
    bool pass = false;
    QString failedStep;
    QString reason;
    bool rework = false;
    bool scanned = false;
    qint64 ms = 0;
};

// A result waiting in a station's local spool, with the key it keeps on the server.
struct KeyedResult {
    qint64 id = 0;
    QString key;
    MeterResultRow row;
};

struct ResultCounts {
    int passed = 0;
    int failed = 0;
    QDateTime firstTime;  // of the earliest result counted; invalid when none
    QDateTime lastTime;
};

// Meters that ended PASS and FAIL within one hour (UTC hours, as the exchanges' chart).
struct ResultHour {
    QDateTime hour;  // the hour's start, UTC
    qint64 passed = 0;
    qint64 failed = 0;
};

class MeterResults {
  public:
    // Works on `store`'s connection (same thread); the store must outlive this object.
    explicit MeterResults(RecordStore& store) : store_(store) {}

    // A row with a `key` already stored is not stored again (and that counts as written).
    QString write(const MeterResultRow& row, const QString& key = {});
    // The station's results from `since` on; of one run when `runId` is given.
    ResultCounts count(const QString& station, const QDateTime& since, const QString& runId = {},
                       QString* error = nullptr);
    // The results within `filter`'s range, of its station, factory and meter where given (the
    // exchanges' other fields are not kept with a result), counted per hour, oldest first.
    QList<ResultHour> hourly(const RecordFilter& filter, QString* error = nullptr);
    // The results within `filter`'s range, of its station, factory and meter where given,
    // newest first, at most `filter.limit` of them (0: all).
    QList<MeterResultRow> list(const RecordFilter& filter, QString* error = nullptr);
    // The newest `limit` results of a run, newest first.
    QList<MeterResultRow> last(const QString& runId, int limit, QString* error = nullptr);
    // The oldest `limit` results with their keys, in the order written (a spool's rows).
    QList<KeyedResult> oldest(int limit, QString* error = nullptr);
    // Removes the results up to and including `id`; returns an error text or "".
    QString removeUpTo(qint64 id);

  private:
    RecordStore& store_;
};

}  // namespace qm::records
