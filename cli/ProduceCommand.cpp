// quillmere-cli produce --port PATH [line options] [--factory N] [--first-meter N |
// --continue] [--count N] [--steps LIST] [--records PATH|URL] [--json]: a production run.
// Each meter placed on the line is given the next meter number of the factory, set up by the
// steps and checked by reading back; one line per meter for the operator.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <iostream>
#include <streambuf>
#include <vector>

#include "cli/Cli.h"
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/RunRecords.h"
#include "cli/Session.h"
#include "protocol/Commands.h"
#include "records/MeterNumbers.h"
#include "serial/MeterLink.h"

namespace qm::cli {

namespace {

constexpr int kExitFailed = 4;  // a meter failed
constexpr char kDefaultSteps[] = "write-address,base-reading=000000000,clock,clear,read-data";
constexpr char kDefaultFactory[] = "786710";
// The line is asked whether a meter is there once a second.
constexpr int kPollMs = 1000;

// A step of the run: a command and the values it sends.
struct Step {
    Command command;
    QString name;  // the command's CLI name
    CommandInputs inputs = CommandInputs::Initial();
    std::optional<std::uint32_t> baseReading;  // base-reading: hundredths of a tonne
};

struct ProduceOptions {
    LineSettings line;
    int timeoutMs = MeterLink::kReplyTimeoutMs;
    QString factory = QString::fromLatin1(kDefaultFactory);
    std::optional<qint64> first;
    std::optional<qint64> count;
    std::vector<Step> steps;
    QString records;
    bool noRecords = false;
    bool json = false;
};

// A step of `command` under `name` (its CLI name unless given), with the starting inputs.
Step StepOf(Command command, const QString& name = {}) {
    Step step;
    step.command = command;
    const std::string_view n = Info(command).cliName;
    step.name = name.isEmpty() ? QString::fromLatin1(n.data(), qsizetype(n.size())) : name;
    return step;
}

bool AllDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// "write-address,base-reading=000000000,valve=close,recharge=1:500,..." into steps.
std::string ReadSteps(const QString& list, std::vector<Step>& steps) {
    for (const QString& word : list.split(u',')) {
        const QString item = word.trimmed();
        const qsizetype eq = item.indexOf(u'=');
        const QString name = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        const CommandInfo* info = FindCommand(Utf8(name));
        if (!info) return "--steps: unknown step '" + Utf8(item) + "'";
        Step step = StepOf(info->command);
        switch (info->command) {
            case Command::BaseReading: {
                // Without a value the reading written is 000000000.
                const QString digits = eq < 0 ? QStringLiteral("0") : value;
                if (!AllDigits(digits) || digits.size() > kBaseDigits)
                    return "--steps: base-reading takes 1 to 9 digits, not '" + Utf8(value) + "'";
                const QString padded = digits.rightJustified(kBaseDigits, u'0');
                for (int i = 0; i < kBaseDigits; ++i)
                    step.inputs[BaseDigit(i)] = Utf8(padded.mid(i, 1));
                step.baseReading = padded.toUInt();
                break;
            }
            case Command::Valve:
                if (value == u"open")
                    step.inputs.valve = ValveChoice::Open;
                else if (value == u"close")
                    step.inputs.valve = ValveChoice::Close;
                else
                    return "--steps: valve=open or valve=close, not '" + Utf8(item) + "'";
                break;
            case Command::Recharge: {
                const QStringList parts = value.split(u':');
                if (parts.size() != 2 || !AllDigits(parts[0]) || parts[0].size() > 3 ||
                    parts[0].toInt() > 255 || !AllDigits(parts[1]) || parts[1].size() > 9)
                    return "--steps: recharge=COUNT:AMOUNT (count 0 to 255, amount up to 9 "
                           "digits), not '" +
                           Utf8(item) + "'";
                step.inputs[Input::PurchaseCount] = Utf8(parts[0]);
                step.inputs[Input::PurchaseAmount] = Utf8(parts[1]);
                break;
            }
            default:
                if (eq >= 0) return "--steps: " + Utf8(name) + " takes no value";
                break;
        }
        if (std::string e = InputError(step.command, step.inputs); !e.empty())
            return "--steps: " + Utf8(item) + ": " + e;
        steps.push_back(std::move(step));
    }
    const bool numbers = std::any_of(steps.begin(), steps.end(), [](const Step& s) {
        return s.command == Command::WriteAddress;
    });
    if (!numbers) return "--steps: write-address is needed: the run gives each meter its number";
    return {};
}

std::string ReadOptions(const QCommandLineParser& p, ProduceOptions& o) {
    const auto set = [&p](const char* name) { return p.isSet(QLatin1String(name)); };
    if (!p.positionalArguments().isEmpty())
        return "produce: unexpected argument '" + Utf8(p.positionalArguments().first()) + "'";
    if (std::string e = ReadLineOptions(p, o.line, o.timeoutMs); !e.empty()) return e;
    if (o.line.portPath.isEmpty()) return "produce: missing --port PATH";
    if (set("factory")) {
        o.factory = p.value(QStringLiteral("factory"));
        if (!AllDigits(o.factory) || o.factory.size() != 6)
            return "--factory: 6 digits expected, not '" + Utf8(o.factory) + "'";
    }
    quint64 n = 0;
    if (set("first-meter") && set("continue"))
        return "produce: --first-meter and --continue exclude each other";
    if (set("first-meter")) {
        if (std::string e = ReadNumber(p, QStringLiteral("first-meter"), 1, records::kLastMeter, n);
            !e.empty())
            return e;
        o.first = qint64(n);
    }
    if (set("count")) {
        if (std::string e = ReadNumber(p, QStringLiteral("count"), 1, records::kLastMeter, n);
            !e.empty())
            return e;
        o.count = qint64(n);
    }
    const QString steps =
        set("steps") ? p.value(QStringLiteral("steps")) : QString::fromLatin1(kDefaultSteps);
    if (std::string e = ReadSteps(steps, o.steps); !e.empty()) return e;
    o.records = p.value(QStringLiteral("records"));
    o.noRecords = set("no-records");
    if (set("records") && o.records.isEmpty()) return "--records: a path or URL is needed";
    o.json = set("json");
    return {};
}

// Discards what the session shows of each exchange: the operator sees one line per meter.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// What the operator sees: one line per meter and a summary, or JSON events.
class Report {
  public:
    explicit Report(bool json) : json_(json) {}

