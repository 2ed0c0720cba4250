/*
 * Records rows on a worker thread that alone owns the RecordStore and the DurableRecords over it.
 * Submitters push rows under the mutex with increasing sequence numbers. Run takes up to 256 rows
 * at a time, writes them, records which were lost, and reports each row through kept() then
 * committed(). Two condition variables split the waiting: wake_ rouses the worker for rows, a lost
 * server, a flush or a stop, and idle_ wakes callers waiting for the open, a drain or a flush.
 * start() has to come before waitOpened(), drain() and flush() can do anything.
 */
#include "records/durable/CommitThread.h"

#include <chrono>
#include <memory>
#include <vector>

namespace qm::records {

namespace {

// At most this many rows in one transaction.
constexpr int kBatch = 256;

}  // namespace

CommitThread::CommitThread(QObject* parent) : QObject(parent) {}

// Queued rows are written before stopping; stopping_ is set under the lock so that Run's wait
// predicate sees it.
CommitThread::~CommitThread() {
    if (!thread_.joinable()) return;
    drain();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

QString CommitThread::open(const Location& location, const StoreOptions& options) {
    if (QString why = start(location, options); !why.isEmpty()) return why;
    return waitOpened();
}

QString CommitThread::start(const Location& location, const StoreOptions& options) {
    if (thread_.joinable()) return QStringLiteral("the records are open already");
    // The lambda holds copies of the location and options; `this` has to outlive the thread, which
    // the destructor's join ensures.
    thread_ = std::thread([this, location, options] { Run(location, options); });
    return {};
}

QString CommitThread::waitOpened() {
    if (!thread_.joinable()) return QStringLiteral("the records were not opened");
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return opened_ || !openError_.isEmpty(); });
    return openError_;
}

// The sequence number is taken under the same lock as the enqueue, so queue order always matches
// sequence order, starting at 1.
qint64 CommitThread::Queue(RunRow row) {
    qint64 seq = 0;
    {
        std::lock_guard lock(mutex_);
        seq = ++submitted_;
        queue_.emplace_back(seq, std::move(row));
    }
    wake_.notify_one();
    return seq;
}

qint64 CommitThread::submit(const ExchangeRecord& record) {
    return Queue(record);
}

qint64 CommitThread::submitResult(const MeterResultRow& row) {
    return Queue(row);
}

qint64 CommitThread::submitNumber(const QString& factory, const QString& meter, NumberState state) {
    return Queue(NumberChange{factory, meter, state});
}

void CommitThread::drain() {
    std::unique_lock lock(mutex_);
    // A failed open or a thread never started also ends the wait, since then queued rows will
    // never be written.
    idle_.wait(lock, [this] {
        return (opened_ && queue_.empty() && !busy_) || !openError_.isEmpty() ||
               !thread_.joinable();
    });
}

bool CommitThread::idle() {
    std::lock_guard lock(mutex_);
    return (opened_ && queue_.empty() && !busy_) || !openError_.isEmpty() || !thread_.joinable();
}

// Rows already taken into a batch are not counted here; they end normally and Run emits drained()
// after them.
void CommitThread::abandon() {
    bool drainedNow = false;
    {
        std::lock_guard lock(mutex_);
        failed_ += qint64(queue_.size());
        queue_.clear();
        drainedNow = !busy_;
    }
    // A batch under way says so itself once it has ended.
    if (drainedNow) emit drained();
}

QString CommitThread::lostReason(qint64 seq) {
    std::lock_guard lock(mutex_);
    return lost_.value(seq);
}

void CommitThread::serverLost(const QString& reason) {
    {
        std::lock_guard lock(mutex_);
        lostReason_ = reason;
        lostPending_ = true;
    }
    wake_.notify_one();
}

// Each call takes a new flush id and waits until Run's flushDone_ reaches it. The result is that
// of the last flush carried out, which may cover later requests too. Returns false when the
// records never opened.
bool CommitThread::flush() {
    drain();
    std::unique_lock lock(mutex_);
    if (!opened_) return false;
    const quint64 id = ++flushWanted_;
    wake_.notify_one();
    idle_.wait(lock, [this, id] { return flushDone_ >= id || !opened_; });
    return flushed_;
}

