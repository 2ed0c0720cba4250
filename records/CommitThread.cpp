#include "records/CommitThread.h"

#include <memory>

namespace qm::records {

namespace {

// At most this many rows in one transaction.
constexpr int kBatch = 256;

}  // namespace

CommitThread::CommitThread(QObject* parent) : QObject(parent) {}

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
    if (thread_.joinable()) return QStringLiteral("the records are open already");
    thread_ = std::thread([this, location, options] { Run(location, options); });
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return opened_ || !openError_.isEmpty(); });
    return openError_;
}

qint64 CommitThread::submit(const ExchangeRecord& record) {
    qint64 seq = 0;
    {
        std::lock_guard lock(mutex_);
        seq = ++submitted_;
        queue_.emplace_back(seq, record);
    }
    wake_.notify_one();
    return seq;
}

void CommitThread::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !opened_; });
}

void CommitThread::abandon() {
    std::lock_guard lock(mutex_);
    failed_ += qint64(queue_.size());
    queue_.clear();
}

void CommitThread::Run(Location location, StoreOptions options) {
    // The store is opened, used and closed on this thread.
    QString error;
    std::unique_ptr<RecordStore> store = RecordStore::open(location, &error, options);
    {
        std::lock_guard lock(mutex_);
        opened_ = store != nullptr;
        openError_ = store ? QString() : (error.isEmpty() ? QStringLiteral("cannot open") : error);
    }
    idle_.notify_all();
    if (!store) return;
    for (;;) {
        // The rows queued meanwhile are committed together: one sync for all of them.
        QList<ExchangeRecord> rows;
        qint64 first = 0;
        qint64 last = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            first = queue_.front().first;
            for (; !queue_.empty() && rows.size() < kBatch; queue_.pop_front()) {
                last = queue_.front().first;
                rows << std::move(queue_.front().second);
            }
            busy_ = true;
        }
        const QString why = store->writeAll(rows);
        {
            std::lock_guard lock(mutex_);
            if (!why.isEmpty()) failed_ += last - first + 1;
            done_ = last;
            busy_ = false;
        }
        for (qint64 seq = first; seq <= last; ++seq) emit committed(seq, why);
        idle_.notify_all();
    }
    store.reset();
}

}  // namespace qm::records
