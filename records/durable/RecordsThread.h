#pragma once
// A connection to the records on a thread of its own, for a face whose thread must never wait
// on them: a file another program holds locked, a counter row another station holds, a
// server that does not answer. Jobs run on that thread one after another in the order given;
// each one's value is handed back on the asker's thread as a queued call, and not at all
// once the asker is gone.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "records/Location.h"
#include "records/store/RecordStore.h"

namespace qm::records {

class MeterNumbers;
class MeterResults;

// What a job works with; `store` is null (and `error` says why) when the records could not
// be opened.
struct ThreadRecords {
    RecordStore* store = nullptr;
    MeterNumbers* numbers = nullptr;
    MeterResults* results = nullptr;
    QString error;
};

class RecordsThread {
  public:
    RecordsThread();
    // The job under way ends (an allocation's wait for a lock at once), then the connection
    // is closed on its thread.
    ~RecordsThread();

    // Opens the records on the thread; the jobs asked meanwhile wait for the open.
    void open(const Location& location, const StoreOptions& options = {});

    // Runs `job` on the thread, then `done` with its value on `asker`'s thread (unless the
    // asker is gone by then).
    template <typename R>
    void run(QObject* asker, std::function<R(ThreadRecords&)> job, std::function<void(R)> done) {
        Post([this, asker = QPointer<QObject>(asker), job = std::move(job),
              done = std::move(done)]() mutable {
            auto value = std::make_shared<R>(job(*records_));
            Reply([asker, done = std::move(done), value] {
                if (asker) done(std::move(*value));
            });
        });
    }

    // While set, an allocation or a reservation waiting for the numbers' lock ends at once
    // (nothing changed, no number used).
    void cancelWaits(bool on) { cancelled_ = on; }

  private:
    void Post(std::function<void()> job);
    void Reply(std::function<void()> reply);

    QThread thread_;
    QObject* worker_ = nullptr;  // lives on thread_: the jobs run in its events
    QObject replies_;            // lives on the owner's thread: the values come through it
    std::unique_ptr<ThreadRecords> records_;
    std::unique_ptr<RecordStore> store_;
    std::unique_ptr<MeterNumbers> numbers_;
    std::unique_ptr<MeterResults> results_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace qm::records
