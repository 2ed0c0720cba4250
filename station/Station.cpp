#include "station/Station.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

#include "os/Clock.h"
#include "protocol/Commands.h"
#include "records/ExchangeRecord.h"
#include "records/Location.h"
#include "records/durable/CommitThread.h"
#include "records/durable/RecordsThread.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"

namespace qm::station {

namespace {

// Between the end of a presence poll's reply on the wire and the poll's end: the meter's
// turnaround and the computer's own delays. A reply later than that still counts for the
// next poll (the same question).
constexpr int kTurnaroundMs = 100;
// While a meter with its result is still on the line, it is asked this often whether it is
// still there; two unanswered polls in a row mean it was taken away.
constexpr int kPresentPauseMs = 500;
constexpr int kSilentPolls = 2;
// The read-address reply carries the seven address bytes beyond the command's frame.
constexpr int kAddressBytes = 7;

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Bits a character takes on the line: start, data, parity, stop.
int BitsPerCharacter(const LineSettings& line) {
    const int parity = line.parity == QSerialPort::NoParity ? 0 : 1;
    const int stop = line.stopBits == QSerialPort::OneStop ? 1 : 2;
    return 1 + int(line.dataBits) + parity + stop;
}

// A presence poll's question and answer on the wire, plus the turnaround; never beyond the
// run's reply timeout.
int PresencePollMs(const RunSettings& s) {
    const BuiltFrame frame = BuildFrame(Command::ReadAddress, CommandInputs::Initial(), {});
    const qint64 bytes = 2 * qint64(frame.count) + kAddressBytes;
    const qint64 baud = std::max<qint64>(s.line.baudRate, 1);
    const qint64 wireMs = (bytes * BitsPerCharacter(s.line) * 1000 + baud - 1) / baud;
    return int(std::min<qint64>(s.replyTimeoutMs, wireMs + kTurnaroundMs));
}

bool SameAddress(const MeterAddress& a, const MeterAddress& b) {
    return a.factory == b.factory && a.meter == b.meter;
}

}  // namespace

QString ScannedNumberText(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{14}$"));
    const QString t = text.trimmed();
    if (!digits.match(t).hasMatch()) return {};
    return t.left(6) + u' ' + t.mid(6);
}

QStringList Station::PlannedSteps(const RunSettings& settings) {
    QStringList names;
    bool readData = false;
    for (const Step& step : settings.steps) {
        names << step.name;
        readData = readData || step.command == Command::BaseReading ||
                   step.command == Command::Clear || step.command == Command::Valve;
    }
    names << QStringLiteral("verify read-address");
    if (readData) names << QStringLiteral("verify read-data");
    return names;
}

Station::Station(MeterLink& link, records::MeterNumbers& numbers, const RunSettings& settings,
                 QObject* parent)
    : QObject(parent), link_(link), numbers_(numbers), settings_(settings) {
    qRegisterMetaType<MeterStart>();
    qRegisterMetaType<StepStart>();
    qRegisterMetaType<StepEnd>();
    qRegisterMetaType<MeterResult>();
    qRegisterMetaType<Counters>();
    qRegisterMetaType<RunEnd>();
    runId_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    stationName_ = records::StationName();
    pollMs_ = PresencePollMs(settings_);
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, &Station::Poll);
    connect(&link_, &MeterLink::frameDecoded, this, &Station::OnDecoded);
    connect(&link_, &MeterLink::timedOut, this, &Station::OnTimedOut);
    connect(&link_, &MeterLink::portLost, this, &Station::OnPortLost);
}

Station::~Station() = default;

void Station::keepCommits(records::CommitThread* commits) {
    if (commits_) disconnect(commits_, nullptr, this, nullptr);
    commits_ = commits;
    if (!commits_) return;
    connect(commits_, &records::CommitThread::serverBack, this, &Station::OnServerBack);
    // Queued also when abandon() says it on this thread: the run goes on from the event loop.
    connect(commits_, &records::CommitThread::drained, this, &Station::OnRowsDrained,
            Qt::QueuedConnection);
}

