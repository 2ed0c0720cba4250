#pragma once
// A production run as one state machine: waiting for a meter on the line, its number
// (allocated in the records or scanned from its nameplate), each step, the read-back,
// PASS/FAIL, and waiting for the meter to be taken away. It is driven by the link's signals
// and the records, and hands out what happens as values; quillmere-cli produce and the
// station window are its faces. It never waits in a loop of its own: every exchange goes out
// through the link, and the run goes on when the link says how it ended.
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/Reply.h"
#include "records/Location.h"
#include "records/production/NumberState.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"
#include "station/Steps.h"

namespace qm::records {
class CommitThread;
class MeterNumbers;
class MeterResults;
class RecordsThread;
struct Allocation;
}  // namespace qm::records

namespace qm::station {

inline constexpr char kDefaultFactory[] = "786710";

enum class NumberSource { Allocate, Scan };

struct RunSettings {
    QString factory = QString::fromLatin1(kDefaultFactory);
    std::vector<Step> steps;
    std::optional<qint64> count;  // the run ends after this many meters
    int replyTimeoutMs = MeterLink::kReplyTimeoutMs;
    LineSettings line;  // its rate sets how long a presence poll waits
    NumberSource numbers = NumberSource::Allocate;
    bool rework = false;  // a scanned number already produced is written again
    // Allocated numbers: the run's range starts here (reserved for it); without it they go
    // on after the highest produced.
    std::optional<qint64> first;
    records::Location records;  // where the numbers, results and exchange rows are kept
};

enum class Phase {
    Idle,               // not started
    WaitingForMeter,    // the line is asked whether a meter is there
    WaitingForNumber,   // a meter is there; its scanned number has not come yet
    Running,            // a step of the current meter
    Verifying,          // reading back what the steps wrote
    WaitingForRemoval,  // the meter's result is out; it has not been taken away yet
    Ended,
};

// A meter was found on the line and has its number.
struct MeterStart {
    QString factory;  // the number it is given
    QString meter;
    MeterAddress placed;  // the address it answered with
    bool scanned = false;
    bool rework = false;
    QStringList steps;  // the names of the steps it will go through, read-back included
};

struct StepStart {
    int index = 0;  // in MeterStart::steps
    QString name;
};

struct StepEnd {
    int index = 0;
    QString name;
    QString factory;
    QString meter;
    QString failure;  // empty: the step passed
    QString detail;   // a step that could not be sent: why (for the operator's eyes)
    qint64 ms = 0;
};

struct MeterResult {
    QDateTime time;  // when the result was known, UTC
    QString factory;
    QString meter;
    bool pass = false;
    QString failedStep;  // FAIL: the step, "scan" for a refused number
    QString reason;
    qint64 ms = 0;         // from the meter found to its result
    bool written = false;  // the meter carries its number
    bool scanned = false;
    bool rework = false;
    // Some of its rows wait in the local spool for the records server (they are durable).
    bool local = false;
};

struct Counters {
    int passed = 0;
    int failed = 0;
    // The first and last numbers used this run (written, or sent without a decoded reply:
    // the meter may carry it); empty when none.
    QString first;
    QString last;
};

enum class EndReason {
    CountReached,        // the meters asked for are done
    Stopped,             // stop(): the exchange under way came to its end first
    PortLost,            // detail: the system's reason
    PortClosed,          // a command found the port closed
    WriteFailed,         // detail: the system's reason; the link has closed the port
    NumbersUnavailable,  // detail: the records' error (no password in it)
    NumbersEnded,        // scanned numbers: their input ended
};

struct RunEnd {
    EndReason reason = EndReason::CountReached;
    QString detail;
};

class Station : public QObject {
    Q_OBJECT

  public:
    // Works on `link` (open before start()) and allocates or checks numbers in `numbers`;
    // both must outlive the station. Listen to the link for the records before the station
    // is made, so that a row is written before the station goes on.
    Station(MeterLink& link, records::MeterNumbers& numbers, const RunSettings& settings,
            QObject* parent = nullptr);
    ~Station() override;

