#pragma once
// Exchange rows committed on a thread of their own, in the order given, so that the link goes
// on with the next exchange while a row is synced to disk. Each row gets a sequence number;
// committed() tells (on the owner's thread) when it is durable, so that a face shows an
// exchange only once its row is: what is printed is recorded, and the order holds.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "records/ExchangeRecord.h"
#include "records/Location.h"
#include "records/RecordStore.h"

namespace qm::records {

class CommitThread : public QObject {
    Q_OBJECT

  public:
    explicit CommitThread(QObject* parent = nullptr);
    ~CommitThread() override;  // drain(), then the thread ends

    // Starts the thread and opens the records there; waits for the open. "" or why not.
    QString open(const Location& location, const StoreOptions& options = {});

    // Queues the row; returns its sequence number (1, 2, ...).
    qint64 submit(const ExchangeRecord& record);
    // Waits until every row submitted has been committed or has failed.
    void drain();
    // The rows not yet taken up are given up (counted as failed; never committed): a run that
    // is stopped does not wait for a records file another program holds locked.
    void abandon();
    // The highest sequence number whose row (and every one before) has ended.
    qint64 done() const { return done_.load(); }
    // Rows handed over so far, and those of them that could not be written.
    qint64 submitted() {
        std::lock_guard lock(mutex_);
        return submitted_;
    }
    qint64 failed() const { return failed_.load(); }

  signals:
    // Row `seq` is committed ("") or could not be written (why). Emitted on the thread.
    void committed(qint64 seq, const QString& error);

  private:
    void Run(Location location, StoreOptions options);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<qint64, ExchangeRecord>> queue_;
    qint64 submitted_ = 0;
    std::atomic<qint64> done_{0};
    std::atomic<qint64> failed_{0};
    bool stopping_ = false;
    bool busy_ = false;  // a batch is being written
    bool opened_ = false;
    QString openError_;
};

}  // namespace qm::records