bool Station::ServerWaited() const {
    return commits_ && !commits_->spoolPath().isEmpty();
}

QString Station::start() {
    if (phase_ != Phase::Idle) return QStringLiteral("the run has already started");
    if (offThread_) offThread_->cancelWaits(false);
    if (!link_.isOpen()) return QStringLiteral("the port is not open");
    if (settings_.steps.empty()) return QStringLiteral("the run has no steps");
    SetPhase(Phase::WaitingForMeter);
    Poll();
    return {};
}

void Station::stop() {
    if (phase_ == Phase::Idle || phase_ == Phase::Ended || stopRequested_) return;
    stopRequested_ = true;
    // The exchange under way ends first; its end sees the stop. So do an allocation (its wait
    // for a lock cut short) and the wait for a meter's rows.
    if (allocating_ && offThread_) offThread_->cancelWaits(true);
    if (Busy()) return;
    pause_.stop();
    EndRun(EndReason::Stopped);
    Finish();
}

QString Station::scanNumber(const QString& text) {
    const QString number = ScannedNumberText(text);
    if (number.isEmpty())
        return QStringLiteral("'%1' is not a meter number of 14 digits").arg(text.trimmed());
    scanned_ = number.left(6) + number.mid(7);
    if (phase_ == Phase::WaitingForNumber) TakeScanned();
    return {};
}

void Station::numbersEnded() {
    scanEnded_ = true;
    if (scanned_ || phase_ == Phase::Idle || phase_ == Phase::Ended) return;
    // The meter in progress comes to its result first, and an exchange under way to its
    // conclusion: each sees that the input has ended.
    if (phase_ == Phase::Running || phase_ == Phase::Verifying) return;
    if (Busy()) return;
    EndRun(EndReason::NumbersEnded);
    pause_.stop();
    Finish();
}

bool Station::Busy() const {
    return inFlight_ || allocating_ || bool(afterRows_);
}

bool Station::InputEnded() const {
    return settings_.numbers == NumberSource::Scan && scanEnded_ && !scanned_;
}

void Station::SetPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    emit phaseChanged(phase);
}

// ---- exchanges ----

void Station::Ask(Command command, CommandInputs inputs, int timeoutMs) {
    inFlight_ = true;
    const quint64 id = ++exchange_;
    stepClock_.start();
    if (ending_) {
        Conclude({ending_->reason == EndReason::Stopped ? Result::Interrupted : Result::PortFailure,
                  {},
                  {},
                  {},
                  false});
        return;
    }
    const BuiltFrame frame = *PrepareAndBuild(command, inputs, LocalTimeNow);
    if (!frame.error.empty()) {
        Conclude({Result::NotSent, {}, {}, Text(frame.error), false});
        return;
    }
    inputs_ = inputs;
    link_.setReplyTimeoutMs(timeoutMs);
    switch (link_.send(frame)) {
        case MeterLink::SendResult::Sent:
            // The port may have been lost while writing; then the conclusion is on its way.
            if (id == exchange_ && inFlight_ && link_.isOpen()) awaiting_ = true;
            return;
        case MeterLink::SendResult::PortClosed:
            EndRun(EndReason::PortClosed);
            Conclude({Result::PortFailure, {}, {}, {}, false});
            return;
        case MeterLink::SendResult::NothingToSend:
            Conclude(
                {Result::PortFailure, {}, {}, QStringLiteral("the command has no bytes"), false});
            return;
        case MeterLink::SendResult::WriteFailed:
            // Part of it may have reached the meter.
            EndRun(EndReason::WriteFailed, link_.errorText());
            break;
    }
    Conclude({Result::PortFailure, {}, {}, {}});
}

