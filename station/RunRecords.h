#pragma once
// The records a run of quillmere-cli keeps: one row per exchange, written and committed as the
// exchange ends, before its lines are shown. A store that cannot be opened or written does not
// stop the run: one message says that records are not being kept, and the rows lost are
// counted and reported at the end. While a records server does not answer, rows are kept in
// the local spool (one line says so, another when it answers again); a run that ends sends
// the spool first, or says how many rows it still holds.
#include <QString>
#include <functional>
#include <memory>

#include "records/Location.h"
#include "records/durable/CommitThread.h"
#include "records/exchange/ExchangeRecorder.h"
#include "records/store/RecordStore.h"
#include "serial/LineSettings.h"

namespace qm {
class MeterLink;
}

namespace qm::station {

class RunRecords {
  public:
    // Every message for the operator goes to `say`, in the order it happens.
    using Say = std::function<void(const QString& text)>;
    explicit RunRecords(Say say) : say_(std::move(say)) {}
    ~RunRecords();

    // Opens the store at `location`; Off keeps none. Returns the error ("" when open or off);
    // the caller decides whether the run goes on without records.
    QString Open(const records::Location& location);
    // Opened while the run goes on: Begin() starts opening the records on the writer's
    // thread (rows committed aside without a store here; otherwise it opens them as Open()
    // does). Rows are handed over meanwhile and committed once the open is done; what the run
    // shows waits for it. When the open ends (told on this thread as the run waits for its
    // exchanges, or at Ready(), which waits for it), "records are not being kept: <reason>"
    // is said first if it failed, then the lines that waited are shown.
    void Begin(const records::Location& location);
    void Ready();
    // Rows (an SQLite file's, or a PostgreSQL server's with its local spool) are committed on
    // a thread of their own while the link goes on; `hold(seq)` is called as an exchange's
    // row `seq` is handed over (what is shown from then on waits for it) and `durable(seq)`
    // once rows up to it have ended. With `withStore` the store is opened as well, on this
    // thread, for the meter numbers' allocation. Call before Open().
    void CommitAside(std::function<void(qint64)> hold, std::function<void(qint64)> durable,
                     bool withStore = false);
    // Waits for every row handed over and shows what waited for them.
    void Settle();
    // A stopped run: the rows not yet being committed are given up (their lines not shown).
    void Abandon();

    // Becomes the journal of `link`, which tells it of each event before showing it, so that
    // a row is committed before the exchange's lines are shown. Does nothing when the
    // records are off.
    void Attach(MeterLink& link);
    void SetLine(const LineSettings& settings);

    // Says once "records are not being kept: <reason>"; rows from now on are counted.
    void Unavailable(const QString& reason);

    // Prints "N exchange records were not written" when some were lost.
    void Finish();

    records::RecordStore* store() const { return store_.get(); }
    // The thread the run's rows are committed on; null when the records are off or could
    // not be opened.
    records::CommitThread* commits() const { return commit_.get(); }
    qint64 lost() const { return lost_ + (commit_ ? commit_->failedExchanges() : 0); }

  private:
    void Write(const records::ExchangeRecord& row);
    QString StartAside(const records::Location& location);
    QString FinishAside();
    void Opened(const QString& why);
    void Tell(const QString& text);
    void SayAway(const QString& reason, const QString& spoolPath);
    void SayBack(int sent);
    void SaySentAtStart(int sent);
    void SayHeld(int held, const QString& spoolPath);

    Say say_;
    bool keep_ = false;
    std::unique_ptr<records::RecordStore> store_;
    std::unique_ptr<records::CommitThread> commit_;
    std::unique_ptr<records::CommitThread>
        failedOpen_;  // ended in its own notice: kept till the end
    std::function<void(qint64)> hold_;
    std::function<void(qint64)> shown_;
    bool withStore_ = false;
    bool opening_ = false;  // Begin() started an open whose end has not been told
    QString openError_;     // from Begin(), not yet said
    std::unique_ptr<records::ExchangeRecorder> recorder_;
    bool told_ = false;
    int lost_ = 0;
};

// The records' place from --records, --no-records and QUILLMERE_RECORDS.
records::Location RecordsLocation(const QString& option, bool noRecords);

}  // namespace qm::station