    void StepDone(const QString& factory, const QString& meter, const QString& step,
                  const QString& failure, qint64 ms) {
        if (!json_) return;
        QJsonObject o{{"event", "step"},
                      {"factory", factory},
                      {"meter", meter},
                      {"step", step},
                      {"result", failure.isEmpty() ? "ok" : "fail"},
                      {"ms", ms}};
        if (!failure.isEmpty()) o.insert("reason", failure);
        Emit(o);
    }

    void MeterDone(const QString& factory, const QString& meter, const QString& failedStep,
                   const QString& reason, qint64 ms) {
        const bool pass = failedStep.isEmpty();
        (pass ? passed_ : failed_)++;
        const QString seconds = QString::number(double(ms) / 1000.0, 'f', 1);
        if (json_) {
            QJsonObject o{{"event", "meter"},
                          {"factory", factory},
                          {"meter", meter},
                          {"result", pass ? "pass" : "fail"},
                          {"seconds", seconds.toDouble()}};
            if (!pass) {
                o.insert("step", failedStep);
                o.insert("reason", reason);
            }
            return Emit(o);
        }
        QString line = factory + u' ' + meter + QLatin1String(pass ? " PASS " : " FAIL ");
        if (!pass) line += failedStep + QLatin1String(": ") + reason + u' ';
        Line(line + seconds + QLatin1String(" s"));
    }

    void NumberUsed(const QString& meter) {
        if (first_.isEmpty()) first_ = meter;
        last_ = meter;
    }

    void Summary(const QString& factory) {
        if (json_) {
            QJsonObject o{{"event", "summary"},
                          {"factory", factory},
                          {"passed", passed_},
                          {"failed", failed_}};
            if (!first_.isEmpty()) {
                o.insert("first", first_);
                o.insert("last", last_);
            }
            return Emit(o);
        }
        QString line = QStringLiteral("summary: %1 passed, %2 failed").arg(passed_).arg(failed_);
        line += first_.isEmpty()
                    ? QStringLiteral(", no number used")
                    : QStringLiteral(", numbers %1 %2 to %1 %3").arg(factory, first_, last_);
        Line(line);
    }

    int failed() const { return failed_; }

  private:
    void Emit(const QJsonObject& o) {
        Line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    static void Line(const QString& text) {
        std::cout << text.toStdString() << '\n';
        std::cout.flush();
    }

    bool json_;
    int passed_ = 0;
    int failed_ = 0;
    QString first_;
    QString last_;
};

class Run {
  public:
    Run(const ProduceOptions& o, Session& session, records::MeterNumbers& numbers, Report& report,
        const QString& runId)
        : o_(o), session_(session), numbers_(numbers), report_(report), runId_(runId) {
        station_ = records::StationName();
    }

