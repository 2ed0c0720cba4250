#pragma once
// The window's record writer: rows go to a worker thread with a database connection of its
// own, so a slow disk or a locked file never holds up the operator.
#include <QObject>
#include <QThread>
#include <atomic>

#include "records/ExchangeRecord.h"
#include "records/Location.h"
#include "records/store/RecordStore.h"

namespace qm::records {

class RecordWorker;

class RecordWriter : public QObject {
    Q_OBJECT

  public:
    struct Options {
        StoreOptions store{.busyTimeoutMs = 1000, .connectTimeoutS = 3, .create = true};
        // While the records are off, a row tries to reopen them only when this much time has
        // passed since the last failed attempt; rows between count as lost.
        int retryIntervalMs = 1000;
        // How long finish() waits for queued rows before giving them up.
        int finishWaitMs = 2000;
    };

    // Starts the worker, which opens the records at once: a failure is reported by
    // recordsOff() before any row is submitted. With Location::Kind::Off rows are dropped
    // without a report.
    explicit RecordWriter(const Location& location, QObject* parent = nullptr);
    RecordWriter(const Location& location, const Options& options, QObject* parent = nullptr);
    ~RecordWriter() override;  // finish()

    // Queues the row and returns at once; the worker commits it in a transaction of its own.
    void submit(const ExchangeRecord& record);

    // Writes what is queued, waiting at most Options::finishWaitMs (plus the one operation in
    // progress, bounded by the store's timeouts), and stops the worker. Returns the number
    // of rows never written since the writer started. Later submissions are counted as not
    // written.
    int finish();

    // Rows not written so far (lost while the records were off, or given up at finish()).
    int unwritten() const { return unwritten_.load(); }

  signals:
    // Opening or writing failed; emitted once until the records are back.
    void recordsOff(const QString& reason);
    // A row was written again after recordsOff(); `lostRows` were not written meanwhile.
    void recordsBack(int lostRows);

  private:
    QThread thread_;
    RecordWorker* worker_ = nullptr;
    bool off_ = false;  // Location::Kind::Off: nothing to do
    bool finished_ = false;
    int finishWaitMs_;
    std::atomic<int> unwritten_{0};
    std::atomic<bool> abandon_{false};
};

}  // namespace qm::records