// The run goes on from the event loop: the rest of the read that brought a reply is
// assembled first, and the link is not entered again from its own signal.
void Station::Conclude(ExchangeEnd end) {
    awaiting_ = false;
    const quint64 id = exchange_;
    QMetaObject::invokeMethod(
        this,
        [this, id, end = std::move(end)] {
            if (id != exchange_ || !inFlight_) return;
            inFlight_ = false;
            OnExchangeEnd(end);
        },
        Qt::QueuedConnection);
}

void Station::OnDecoded(const Reply& reply, bool answered) {
    // Only the reply of the command sent ends its exchange; a late reply to an earlier
    // command leaves it waiting for its own or its timeout.
    if (!awaiting_ || !answered) return;
    ExchangeEnd end{Result::Ok, reply, {}, {}};
    if (reply.recharge)
        end.check = CheckRecharge(*reply.recharge, inputs_[Input::PurchaseCount],
                                  inputs_[Input::PurchaseAmount]);
    Conclude(std::move(end));
}

void Station::OnTimedOut() {
    if (!awaiting_) return;
    Conclude({Result::Timeout, {}, {}, {}});
}

void Station::OnPortLost(const QString& reason) {
    if (phase_ == Phase::Idle || phase_ == Phase::Ended) return;
    EndRun(EndReason::PortLost, reason);
    if (awaiting_) return Conclude({Result::PortFailure, {}, {}, {}});
    // Its conclusion (an exchange's, an allocation's, the rows') is on its way and sees the end.
    if (Busy()) return;
    pause_.stop();
    Finish();
}

void Station::OnExchangeEnd(const ExchangeEnd& end) {
    if (stopRequested_) EndRun(EndReason::Stopped);
    // Between meters, scanned numbers whose input has ended end the run.
    const bool betweenMeters = phase_ != Phase::Running && phase_ != Phase::Verifying;
    if (betweenMeters && InputEnded()) EndRun(EndReason::NumbersEnded);
    switch (phase_) {
        case Phase::WaitingForMeter:
            return OnPresence(end);
        case Phase::WaitingForRemoval:
            return OnRemoval(end);
        case Phase::Running:
            return OnStep(end);
        case Phase::Verifying:
            return OnVerify(end);
        default:
            return;
    }
}

// Why a step failed, or "".
QString Station::Failure(Command command, const ExchangeEnd& end) const {
    switch (end.result) {
        case Result::Ok:
            break;
        case Result::Timeout:
            return QStringLiteral("no reply (timeout)");
        case Result::Interrupted:
            return QStringLiteral("interrupted");
        case Result::NotSent:
            return QStringLiteral("not sent (bad input)");
        case Result::PortFailure:
            return QStringLiteral("port failure");
    }
    if (command == Command::Recharge && !end.check.verified)
        return end.check.error.empty() ? QStringLiteral("the meter's purchase does not match")
                                       : Text(end.check.error);
    if (command == Command::ReadAddress && (!end.reply || !end.reply->address))
        return QStringLiteral("no address in the reply");
    return {};
}

// ---- presence ----

void Station::Poll() {
    if (ending_) return Finish();
    Ask(Command::ReadAddress, CommandInputs::Initial(), pollMs_);
}

void Station::PollLater(int ms) {
    if (ending_) return Finish();
    pause_.start(std::max(ms, 0));
}

void Station::OnPresence(const ExchangeEnd& end) {
    if (ending_) return Finish();
    if (end.result == Result::Ok && end.reply && end.reply->address)
        return MeterFound(*end.reply->address);
    // Unanswered: ask again at once, so that a meter placed now is found within one poll.
    if (end.result == Result::Timeout) return Poll();
    PollLater(pollMs_);
}

void Station::OnRemoval(const ExchangeEnd& end) {
    if (ending_) return Finish();
    if (end.result == Result::Timeout) {
        if (++silent_ < kSilentPolls) return Poll();
        silent_ = 0;
        known_.reset();
        SetPhase(Phase::WaitingForMeter);
        return Poll();
    }
    silent_ = 0;
    // Another meter answers: the one done was swapped for it between two polls.
    if (end.result == Result::Ok && end.reply && end.reply->address && known_ &&
        !SameAddress(*end.reply->address, *known_)) {
        known_.reset();
        SetPhase(Phase::WaitingForMeter);
        return MeterFound(*end.reply->address);
    }
    PollLater(kPresentPauseMs);
}