    // Meters one after another until --count is reached or the session ends. The exit code.
    int Go() {
        for (qint64 done = 0; !o_.count || done < *o_.count; ++done) {
            const std::optional<MeterAddress> placed = WaitForMeter();
            if (!placed) break;
            if (!OneMeter(*placed)) break;
            if (o_.count && done + 1 >= *o_.count) break;
            if (!WaitUntilTaken()) break;
        }
        report_.Summary(o_.factory);
        if (session_.hasEnded()) return session_.endCode();
        if (code_ != kExitOk) return code_;
        return report_.failed() > 0 ? kExitFailed : kExitOk;
    }

  private:
    // Asks the line with the broadcast read-address once a second until a meter answers.
    std::optional<MeterAddress> WaitForMeter() {
        for (;;) {
            QElapsedTimer since;
            since.start();
            const Outcome outcome = Ask(Command::ReadAddress, CommandInputs::Initial(), PollMs());
            if (session_.hasEnded()) return std::nullopt;
            if (outcome.code == kExitOk && outcome.reply && outcome.reply->address)
                return outcome.reply->address;
            if (!Pause(kPollMs - since.elapsed())) return std::nullopt;
        }
    }

    // The meter is gone when read-address times out twice in a row.
    bool WaitUntilTaken() {
        int silent = 0;
        while (silent < 2) {
            QElapsedTimer since;
            since.start();
            const Outcome outcome = Ask(Command::ReadAddress, CommandInputs::Initial(), PollMs());
            if (session_.hasEnded()) return false;
            if (outcome.code == kExitTimeout) {
                ++silent;
                continue;
            }
            silent = 0;
            if (!Pause(kPollMs - since.elapsed())) return false;
        }
        return true;
    }

    int PollMs() const { return std::min(o_.timeoutMs, kPollMs); }

    Outcome Ask(Command command, const CommandInputs& inputs, int timeoutMs) {
        session_.SetReplyTimeoutMs(timeoutMs);
        return session_.Run(command, inputs);
    }

    // Waits `ms` with the event loop running (a signal ends the wait); false when the session
    // has ended.
    bool Pause(qint64 ms) {
        if (session_.hasEnded()) return false;
        if (ms <= 0) return true;
        QEventLoop loop;
        QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
        QObject::connect(&session_, &Session::ended, &loop, &QEventLoop::quit);
        loop.exec();
        return !session_.hasEnded();
    }

    // Numbers, sets up and checks one meter. False when the run cannot go on.
    bool OneMeter(const MeterAddress& placed) {
        QElapsedTimer clock;
        clock.start();
        const records::Allocation allocation = numbers_.allocateNext(o_.factory, station_, runId_);
        if (!allocation.error.isEmpty()) {
            Message("produce: no meter number could be allocated: " +
                    records::RedactedUrl(allocation.error));
            code_ = kExitPort;
            return false;
        }
        const QString meter = allocation.meter;
        bool sent = false;     // write-address went out
        bool written = false;  // its reply was decoded
        QString failedStep;
        QString reason;
        const auto fail = [&](const QString& step, const QString& why) {
            failedStep = step;
            reason = why;
        };

        // What the meter should hold once the steps have run.
        std::optional<std::uint32_t> usage;
        std::optional<ValveChoice> valve;
        for (const Step& step : o_.steps) {
            CommandInputs inputs = step.inputs;
            const bool numbered = written || step.command == Command::WriteAddress;
            inputs[Input::Factory] =
                Utf8(numbered ? o_.factory : QString::fromStdString(placed.factory));
            inputs[Input::Meter] = Utf8(numbered ? meter : QString::fromStdString(placed.meter));
            QElapsedTimer stepClock;
            stepClock.start();
            const Outcome outcome = Ask(step.command, inputs, o_.timeoutMs);
            if (step.command == Command::WriteAddress) sent = sent || outcome.code != kExitUsage;
            const QString why = Failure(step, outcome);
            report_.StepDone(o_.factory, meter, step.name, why, stepClock.elapsed());
            if (!why.isEmpty()) {
                fail(step.name, why);
                break;
            }
            if (step.command == Command::WriteAddress) {
                written = true;
                if (const QString e = numbers_.markWritten(o_.factory, meter); !e.isEmpty())
                    Message("produce: meter " + meter +
                            " could not be marked written: " + records::RedactedUrl(e));
            }
            if (step.command == Command::BaseReading) usage = step.baseReading;
            if (step.command == Command::Clear) usage = 0;
            if (step.command == Command::Valve) valve = step.inputs.valve;
        }
        if (failedStep.isEmpty()) Verify(meter, usage, valve, fail);

        if (written) {
            report_.NumberUsed(meter);
        } else if (!sent) {
            if (const QString e = numbers_.release(o_.factory, meter); !e.isEmpty())
                Message("produce: meter number " + meter +
                        " could not be released: " + records::RedactedUrl(e));
        }
        report_.MeterDone(o_.factory, meter, failedStep, reason, clock.elapsed());
        return !session_.hasEnded();
    }