void CommitThread::Run(Location location, StoreOptions options) {
    // The store, its spool and the server's connection are opened, used and closed on this
    // thread.
    QString error;
    // The store is opened here, on the worker thread that will use it.
    std::unique_ptr<RecordStore> store = RecordStore::open(location, &error, options);
    std::unique_ptr<DurableRecords> durable;
    if (store) {
        durable = std::make_unique<DurableRecords>(*store);
        // Direct connections re-emit the durable layer's signals at once, on this thread.
        connect(durable.get(), &DurableRecords::serverAway, this, &CommitThread::serverAway,
                Qt::DirectConnection);
        connect(durable.get(), &DurableRecords::serverBack, this, &CommitThread::serverBack,
                Qt::DirectConnection);
    }
    if (!store && error.isEmpty()) error = QStringLiteral("cannot open");
    {
        std::lock_guard lock(mutex_);
        opened_ = store != nullptr;
        openError_ = store ? QString() : error;
        if (durable) {
            spoolPath_ = durable->spoolPath();
            sentAtStart_ = durable->sentAtStart();
            held_ = durable->held();
        }
    }
    emit opened(store ? QString() : error);
    idle_.notify_all();
    // On a failed open the thread ends here and queued rows are never written.
    if (!store) return;
    // The earlier run's spool found the server away as this one began.
    if (durable->away()) emit serverAway(durable->reason());
    for (;;) {
        // The rows queued meanwhile are committed together: one sync for all of them.
        std::vector<std::pair<qint64, RunRow>> batch;
        QString lostReason;
        bool lost = false;
        quint64 flushTo = 0;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] {
                return stopping_ || !queue_.empty() || lostPending_ || flushWanted_ != flushDone_;
            };
            // While the server is away, it is tried again when its time comes.
            const qint64 wait = durable->retryInMs();
            if (wait < 0)
                wake_.wait(lock, ready);
            else if (wait > 0)
                wake_.wait_for(lock, std::chrono::milliseconds(wait), ready);
            // A stop with rows still queued keeps looping until they are written.
            if (stopping_ && queue_.empty()) break;
            lost = std::exchange(lostPending_, false);
            lostReason = lostReason_;
            flushTo = flushWanted_;
            // At most kBatch rows per pass: 600 queued rows go as 256, 256 and then 88.
            for (; !queue_.empty() && batch.size() < std::size_t(kBatch); queue_.pop_front())
                batch.push_back(std::move(queue_.front()));
            // busy_ is set in the same lock that empties the queue, so drain() and idle() never
            // see an empty queue while rows are still being written.
            busy_ = !batch.empty();
        }
        if (lost) durable->serverLost(lostReason);
        if (durable->away() && durable->retryInMs() == 0) durable->retry();
        if (!batch.empty()) {
            QList<RunRow> rows;
            rows.reserve(qsizetype(batch.size()));
            for (const auto& item : batch) rows << item.second;
            // The loop below reads outcomes by batch index, one outcome per row and in the same
            // order.
            const QList<KeptRow> outcomes = durable->writeAll(rows);
            {
                std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    if (outcomes[qsizetype(i)].kept != Kept::Lost) continue;
                    ++failed_;
                    if (std::holds_alternative<ExchangeRecord>(batch[i].second)) ++failedExchanges_;
                    lost_.insert(batch[i].first, outcomes[qsizetype(i)].error);
                }
                // Batches are taken in sequence order, so every row up to the batch's last number
                // has now ended.
                done_ = batch.back().first;
                held_ = durable->held();
                keptLocally_ = durable->keptLocally();
            }
            // Signals are emitted after the lock is released, kept() before committed() for each
            // row.
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const KeptRow& k = outcomes[qsizetype(i)];
                const QString why = k.kept == Kept::Lost ? k.error : QString();
                emit kept(batch[i].first, int(k.kept), why);
                emit committed(batch[i].first, why);
            }
        }
        bool flushed = false;
        bool flushing = false;
        bool drainedNow = false;
        {
            std::lock_guard lock(mutex_);
            // A flush is taken up once the rows asked before it have ended.
            flushing = flushTo != flushDone_ && queue_.empty();
        }
        // A flush counts only when it succeeds and the spool holds nothing afterwards.
        if (flushing) flushed = durable->flush() && durable->held() == 0;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            held_ = durable->held();
            if (flushing) {
                // Taking the snapshot answers every flush request made up to it.
                flushDone_ = flushTo;
                flushed_ = flushed;
            }
            drainedNow = queue_.empty();
        }
        idle_.notify_all();
        if (drainedNow) emit drained();
    }
    // The durable layer holds a reference to the store, so it is destroyed first.
    durable.reset();
    store.reset();
}

}  // namespace qm::records