void Station::MeterFound(const MeterAddress& placed) {
    placed_ = placed;
    meterClock_.start();
    if (settings_.numbers == NumberSource::Scan) {
        SetPhase(Phase::WaitingForNumber);
        if (scanned_) return TakeScanned();
        if (scanEnded_) {
            EndRun(EndReason::NumbersEnded);
            return Finish();
        }
        emit numberWanted();
        return;
    }
    emit allocating();
    if (!offThread_)
        return OnAllocated(numbers_.allocateNext(settings_.factory, stationName_, runId_));
    allocating_ = true;
    offThread_->run<records::Allocation>(
        this,
        [factory = settings_.factory, station = stationName_,
         runId = runId_](records::ThreadRecords& r) {
            if (!r.numbers) return records::Allocation{{}, r.error};
            return r.numbers->allocateNext(factory, station, runId);
        },
        [this](records::Allocation allocation) {
            allocating_ = false;
            OnAllocated(allocation);
        });
}

void Station::OnAllocated(const records::Allocation& allocation) {
    // Stopped, or the port lost, while the number was being allocated: a number handed out
    // is free again (nothing was sent with it).
    if (stopRequested_) EndRun(EndReason::Stopped);
    if (ending_) {
        if (!allocation.meter.isEmpty() && offThread_) {
            offThread_->run<QString>(
                this,
                [factory = settings_.factory, meter = allocation.meter](records::ThreadRecords& r) {
                    return r.numbers ? r.numbers->release(factory, meter) : r.error;
                },
                [](const QString&) {});
        }
        return Finish();
    }
    if (allocation.busy) {
        // Another station held the numbers past the wait's bound: this meter fails with no
        // number used, and the run goes on.
        BeginMeter(settings_.factory, {}, false, false);
        failedStep_ = QStringLiteral("allocate");
        reason_ = allocation.error;
        return EndMeter();
    }
    if (allocation.interrupted) {
        stopRequested_ = true;
        EndRun(EndReason::Stopped);
        return Finish();
    }
    if (allocation.unreachable && ServerWaited()) return WaitForServer(allocation.error);
    if (!allocation.error.isEmpty()) {
        EndRun(EndReason::NumbersUnavailable, records::RedactedUrl(allocation.error));
        return Finish();
    }
    BeginMeter(settings_.factory, allocation.meter, false, false);
    RunStep();
}

// The records server does not answer: the meter on the line gets nothing until it does; then
// the line is asked again, so that a meter swapped meanwhile is found as it is.
void Station::WaitForServer(const QString& reason) {
    waitingForServer_ = true;
    SetPhase(Phase::WaitingForMeter);
    if (commits_) commits_->serverLost(records::RedactedUrl(reason));
    emit notice(
        QStringLiteral("the meter on the line waits for its number until the records "
                       "server answers"));
}

void Station::OnServerBack() {
    if (!waitingForServer_) return;
    waitingForServer_ = false;
    if (phase_ == Phase::Ended || ending_) return;
    Poll();
}

// The current meter's number becomes written or released: on the commits' thread when
// the run has one. "" or why not (the commits tell a loss once the meter's rows have ended).
QString Station::ChangeNumber(records::NumberState state, const QString& lossText) {
    if (commits_) {
        numberRows_.emplace_back(commits_->submitNumber(factory_, meter_, state), lossText);
        return {};
    }
    return numbers_.change(factory_, meter_, state);
}