    // Reads back what the steps wrote: the number, and the usage and valve they left.
    template <typename Fail>
    void Verify(const QString& meter, std::optional<std::uint32_t> usage,
                std::optional<ValveChoice> valve, Fail fail) {
        CommandInputs inputs = CommandInputs::Initial();
        inputs[Input::Factory] = Utf8(o_.factory);
        inputs[Input::Meter] = Utf8(meter);
        const QString readAddress = QStringLiteral("verify read-address");
        QElapsedTimer clock;
        clock.start();
        Outcome outcome = Ask(Command::ReadAddress, inputs, o_.timeoutMs);
        QString why = Failure(StepOf(Command::ReadAddress, readAddress), outcome);
        if (why.isEmpty() && outcome.reply->address) {
            const MeterAddress& a = *outcome.reply->address;
            if (QString::fromStdString(a.factory) != o_.factory ||
                QString::fromStdString(a.meter) != meter)
                why = QStringLiteral("the meter reads %1 %2, not %3 %4")
                          .arg(QString::fromStdString(a.factory), QString::fromStdString(a.meter),
                               o_.factory, meter);
        }
        report_.StepDone(o_.factory, meter, readAddress, why, clock.elapsed());
        if (!why.isEmpty()) return fail(readAddress, why);
        if (!usage && !valve) return;

        const QString readData = QStringLiteral("verify read-data");
        clock.restart();
        outcome = Ask(Command::ReadData, inputs, o_.timeoutMs);
        why = Failure(StepOf(Command::ReadData, readData), outcome);
        const std::optional<MeterReading>& reading =
            outcome.reply ? outcome.reply->reading : std::nullopt;
        if (why.isEmpty() && usage && (!reading || reading->usage != usage))
            why = QStringLiteral("usage %1, not %2")
                      .arg(reading && reading->usage ? QString::number(*reading->usage)
                                                     : QStringLiteral("missing"))
                      .arg(*usage);
        if (why.isEmpty() && valve) {
            const ValveState want =
                *valve == ValveChoice::Open ? ValveState::Open : ValveState::Closed;
            const std::optional<ValveState> is = reading ? reading->valve() : std::nullopt;
            if (is != want)
                why = QStringLiteral("valve %1, not %2")
                          .arg(!is                         ? QStringLiteral("unknown")
                               : *is == ValveState::Open   ? QStringLiteral("open")
                               : *is == ValveState::Closed ? QStringLiteral("closed")
                                                           : QStringLiteral("unknown"))
                          .arg(want == ValveState::Open ? QStringLiteral("open")
                                                        : QStringLiteral("closed"));
        }
        report_.StepDone(o_.factory, meter, readData, why, clock.elapsed());
        if (!why.isEmpty()) fail(readData, why);
    }

    // Why a step failed, or "".
    QString Failure(const Step& step, const Outcome& outcome) const {
        switch (outcome.code) {
            case kExitOk:
                break;
            case kExitTimeout:
                return QStringLiteral("no reply (timeout)");
            case kExitInterrupted:
                return QStringLiteral("interrupted");
            case kExitUsage:
                return QStringLiteral("not sent (bad input)");
            default:
                return QStringLiteral("port failure");
        }
        if (step.command == Command::Recharge && !outcome.check.verified)
            return outcome.check.error.empty()
                       ? QStringLiteral("the meter's purchase does not match")
                       : QString::fromStdString(outcome.check.error);
        if (step.command == Command::ReadAddress && (!outcome.reply || !outcome.reply->address))
            return QStringLiteral("no address in the reply");
        return {};
    }

    static void Message(const QString& text) {
        std::cout.flush();
        std::cerr << kProgram << ": " << text.toStdString() << '\n';
        std::cerr.flush();
    }

