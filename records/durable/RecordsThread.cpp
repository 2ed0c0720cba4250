/*
 * A records store and its MeterNumbers and MeterResults helpers run on a thread of their own.
 * Every job is posted as a queued call to a worker object living there, and replies are queued to
 * replies_. open() fills the shared ThreadRecords only when the store opens, and otherwise leaves
 * an error in it.
 */
#include "records/durable/RecordsThread.h"

#include <QMetaObject>

#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"

namespace qm::records {

RecordsThread::RecordsThread() : records_(std::make_unique<ThreadRecords>()) {
    records_->error = QStringLiteral("the records were not opened");
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    thread_.start();
}

RecordsThread::~RecordsThread() {
    // Set first so that a MeterNumbers wait already running sees it and ends before the closing
    // job is reached.
    cancelled_ = true;
    // Closed on the thread that used it, after the jobs already asked; then the thread ends.
    Post([this] {
        *records_ = ThreadRecords{};
        numbers_.reset();
        results_.reset();
        store_.reset();
        thread_.quit();
    });
    thread_.wait();
    delete worker_;
}

void RecordsThread::open(const Location& location, const StoreOptions& options) {
    Post([this, location, options] {
        QString error;
        store_ = RecordStore::open(location, &error, options);
        if (!store_) {
            records_->error = error.isEmpty() ? QStringLiteral("cannot open the records") : error;
            return;
        }
        numbers_ = std::make_unique<MeterNumbers>(*store_);
        // The wait ends early once the destructor sets cancelled_.
        numbers_->setWait(MeterNumbers::kDefaultWaitMs, [this] { return cancelled_.load(); });
        results_ = std::make_unique<MeterResults>(*store_);
        *records_ = ThreadRecords{store_.get(), numbers_.get(), results_.get(), {}};
    });
}

void RecordsThread::Post(std::function<void()> job) {
    QMetaObject::invokeMethod(worker_, std::move(job), Qt::QueuedConnection);
}

void RecordsThread::Reply(std::function<void()> reply) {
    QMetaObject::invokeMethod(&replies_, std::move(reply), Qt::QueuedConnection);
}

}  // namespace qm::records