void Station::TakeScanned() {
    const QString number = *std::exchange(scanned_, std::nullopt);
    const QString factory = number.left(6);
    const QString meter = number.mid(6);
    if (factory != settings_.factory) {
        BeginMeter(factory, meter, true, false);
        failedStep_ = QStringLiteral("scan");
        reason_ = QStringLiteral("factory %1 is not the run's factory %2")
                      .arg(factory, settings_.factory);
        return EndMeter();
    }
    const records::Claim claim =
        numbers_.claim(factory, meter, stationName_, runId_, settings_.rework);
    if (claim.unreachable && ServerWaited()) {
        scanned_ = number;  // taken once the server answers
        return WaitForServer(claim.error);
    }
    if (!claim.error.isEmpty()) {
        EndRun(EndReason::NumbersUnavailable, records::RedactedUrl(claim.error));
        return Finish();
    }
    BeginMeter(factory, meter, true, claim.rework);
    if (!claim.refused.isEmpty()) {
        failedStep_ = QStringLiteral("scan");
        reason_ = claim.refused;
        return EndMeter();
    }
    previousState_ = claim.previousState;
    RunStep();
}

// ---- one meter ----

void Station::BeginMeter(const QString& factory, const QString& meter, bool scanned, bool rework) {
    factory_ = factory;
    meter_ = meter;
    scanned_meter_ = scanned;
    rework_ = rework;
    previousState_.reset();
    stepIndex_ = 0;
    sent_ = false;
    written_ = false;
    usage_.reset();
    valve_.reset();
    readBack_.reset();
    failedStep_.clear();
    reason_.clear();
    plan_ = PlannedSteps(settings_);
    failedBefore_ = commits_ ? commits_->failed() : 0;
    spooledBefore_ = commits_ ? commits_->keptLocally() : 0;
    numberRows_.clear();
    SetPhase(Phase::Running);
    emit meterStarted({factory_, meter_, *placed_, scanned, rework, plan_});
}

// The meter's address for a command: its number once write-address has gone to it, else
// the address it answered with.
CommandInputs Station::Addressed(bool numbered) const {
    CommandInputs inputs = CommandInputs::Initial();
    inputs[Input::Factory] = numbered ? factory_.toStdString() : placed_->factory;
    inputs[Input::Meter] = numbered ? meter_.toStdString() : placed_->meter;
    return inputs;
}

void Station::RunStep() {
    if (stepIndex_ >= int(settings_.steps.size())) return StartVerify(Verify::Address);
    const Step& step = settings_.steps[std::size_t(stepIndex_)];
    CommandInputs inputs = step.inputs;
    const CommandInputs address = Addressed(written_ || step.command == Command::WriteAddress);
    inputs[Input::Factory] = address[Input::Factory];
    inputs[Input::Meter] = address[Input::Meter];
    emit stepStarted({stepIndex_, step.name});
    Ask(step.command, inputs, settings_.replyTimeoutMs);
}

void Station::OnStep(const ExchangeEnd& end) {
    const Step& step = settings_.steps[std::size_t(stepIndex_)];
    // A number is the meter's once its write-address went out; a step that never left (bad
    // input, a run stopped or a port gone before it) leaves the number free.
    if (step.command == Command::WriteAddress) sent_ = sent_ || end.wentOut;
    const QString why = Failure(step.command, end);
    EndStep(step.name, why, end.detail);
    if (!why.isEmpty()) {
        failedStep_ = step.name;
        reason_ = why;
        return EndMeter();
    }
    // What the meter should hold once the steps have run.
    if (step.command == Command::WriteAddress) {
        written_ = true;
        const QString lossText = QStringLiteral("meter %1 could not be marked written: %2");
        if (const QString e = ChangeNumber(records::NumberState::Written, lossText); !e.isEmpty())
            emit notice(lossText.arg(meter_, records::RedactedUrl(e)));
    }
    if (step.command == Command::BaseReading) usage_ = step.baseReading;
    if (step.command == Command::Clear) usage_ = 0;
    if (step.command == Command::Valve) valve_ = step.inputs.valve;
    ++stepIndex_;
    RunStep();
}