    // Each meter's result is also written to `results` (null: not kept).
    void keepResults(records::MeterResults* results) { results_ = results; }
    // The exchanges' rows are committed on `commits` (null: as they are made) while the link
    // goes on: a meter's result waits until all its rows are durable, and it passes only if
    // none of them failed.
    // Number states and results go the same way (after the meter's exchanges), and while a
    // records server is away the writer keeps rows locally and says when it answers again.
    void keepCommits(records::CommitThread* commits);
    // For a face whose thread must never wait on the records (a window): numbers are
    // allocated on `records` (a connection on a thread of its own) and come back as events,
    // and a meter's rows are awaited from the event loop rather than by blocking. A stop
    // meanwhile takes effect once the allocation (whose wait for a lock it cuts short) or
    // the rows have ended. Null: everything at once on the station's thread.
    void keepOffThread(records::RecordsThread* records) { offThread_ = records; }

    // Starts asking the line for a meter. "" or why the run cannot start.
    QString start();
    // Ends the run: an exchange under way comes to its end first (the meter is not left half
    // told); a meter in the middle of its steps fails with "interrupted".
    void stop();

    // A scanned number (14 digits: factory and meter) for the next meter. "" when taken, or
    // why the text is no number (nothing else happens then).
    QString scanNumber(const QString& text);
    // Scanned numbers: no more will come. The run ends now, or after the meter in progress
    // (or the one whose number was scanned last).
    void numbersEnded();

    Phase phase() const { return phase_; }
    const RunSettings& settings() const { return settings_; }
    const Counters& counters() const { return counters_; }
    QString runId() const { return runId_; }
    QString stationName() const { return stationName_; }
    // How long a presence poll waits for its answer at the line's rate.
    int presencePollMs() const { return pollMs_; }

    // The names of a meter's steps with these settings, read-back included.
    static QStringList PlannedSteps(const RunSettings& settings);

  signals:
    void phaseChanged(qm::station::Phase phase);
    void meterStarted(const qm::station::MeterStart& meter);
    void stepStarted(const qm::station::StepStart& step);
    void stepEnded(const qm::station::StepEnd& step);
    void meterEnded(const qm::station::MeterResult& result);
    void countersChanged(const qm::station::Counters& counters);
    // Scanned numbers: a meter is there and waits for its number.
    void numberWanted();
    // Allocated numbers: a meter is there and its number is being allocated (another
    // station's lock on the numbers may hold it up to the wait's bound).
    void allocating();
    // Something the operator should know that does not stop the run (a number that could
    // not be marked in the records).
    void notice(const QString& text);
    // The run will send nothing more; the current meter's last values follow, then finished.
    void ending(const qm::station::RunEnd& end);
    void finished(const qm::station::RunEnd& end);

  private:
    enum class Result { Ok, Timeout, NotSent, PortFailure, Interrupted };
    struct ExchangeEnd {
        Result result = Result::Ok;
        std::optional<Reply> reply;
        RechargeCheck check;
        QString detail;
        bool wentOut = true;  // the frame was written (wholly or in part)
    };
    enum class Verify { Address, Data };

    void SetPhase(Phase phase);
    // A conclusion is on its way (an exchange's, a records call's, the rows'): an end asked
    // meanwhile takes effect there.
    bool Busy() const;
    // Scanned numbers: their input has ended and none waits.
    bool InputEnded() const;
    void Ask(Command command, CommandInputs inputs, int timeoutMs);
    void Conclude(ExchangeEnd end);
    void OnExchangeEnd(const ExchangeEnd& end);
    void OnDecoded(const Reply& reply, bool answered);
    void OnTimedOut();
    void OnPortLost(const QString& reason);

