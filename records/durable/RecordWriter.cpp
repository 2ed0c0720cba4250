/*
 * Each submitted row goes from the caller's thread to a RecordWorker on a dedicated thread as a
 * queued call, so writes run in submission order and away from the caller. The worker holds the
 * store, drops it after any failed write, and spaces out reopen attempts, counting each row it
 * cannot write in the shared unwritten counter. finish() queues a stop behind pending rows and
 * waits a bounded time, then sets abandon so the rest are dropped quickly.
 */
#include "records/durable/RecordWriter.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

namespace qm::records {

// Lives on the writer's thread; owns the store, which must be opened, used and closed there.
class RecordWorker : public QObject {
    Q_OBJECT

  public:
    RecordWorker(Location location, RecordWriter::Options options, std::atomic<int>& unwritten,
                 std::atomic<bool>& abandon)
        : location_(std::move(location)),
          options_(options),
          unwritten_(unwritten),
          abandon_(abandon) {}

    void start() { reopen(); }

    void write(const ExchangeRecord& record) {
        // Once finish() has stopped waiting, queued rows are counted as lost without touching the
        // store.
        if (abandon_) return lose();
        // Without a store, a reopen is attempted only after the retry interval; rows arriving
        // before then are lost.
        if (!store_ && !retryDue()) return lose();
        if (!store_ && !reopen()) return lose();
        if (const QString error = store_->write(record); !error.isEmpty()) {
            // The connection may be broken (a server gone): start afresh next time.
            store_.reset();
            retryClock_.start();
            goOff(error);
            return lose();
        }
        // The first successful write after an outage reports how many rows were lost meanwhile,
        // then resets that count.
        if (!isOff_) return;
        isOff_ = false;
        emit back(lostSinceOff_);
        lostSinceOff_ = 0;
    }

    void stop() {
        store_.reset();
        thread()->quit();
    }

  signals:
    void off(const QString& reason);
    void back(int lostRows);

  private:
    bool reopen() {
        QString error;
        store_ = RecordStore::open(location_, &error, options_.store);
        if (store_) return true;
        retryClock_.start();
        goOff(error);
        return false;
    }
    // A clock that never started means nothing has failed yet, so the attempt is due at once.
    bool retryDue() const {
        return !retryClock_.isValid() || retryClock_.hasExpired(options_.retryIntervalMs);
    }
    void goOff(const QString& reason) {
        if (isOff_) return;
        isOff_ = true;
        emit off(reason);
    }
    void lose() {
        ++unwritten_;
        ++lostSinceOff_;
    }

    Location location_;
    RecordWriter::Options options_;
    std::atomic<int>& unwritten_;
    std::atomic<bool>& abandon_;
    std::unique_ptr<RecordStore> store_;
    QElapsedTimer retryClock_;  // since the last failure
    bool isOff_ = false;
    int lostSinceOff_ = 0;
};

RecordWriter::RecordWriter(const Location& location, QObject* parent)
    : RecordWriter(location, Options{}, parent) {}

RecordWriter::RecordWriter(const Location& location, const Options& options, QObject* parent)
    : QObject(parent), finishWaitMs_(options.finishWaitMs) {
    off_ = location.kind == Location::Kind::Off;
    if (off_) return;
    worker_ = new RecordWorker(location, options, unwritten_, abandon_);
    worker_->moveToThread(&thread_);
    // The worker's signals cross to this object's thread as queued calls.
    connect(worker_, &RecordWorker::off, this, &RecordWriter::recordsOff);
    connect(worker_, &RecordWorker::back, this, &RecordWriter::recordsBack);
    thread_.setObjectName(QStringLiteral("records"));
    thread_.start();
    // Opening is queued onto the worker thread, so the store is created there and ahead of every
    // row queued later.
    QMetaObject::invokeMethod(worker_, &RecordWorker::start, Qt::QueuedConnection);
}

RecordWriter::~RecordWriter() {
    finish();
}

void RecordWriter::submit(const ExchangeRecord& record) {
    if (off_) return;
    if (finished_) {
        ++unwritten_;
        return;
    }
    RecordWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker_, [worker, record] { worker->write(record); }, Qt::QueuedConnection);
}

int RecordWriter::finish() {
    if (finished_ || off_) return unwritten_.load();
    finished_ = true;
    QMetaObject::invokeMethod(worker_, &RecordWorker::stop, Qt::QueuedConnection);
    // The stop is queued behind any pending writes, so waiting for the thread also means waiting
    // for them.
    if (!thread_.wait(QDeadlineTimer(finishWaitMs_))) {
        // Rows still queued are given up; the one being written ends within its timeout.
        abandon_ = true;
        thread_.wait();
    }
    // The thread has ended here, so the worker is no longer running when it is deleted.
    delete worker_;
    worker_ = nullptr;
    return unwritten_.load();
}

}  // namespace qm::records

#include "RecordWriter.moc"