void Station::EndStep(const QString& name, const QString& failure, const QString& detail) {
    emit stepEnded({stepIndex_, name, factory_, meter_, failure, detail, stepClock_.elapsed()});
}

// Reads back what the steps wrote: the number, and the usage and valve they left.
void Station::StartVerify(Verify what) {
    SetPhase(Phase::Verifying);
    verify_ = what;
    stepIndex_ = int(settings_.steps.size()) + (what == Verify::Data ? 1 : 0);
    emit stepStarted({stepIndex_, plan_.value(stepIndex_)});
    Ask(what == Verify::Address ? Command::ReadAddress : Command::ReadData, Addressed(true),
        settings_.replyTimeoutMs);
}

void Station::OnVerify(const ExchangeEnd& end) {
    const QString name = plan_.value(stepIndex_);
    if (verify_ == Verify::Address) {
        QString why = Failure(Command::ReadAddress, end);
        if (why.isEmpty()) {
            const MeterAddress& a = *end.reply->address;
            readBack_ = a;
            if (Text(a.factory) != factory_ || Text(a.meter) != meter_)
                why = QStringLiteral("the meter reads %1 %2, not %3 %4")
                          .arg(Text(a.factory), Text(a.meter), factory_, meter_);
        }
        EndStep(name, why);
        if (!why.isEmpty()) {
            failedStep_ = name;
            reason_ = why;
            return EndMeter();
        }
        if (!usage_ && !valve_) return EndMeter();
        return StartVerify(Verify::Data);
    }

    QString why = Failure(Command::ReadData, end);
    const std::optional<MeterReading> reading =
        end.reply ? end.reply->reading : std::optional<MeterReading>();
    if (why.isEmpty() && usage_ && (!reading || reading->usage != usage_))
        why = QStringLiteral("usage %1, not %2")
                  .arg(reading && reading->usage ? QString::number(*reading->usage)
                                                 : QStringLiteral("missing"))
                  .arg(*usage_);
    if (why.isEmpty() && valve_) {
        const ValveState want =
            *valve_ == ValveChoice::Open ? ValveState::Open : ValveState::Closed;
        const std::optional<ValveState> is = reading ? reading->valve() : std::nullopt;
        const auto text = [](std::optional<ValveState> v) {
            if (v == ValveState::Open) return QStringLiteral("open");
            if (v == ValveState::Closed) return QStringLiteral("closed");
            return QStringLiteral("unknown");
        };
        if (is != want) why = QStringLiteral("valve %1, not %2").arg(text(is), text(want));
    }
    EndStep(name, why);
    if (!why.isEmpty()) {
        failedStep_ = name;
        reason_ = why;
    }
    EndMeter();
}

void Station::EndMeter() {
    const bool refused = failedStep_ == QLatin1String("scan") && !sent_;
    if (written_ || sent_) {
        // Used: written, or sent without a decoded reply (the meter may carry it).
        if (counters_.first.isEmpty()) counters_.first = meter_;
        counters_.last = meter_;
    }
    if (!written_ && !sent_ && !refused && !meter_.isEmpty()) {
        // Never told to the meter: the number is free again. A scanned number is the
        // nameplate's: it goes back to what it was.
        const QString lossText = QStringLiteral("meter number %1 could not be released: %2");
        const QString e = scanned_meter_ ? numbers_.unclaim(factory_, meter_, previousState_)
                                         : ChangeNumber(records::NumberState::Released, lossText);
        if (!e.isEmpty()) emit notice(lossText.arg(meter_, records::RedactedUrl(e)));
    }
    // What the meter answers with from now on, where that is sure.
    if (readBack_)
        known_ = readBack_;
    else if (written_)
        known_ = MeterAddress{factory_.toStdString(), meter_.toStdString()};
    else if (!sent_)
        known_ = placed_;
    else
        known_.reset();

    // A PASS is recorded, or it is not a PASS: its last rows are waited for here.
    AfterRows([this] { MeterRowsEnded(); });
}