    void Poll();
    void PollLater(int ms);
    void OnPresence(const ExchangeEnd& end);
    void OnRemoval(const ExchangeEnd& end);
    void MeterFound(const MeterAddress& placed);
    void OnAllocated(const records::Allocation& allocation);
    // Runs `next` once every row handed to the commits has ended.
    void AfterRows(std::function<void()> next);
    void OnRowsDrained();
    void MeterRowsEnded();
    void MeterResultEnded(MeterResult result, const QString& unrecorded);
    void WaitForServer(const QString& reason);
    void OnServerBack();
    QString ChangeNumber(records::NumberState state, const QString& lossText);
    // Whether a records server that stops answering is waited for (its rows kept locally).
    bool ServerWaited() const;
    void TakeScanned();
    void BeginMeter(const QString& factory, const QString& meter, bool scanned, bool rework);
    void RunStep();
    void OnStep(const ExchangeEnd& end);
    void StartVerify(Verify what);
    void OnVerify(const ExchangeEnd& end);
    void EndStep(const QString& name, const QString& failure, const QString& detail = {});
    void EndMeter();
    void EndRun(EndReason reason, const QString& detail = {});
    void Finish();
    QString Failure(Command command, const ExchangeEnd& end) const;
    CommandInputs Addressed(bool numbered) const;

    MeterLink& link_;
    records::MeterNumbers& numbers_;
    records::MeterResults* results_ = nullptr;
    records::CommitThread* commits_ = nullptr;
    records::RecordsThread* offThread_ = nullptr;
    bool allocating_ = false;          // a number is being allocated off the thread
    std::function<void()> afterRows_;  // waits for the commits' rows to end
    qint64 failedBefore_ = 0;          // the commits' failed rows when the current meter began
    qint64 spooledBefore_ = 0;         // and those kept in the local spool
    // The current meter's number changes handed to the commits, and what a loss would say.
    std::vector<std::pair<qint64, QString>> numberRows_;
    bool waitingForServer_ = false;
    RunSettings settings_;
    QString runId_;
    QString stationName_;
    int pollMs_ = 0;

    Phase phase_ = Phase::Idle;
    Counters counters_;
    qint64 done_ = 0;  // meters with a result
    std::optional<RunEnd> ending_;
    bool stopRequested_ = false;

    // The exchange under way.
    bool inFlight_ = false;  // sent or about to conclude
    bool awaiting_ = false;  // the link waits for its reply
    quint64 exchange_ = 0;   // counts exchanges, so that a late conclusion is not taken
    CommandInputs inputs_;   // as prepared for the frame (the recharge check reads them)
    QElapsedTimer stepClock_;
    QTimer pause_;

    // Presence.
    int silent_ = 0;                     // read-address unanswered in a row
    std::optional<MeterAddress> known_;  // what the meter on the line answers with, if sure
    std::optional<MeterAddress> placed_;
    std::optional<QString> scanned_;  // the next meter's number, 14 digits
    bool scanEnded_ = false;

    // The current meter.
    QString factory_;
    QString meter_;
    bool scanned_meter_ = false;
    bool rework_ = false;
    std::optional<records::NumberState> previousState_;  // a scanned number's, before
    QElapsedTimer meterClock_;
    QStringList plan_;
    int stepIndex_ = 0;
    Verify verify_ = Verify::Address;
    bool sent_ = false;     // write-address went out
    bool written_ = false;  // its reply was decoded
    std::optional<std::uint32_t> usage_;
    std::optional<ValveChoice> valve_;
    std::optional<MeterAddress> readBack_;
    QString failedStep_;
    QString reason_;
};

// "786710 00004567" from the 14 digits, or "" when the text is not 14 digits.
QString ScannedNumberText(const QString& text);

}  // namespace qm::station

Q_DECLARE_METATYPE(qm::station::MeterStart)
Q_DECLARE_METATYPE(qm::station::StepStart)
Q_DECLARE_METATYPE(qm::station::StepEnd)
Q_DECLARE_METATYPE(qm::station::MeterResult)
Q_DECLARE_METATYPE(qm::station::Counters)
Q_DECLARE_METATYPE(qm::station::RunEnd)
