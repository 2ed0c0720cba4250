#pragma once
// The rows of a run made durable: written to the records (an SQLite file, or a PostgreSQL
// server shared by the stations), or, while a server cannot be reached, kept in a local spool
// and sent to it, in the order they were made and each once, as soon as it answers again.
//
// The spool is an SQLite records file of its own beside the operator's records
// (~/.local/share/quillmere/spool-<server>.sqlite3), one per server; every row carries a key
// made with it, which the server stores once however often the row is sent.
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <variant>

#include "records/ExchangeRecord.h"
#include "records/production/MeterResults.h"
#include "records/production/NumberState.h"
#include "records/store/RecordStore.h"

namespace qm::records {

// Where a row went.
enum class Kept {
    Server,  // in the records (the file, or committed on the server)
    Local,   // in the local spool, on its way to the server
    Lost,    // neither: `error` says why
};

struct KeptRow {
    Kept kept = Kept::Server;
    QString error;
};

// A number becoming written or released (from allocated).
struct NumberChange {
    QString factory;
    QString meter;
    NumberState state = NumberState::Written;
};

// One row of a run, whichever table it goes to.
using RunRow = std::variant<ExchangeRecord, MeterResultRow, NumberChange>;

// The spool file for the server at `location` (PostgreSQL); "" for any other place.
QString SpoolPath(const Location& location);

// What a spool holds, counted without opening it for writing; zeros when there is none.
struct SpoolCount {
    int exchanges = 0;
    int results = 0;
    int numbers = 0;
    int total() const { return exchanges + results + numbers; }
};
SpoolCount CountSpool(const QString& path, QString* error = nullptr);

// A number's state waiting in a spool for the server (written or released).
struct SpooledNumber {
    QString factory;
    QString meter;
    NumberState state = NumberState::Written;
};
// The number states a spool holds, in the order they changed, read without opening it for
// writing; none when there is no spool.
QList<SpooledNumber> SpooledNumbers(const QString& path, QString* error = nullptr);

class DurableRecords : public QObject {
    Q_OBJECT

  public:
    // Writes through `store` (open; it must outlive this object). A spool left by an earlier
    // run for the same server is sent first when the server answers.
    explicit DurableRecords(RecordStore& store, QObject* parent = nullptr);
    ~DurableRecords() override;

    // The rows in order, in one transaction (one sync) where they can all go to one place;
    // else each where it can. One outcome per row.
    QList<KeptRow> writeAll(const QList<RunRow>& rows);

    // The server went away for another user of the store (an allocation that found no
    // server): rows go to the spool and the server is tried again with a growing interval.
    void serverLost(const QString& reason);

    // Tries the server now (connecting again if it was away) and sends the spool's rows.
    // True when the server answers and nothing is held locally.
    bool flush();

    // An absent server is tried again by the caller: how long until it should be (-1: it is
    // not away), and the try itself.
    qint64 retryInMs() const { return away_ ? nextTry_.remainingTime() : -1; }
    void retry() { Retry(); }

    bool away() const { return away_; }
    QString reason() const { return reason_; }
    // Rows held in the spool now.
    int held() const { return held_; }
    QString spoolPath() const { return spoolPath_; }
    // Counts since this object was made: rows kept in the spool, and rows lost.
    qint64 keptLocally() const { return keptLocally_; }
    // Rows an earlier run kept locally that were sent when this object was made.
    int sentAtStart() const { return sentAtStart_; }

    // The longest wait between two tries of an absent server.
    static constexpr int kFirstRetryMs = 500;
    static constexpr int kLongestRetryMs = 8000;

  signals:
    // The server stopped answering; rows are kept locally from now on.
    void serverAway(const QString& reason);
    // It answers again and the spool has been sent (`sent` rows).
    void serverBack(int sent);

  private:
    bool spooling() const { return !spoolPath_.isEmpty(); }
    // Runs `toServer` unless the server is away or rows wait before it; else, or when the
    // server stopped answering, `toSpool`.
    template <typename ToServer, typename ToSpool>
    KeptRow Keep(ToServer toServer, ToSpool toSpool);
    // One row with its key (exchanges and results are stored once by it).
    KeptRow Put(const RunRow& row, const QString& key);
    QString ServerWrite(const RunRow& row, const QString& key);
    QString SpoolWrite(const RunRow& row, const QString& key);
    void StartRetry();
    QString OpenSpool();
    void GoAway(const QString& reason);
    void Retry();
    // Sends what the spool holds; "" or why it stopped.
    QString Send(int* sent);

    RecordStore& store_;
    QString spoolPath_;
    std::unique_ptr<RecordStore> spool_;
    bool away_ = false;
    QString reason_;
    int held_ = 0;
    qint64 keptLocally_ = 0;
    QDeadlineTimer nextTry_;
    int retryMs_ = kFirstRetryMs;
    int sentAtStart_ = 0;
};

}  // namespace qm::records