void Station::AfterRows(std::function<void()> next) {
    if (!commits_) return next();
    if (!offThread_) {
        commits_->drain();
        return next();
    }
    if (commits_->idle()) return next();
    afterRows_ = std::move(next);
}

void Station::OnRowsDrained() {
    if (!afterRows_ || !commits_->idle()) return;
    std::exchange(afterRows_, {})();
}

void Station::MeterRowsEnded() {
    const bool lost = commits_ && commits_->failed() > failedBefore_;
    for (const auto& [seq, lossText] : numberRows_)
        if (const QString e = commits_->lostReason(seq); !e.isEmpty())
            emit notice(lossText.arg(meter_, records::RedactedUrl(e)));
    numberRows_.clear();
    if (failedStep_.isEmpty() && lost) {
        failedStep_ = QStringLiteral("records");
        reason_ = QStringLiteral("its exchanges could not be recorded");
    }
    MeterResult result;
    result.time = QDateTime::currentDateTimeUtc();
    result.factory = factory_;
    result.meter = meter_;
    result.pass = failedStep_.isEmpty();
    result.failedStep = failedStep_;
    result.reason = reason_;
    result.ms = meterClock_.elapsed();
    result.written = written_;
    result.scanned = scanned_meter_;
    result.rework = rework_;
    const records::MeterResultRow row{result.time, stationName_,   runId_,      factory_,
                                      meter_,      result.pass,    failedStep_, reason_,
                                      rework_,     scanned_meter_, result.ms};
    if (commits_) {
        // Its result after its rows; shown once it is durable too.
        const qint64 failedBefore = commits_->failed();
        const qint64 seq = commits_->submitResult(row);
        return AfterRows([this, result, seq, failedBefore] {
            QString unrecorded = commits_->lostReason(seq);
            // Nothing else was handed over meanwhile: a row that failed is this one, given
            // up unwritten when no reason is kept.
            if (unrecorded.isEmpty() && commits_->failed() > failedBefore)
                unrecorded = QStringLiteral("the run was stopped before it was written");
            MeterResultEnded(result, unrecorded);
        });
    }
    MeterResultEnded(result, results_ ? results_->write(row) : QString());
}

void Station::MeterResultEnded(MeterResult result, const QString& unrecorded) {
    if (!unrecorded.isEmpty()) {
        emit notice(QStringLiteral("the result of meter %1 could not be recorded: %2")
                        .arg(meter_, records::RedactedUrl(unrecorded)));
        // A PASS the records do not hold is no PASS: no label, and the meter is done again.
        if (result.pass) {
            result.pass = false;
            failedStep_ = result.failedStep = QStringLiteral("records");
            reason_ = result.reason = QStringLiteral("its result could not be recorded");
        }
    }
    (result.pass ? counters_.passed : counters_.failed)++;
    ++done_;
    result.local = commits_ && commits_->keptLocally() > spooledBefore_;
    SetPhase(Phase::WaitingForRemoval);
    emit meterEnded(result);
    emit countersChanged(counters_);

    // A stop asked while the rows were awaited.
    if (stopRequested_) EndRun(EndReason::Stopped);
    if (ending_) return Finish();
    if (settings_.count && done_ >= *settings_.count) {
        EndRun(EndReason::CountReached);
        return Finish();
    }
    // Scanned numbers whose input has ended: the meter just done was the last.
    if (InputEnded()) {
        EndRun(EndReason::NumbersEnded);
        return Finish();
    }
    silent_ = 0;
    Poll();
}

// ---- the end ----

void Station::EndRun(EndReason reason, const QString& detail) {
    if (ending_) return;
    ending_ = RunEnd{reason, detail};
    emit ending(*ending_);
}

void Station::Finish() {
    if (phase_ == Phase::Ended) return;
    pause_.stop();
    SetPhase(Phase::Ended);
    emit finished(ending_.value_or(RunEnd{}));
}

}  // namespace qm::station