    const ProduceOptions& o_;
    Session& session_;
    records::MeterNumbers& numbers_;
    Report& report_;
    QString runId_;
    QString station_;
    int code_ = kExitOk;
};

int Fail(const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n';
    return kExitPort;
}

}  // namespace

int ProduceCommand(const Args& args) {
    Parser parser(
        QStringLiteral("produce"), {}, {},
        QStringLiteral(
            "A production run on PATH (line 2400 8N1 unless given). For each meter placed on\n"
            "the line (the broadcast read-address asks once a second): the next meter number\n"
            "of the factory is allocated in the records, the steps run (write-address writes\n"
            "factory and number; the steps after it go to the new number), and the meter is\n"
            "read back: read-address must give the new number, read-data the usage the steps\n"
            "left (the base reading written, 0 after clear) and the valve asked for. Then the\n"
            "run waits until the meter is taken away (read-address unanswered twice) before\n"
            "the next one. One line per meter: FACTORY NUMBER PASS|FAIL [STEP: WHY] SECONDS s;\n"
            "a summary at the end. A failed meter keeps its number once its write-address\n"
            "reply was decoded; a number whose write-address was never sent goes to the next\n"
            "meter.\n"
            "Exit: 0 every meter passed, 4 some failed, 1 port failure or records unavailable\n"
            "(nothing touched), 2 bad options (nothing sent), 130 interrupted by SIGINT,\n"
            "SIGTERM or SIGHUP."));
    AddLineOptions(parser);
    parser.Add(QStringLiteral("factory"),
               QStringLiteral("Factory code written to every meter, 6 digits; %1 unless given.")
                   .arg(QLatin1String(kDefaultFactory)),
               QStringLiteral("N"));
    parser.Add(QStringLiteral("first-meter"),
               QStringLiteral("Start at this meter number (refused if a number of the run's "
                              "range was already produced)."),
               QStringLiteral("N"));
    parser.Add(QStringLiteral("continue"),
               QStringLiteral("Go on after the highest number produced (the default)."));
    parser.Add(QStringLiteral("count"),
               QStringLiteral("End after N meters; without it the run goes on until Ctrl+C."),
               QStringLiteral("N"));
    parser.Add(QStringLiteral("steps"),
               QStringLiteral("The commands run on each meter, comma-separated, with their "
                              "values: base-reading=DIGITS, valve=open|close, "
                              "recharge=COUNT:AMOUNT; %1 unless given.")
                   .arg(QLatin1String(kDefaultSteps)),
               QStringLiteral("LIST"));
    parser.Add(QStringLiteral("records"),
               QStringLiteral("The records and meter numbers: an SQLite file or a "
                              "postgresql:// database shared by the stations (instead of "
                              "QUILLMERE_RECORDS or the default file)."),
               QStringLiteral("PATH|URL"));
    parser.Add(QStringLiteral("no-records"),
               QStringLiteral("Refused: a production run keeps its records."));
    parser.Add(QStringLiteral("json"),
               QStringLiteral("Print JSON events (step, meter, summary), one per line."));
    if (const std::optional<int> code = parser.Parse(args)) return *code;

    ProduceOptions o;
    if (std::string e = ReadOptions(parser.qt(), o); !e.empty()) return UsageError(e);
    const records::Location location = RecordsLocation(o.records, o.noRecords);
    if (location.kind == records::Location::Kind::Invalid)
        return UsageError("produce: " + Utf8(records::RedactedUrl(location.error)));
    if (location.kind == records::Location::Kind::Off)
        return UsageError(
            "produce: a production run allocates its meter numbers in the records; they "
            "cannot be off (--no-records or QUILLMERE_RECORDS=off)");

    RunRecords records(std::cerr);
    if (const QString error = records.Open(location); !error.isEmpty())
        return Fail("produce: the records " + Utf8(location.display()) +
                    " are unavailable: " + Utf8(error));
    records::MeterNumbers numbers(*records.store());
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (o.first) {
        const QString error = numbers.reserveRange(o.factory, *o.first, o.count.value_or(0),
                                                   records::StationName(), runId);
        if (!error.isEmpty()) return UsageError("produce: --first-meter: " + Utf8(error));
    }
    // The numbers of the range that the run did not use are free again when it ends.
    const auto endRange = qScopeGuard([&] {
        if (o.first) numbers.endReservation(runId);
    });

    Interrupts interrupts;
    NullBuffer discard;
    std::ostream none(&discard);
    Output output(Output::Mode::Log, none, none);
    Session session(output, std::cerr, &interrupts,
                    [&records](MeterLink& link) { records.Attach(link); });
    session.SetFinishExchangeOnInterrupt(true);
    records.SetLine(o.line);
    if (const int code = session.Open(o.line, o.timeoutMs); code != kExitOk) return code;
    Report report(o.json);
    Run run(o, session, numbers, report, runId);
    int code = run.Go();
    interrupts.caught();
    if (session.endCode() == kExitInterrupted) code = kExitInterrupted;
    session.Close();
    records.Finish();
    return code;
}

}  // namespace qm::cli
