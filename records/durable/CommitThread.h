#pragma once
// A run's rows made durable on a thread of their own, in the order given, so that the link
// goes on with the next exchange while rows are committed: exchanges, numbers' states and
// meters' results, to an SQLite file or to a PostgreSQL server (through its local spool while
// the server is away; the server is tried again from this thread). Each row gets a sequence
// number; committed() tells (on the owner's thread) when it is durable, so that a face shows
// an exchange only once its row is: what is printed is recorded, and the order holds.
#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "records/ExchangeRecord.h"
#include "records/Location.h"
#include "records/durable/DurableRecords.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"

namespace qm::records {

class CommitThread : public QObject {
    Q_OBJECT

  public:
    explicit CommitThread(QObject* parent = nullptr);
    ~CommitThread() override;  // drain(), then the thread ends

    // Starts the thread and opens the records there; waits for the open (and for the rows an
    // earlier run left in the local spool, sent when the server answers). "" or why not.
    QString open(const Location& location, const StoreOptions& options = {});
    // open() in two halves, so that the caller does other work (opens its port) while the
    // records open: start() starts the thread and returns at once ("" or why not);
    // waitOpened() waits for the open as open() does. No row is submitted before it returns.
    // Rows may be submitted while the open is under way: they are committed once it is done
    // (opened() says how it went), or stay unwritten when it failed.
    QString start(const Location& location, const StoreOptions& options = {});
    QString waitOpened();

    // Queues the row; returns its sequence number (1, 2, ...).
    qint64 submit(const ExchangeRecord& record);
    qint64 submitResult(const MeterResultRow& row);
    // A number becomes written or released (from allocated).
    qint64 submitNumber(const QString& factory, const QString& meter, NumberState state);
    // Waits for the open, then until every row submitted has been committed or has failed.
    void drain();
    // Whether every row submitted has ended (what drain() waits for), without waiting.
    bool idle();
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
    // Of the failed rows, the exchanges that could not be written (not those given up).
    qint64 failedExchanges() const { return failedExchanges_.load(); }
    // Why row `seq` could not be written; "" when it was (or has not ended yet).
    QString lostReason(qint64 seq);

    // Another user of the records found the server away (an allocation): rows go to the
    // local spool and the server is tried again until it answers (serverBack).
    void serverLost(const QString& reason);
    // Waits for the rows, then tries the server now and sends the spool's rows. True when
    // nothing is held locally.
    bool flush();
    // The local spool of a PostgreSQL server ("" for a file), the rows it holds now, and
    // those kept there since the open.
    QString spoolPath() const { return spoolPath_; }
    int held() const { return held_.load(); }
    qint64 keptLocally() const { return keptLocally_.load(); }
    // Rows an earlier run kept locally that were sent at the open.
    int sentAtStart() const { return sentAtStart_; }

  signals:
    // The open has ended: "" (rows are committed from now on) or why not. Emitted on the
    // thread, before any committed().
    void opened(const QString& error);
    // Row `seq` is committed ("") or could not be written (why). Emitted on the thread.
    void committed(qint64 seq, const QString& error);
    // Where row `seq` went (a value of Kept); emitted on the thread just before committed().
    void kept(qint64 seq, int kept, const QString& error);
    // The server stopped answering; rows are kept locally from now on. Emitted on the thread.
    void serverAway(const QString& reason);
    // It answers again and the spool has been sent (`sent` rows). Emitted on the thread.
    void serverBack(int sent);
    // Every row handed over has ended (idle() holds): emitted on the thread, or by abandon().
    void drained();

  private:
    qint64 Queue(RunRow row);
    void Run(Location location, StoreOptions options);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<qint64, RunRow>> queue_;
    qint64 submitted_ = 0;
    std::atomic<qint64> done_{0};
    std::atomic<qint64> failed_{0};
    std::atomic<qint64> failedExchanges_{0};
    std::atomic<qint64> keptLocally_{0};
    std::atomic<int> held_{0};
    QHash<qint64, QString> lost_;  // why rows were lost, by sequence number
    QString spoolPath_;
    int sentAtStart_ = 0;
    QString lostReason_;  // serverLost() not yet taken up
    bool lostPending_ = false;
    quint64 flushWanted_ = 0;
    quint64 flushDone_ = 0;
    bool flushed_ = false;
    bool stopping_ = false;
    bool busy_ = false;  // a batch is being written
    bool opened_ = false;
    QString openError_;
};

}  // namespace qm::records
