// quillmere-cli produce --port PATH [line options] [--factory N] [--first-meter N |
// --continue] [--count N] [--steps LIST] [--numbers allocate|scan] [--rework]
// [--records PATH|URL] [--json]: a production run. The run itself is the station's state
// machine; this is its face: the options, one line per meter (or JSON events) and the exit
// code.
#include <unistd.h>

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <cerrno>
#include <iostream>

#include "cli/Cli.h"
#include "cli/LabelOptions.h"
#include "cli/Options.h"
#include "cli/Session.h"
#include "labels/MeterLabels.h"
#include "os/Interrupts.h"
#include "records/production/MeterNumbers.h"
#include "station/ProductionRun.h"
#include "station/RunOptions.h"

namespace qm::cli {

namespace {

using station::Counters;
using station::EndReason;
using station::MeterResult;
using station::NumberSource;
using station::ProductionRun;
using station::RunEnd;
using station::RunSettings;
using station::Station;
using station::StepEnd;

// This code is used only when the run ended without any other exit code and the station counted at
// least one failed meter.
constexpr int kExitFailed = 4;  // a meter failed

// The settings a produce run takes from its command line. records stays empty when --records is
// not given.
struct ProduceOptions {
    RunSettings run;
    QString records;
    bool noRecords = false;
    bool json = false;
    labels::LabelSettings labels;  // enabled with --label-printer or --label-dir
};

// Returns "" when the options are accepted, otherwise the message for UsageError. The steps are
// seeded from kDefaultSteps before the run options are read. The option pairs that exclude each
// other are refused here, before anything is opened.
std::string ReadOptions(const QCommandLineParser& p, ProduceOptions& o) {
    const auto set = [&p](const char* name) { return p.isSet(QLatin1String(name)); };
    if (!p.positionalArguments().isEmpty())
        return "produce: unexpected argument '" + Utf8(p.positionalArguments().first()) + "'";
    station::RunChoices choices;
    station::ReadSteps(QString::fromLatin1(station::kDefaultSteps), choices.run.steps);
    if (const QString e = station::ReadRunOptions(p, station::RunOptionSet::All, choices);
        !e.isEmpty())
        return (e.startsWith(QLatin1String("--")) ? "" : "produce: ") + Utf8(e);
    RunSettings& run = o.run = choices.run;
    if (run.line.portPath.isEmpty()) return "produce: missing --port PATH";
    if (run.rework && run.numbers != NumberSource::Scan)
        return "produce: --rework is for scanned numbers (--numbers scan)";
    if (run.first && run.numbers == NumberSource::Scan)
        return "produce: --first-meter allocates numbers; scanned numbers come from stdin";
    o.records = choices.records.value_or(QString());
    o.noRecords = set("no-records");
    o.json = set("json");

    if (set("label-printer") && set("label-dir"))
        return "produce: --label-printer and --label-dir exclude each other";
    labels::LabelSettings& l = o.labels;
    if (set("label-printer")) {
        l.enabled = true;
        l.destination = labels::LabelSettings::Destination::Printer;
        l.printer = p.value(QStringLiteral("label-printer"));
        // An empty value, as in "--label-printer=", is refused even though the option is set.
        if (l.printer.isEmpty()) return "--label-printer: a printer name is needed";
    } else if (set("label-dir")) {
        l.enabled = true;
        l.destination = labels::LabelSettings::Destination::Folder;
        l.folder = p.value(QStringLiteral("label-dir"));
        if (l.folder.isEmpty()) return "--label-dir: a folder is needed";
    }
    // The look options are read with the "label-" prefix whether or not labels are enabled; the
    // check below then refuses them without a destination.
    if (std::string e = ReadLabelLookOptions(p, l.size, l.line, QStringLiteral("label-"));
        !e.empty())
        return e;
    if (!l.enabled && (set("label-size") || set("label-margin") || set("label-text")))
        return "produce: the label options need --label-printer or --label-dir";
    return {};
}

// Every line is flushed at once, so that someone watching the output sees each meter as soon as it
// ends.
void Line(const QString& text) {
    std::cout << text.toStdString() << '\n';
    std::cout.flush();
}

void Message(const std::string& text) {
    Tell(QString::fromStdString(text));
}

// What the operator sees: one line per meter and a summary, or JSON events.
class Report {
  public:
    explicit Report(bool json) : json_(json) {}

    // Steps are reported only as JSON events; the log mode shows one line per meter and nothing
    // per step.
    void StepDone(const StepEnd& s) {
        if (!json_) return;
        QJsonObject o{{"event", "step"},
                      {"factory", s.factory},
                      {"meter", s.meter},
                      {"step", s.name},
                      {"result", s.failure.isEmpty() ? "ok" : "fail"},
                      {"ms", s.ms}};
        if (!s.failure.isEmpty()) o.insert("reason", s.failure);
        Emit(o);
    }

    void MeterDone(const MeterResult& m) {
        // Rounds to one decimal, so 12345 ms gives "12.3". The JSON value is parsed back from that
        // text, so both modes show the same rounding.
        const QString seconds = QString::number(double(m.ms) / 1000.0, 'f', 1);
        if (json_) {
            QJsonObject o{{"event", "meter"},
                          {"factory", m.factory},
                          {"meter", m.meter},
                          {"result", m.pass ? "pass" : "fail"},
                          {"seconds", seconds.toDouble()}};
            if (!m.pass) {
                o.insert("step", m.failedStep);
                o.insert("reason", m.reason);
            }
            if (m.rework) o.insert("rework", true);
            if (m.local) o.insert("recorded", "locally");
            return Emit(o);
        }
        // A meter that got no number shows dashes in its place.
        const QString meter = m.meter.isEmpty() ? QStringLiteral("--------") : m.meter;
        // Produces lines such as "FACTORY NUMBER PASS 12.3 s rework", with "STEP: WHY " inserted
        // after FAIL.
        QString line = m.factory + u' ' + meter + QLatin1String(m.pass ? " PASS " : " FAIL ");
        if (!m.pass) line += m.failedStep + QLatin1String(": ") + m.reason + u' ';
        line += seconds + QLatin1String(" s");
        if (m.rework) line += QLatin1String(" rework");
        // Durable, but on the records server only once it answers again.
        if (m.local) line += QLatin1String(" recorded locally");
        Line(line);
    }

    // What became of a passing meter's label: where it went, or why it was not printed.
    void Label(const labels::LabelOutcome& l) {
        // failed when the outcome is not ok, printed when the target is a printer, saved
        // otherwise.
        const QString state = !l.ok() ? QStringLiteral("failed")
                              : l.target.kind == labels::LabelTarget::Kind::Printer
                                  ? QStringLiteral("printed")
                                  : QStringLiteral("saved");
        if (json_) {
            QJsonObject o{{"event", "label"},
                          {"factory", l.factory},
                          {"meter", l.meter},
                          {"result", state},
                          {"to", l.target.name}};
            if (!l.ok()) o.insert("reason", l.reason());
            return Emit(o);
        }
        const QString number = l.factory + u' ' + l.meter;
        Line(l.ok() ? number + QStringLiteral(" label: ") + l.where()
                    : number + QStringLiteral(" label not printed: ") + l.reason());
    }

    void Summary(const QString& factory, const Counters& c) {
        if (json_) {
            QJsonObject o{{"event", "summary"},
                          {"factory", factory},
                          {"passed", c.passed},
                          {"failed", c.failed}};
            if (!c.first.isEmpty()) {
                o.insert("first", c.first);
                o.insert("last", c.last);
            }
            return Emit(o);
        }
        QString line = QStringLiteral("summary: %1 passed, %2 failed").arg(c.passed).arg(c.failed);
        // %1 is used twice, so factory "12", first "0001" and last "0004" give ", numbers 12 0001
        // to 12 0004".
        line += c.first.isEmpty()
                    ? QStringLiteral(", no number used")
                    : QStringLiteral(", numbers %1 %2 to %1 %3").arg(factory, c.first, c.last);
        Line(line);
    }

  private:
    void Emit(const QJsonObject& o) {
        Line(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }

    bool json_;
};

// Scanned numbers from standard input, one a line, handed to the run as it asks for them;
// the event loop keeps running meanwhile. The input is read as it comes, so that its end is
// known at once: once the last number has been handed over, the run ends after its meter.
class ScannedLines : public QObject {
  public:
    // Reading stdin through a QSocketNotifier keeps the event loop, and with it the run, going
    // while numbers are awaited. numberWanted only marks the request; Hand answers it as soon as a
    // complete line exists.
    explicit ScannedLines(ProductionRun& run)
        : run_(run), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
        connect(&run_.station(), &Station::numberWanted, this, [this] {
            wanted_ = true;
            Hand();
        });
    }

  private:
    // The next number to the run while it wants one; the run is told when none will come.
    void Hand() {
        // A number the run refuses is reported and the next line is tried, so a bad scan does not
        // use up the request. The loop stops when no complete line is left.
        while (wanted_) {
            const QString line = NextLine();
            if (line.isNull()) break;
            if (const QString e = run_.scanNumber(line); !e.isEmpty()) {
                Message("produce: " + Utf8(e));
                continue;
            }
            wanted_ = false;
        }
        // numbersEnded is sent only after the input has ended and no non-blank text is left, which
        // means after the last number was handed over. told_ keeps it from being sent twice.
        if (end_ && buffer_.trimmed().isEmpty() && !told_) {
            told_ = true;
            run_.numbersEnded();
        }
    }

    // The next line that is not blank; a null string while none is complete.
    QString NextLine() {
        // Blank lines are skipped. Once input has ended, a last non-blank line without its '\n'
        // gets one appended, so "123\n\n45" at end gives "123" and then "45".
        for (;;) {
            qsizetype end = buffer_.indexOf('\n');
            if (end < 0 && end_ && !buffer_.trimmed().isEmpty()) {
                buffer_ += '\n';  // a last line without its line end counts
                end = buffer_.size() - 1;
            }
            if (end < 0) return {};
            const QString line = QString::fromUtf8(buffer_.left(end)).trimmed();
            // The consumed line and its '\n' are removed from the buffer before the blank check,
            // so a blank line is not read again.
            buffer_.remove(0, end + 1);
            if (!line.isEmpty()) return line;
        }
    }

    void OnReadable() {
        char chunk[4096];
        // n == 0 is end of file, and any error other than EINTR or EAGAIN ends the input too.
        // Disabling the notifier stops it from firing again and again at the end of the input.
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            end_ = true;
            notifier_.setEnabled(false);
        }
        // Hand runs even after the end of input, so that the run can be told no more numbers will
        // come.
        Hand();
    }

    ProductionRun& run_;
    QSocketNotifier notifier_;
    QByteArray buffer_;
    bool wanted_ = false;  // the run waits for a number
    bool end_ = false;     // the input has ended
    bool told_ = false;    // the run knows
};

// Used for records and start failures, which exit with the port/records code (1).
int Fail(const std::string& message) {
    std::cerr << kProgram << ": " << message << '\n';
    return kExitPort;
}

}  // namespace

// The order of steps matters. Options are checked before anything is opened (exit 2, nothing
// sent), then the records are opened before the port (exit 1, nothing touched), numbers are
// reserved and the port is opened. Only after that does the event loop run the station until
// finished; the summary, the end message and the final exit code follow.
int ProduceCommand(const Args& args) {
    Parser parser(
        QStringLiteral("produce"), {}, {},
        QStringLiteral(
            "A production run on PATH (line 2400 8N1 unless given). For each meter placed on\n"
            "the line (the broadcast read-address asks again as soon as the last one went\n"
            "unanswered, one at a time): the next meter number of the factory is allocated in\n"
            "the records, or taken from standard input with --numbers scan, the steps run\n"
            "(write-address writes factory and number; the steps after it go to the new\n"
            "number), and the meter is read back: read-address must give the new number,\n"
            "read-data the usage the steps left (the base reading written, 0 after clear) and\n"
            "the valve asked for. Then the run waits until the meter is taken away\n"
            "(read-address unanswered twice) before the next one. One line per meter:\n"
            "FACTORY NUMBER PASS|FAIL [STEP: WHY] SECONDS s [rework]; a summary at the end. A\n"
            "failed meter keeps its number once its write-address reply was decoded; a number\n"
            "whose write-address was never sent goes to the next meter.\n"
            "Exit: 0 every meter passed, 4 some failed, 1 port failure or records unavailable\n"
            "(nothing touched), 2 bad options (nothing sent), 130 interrupted by SIGINT,\n"
            "SIGTERM or SIGHUP."));
    station::AddRunOptions(parser.qt(), station::RunOptionSet::All);
    parser.Add(QStringLiteral("no-records"),
               QStringLiteral("Refused: a production run keeps its records."));
    parser.Add(QStringLiteral("label-printer"),
               QStringLiteral("Print a label on this printer (a CUPS queue) for every meter that "
                              "passes; one that cannot be printed leaves the meter PASS and is "
                              "reported on a line of its own."),
               QStringLiteral("NAME"));
    parser.Add(QStringLiteral("label-dir"),
               QStringLiteral("Save the label of every meter that passes as DIR/<14 "
                              "digits>.pdf instead."),
               QStringLiteral("DIR"));
    AddLabelLookOptions(parser, QStringLiteral("label-"));
    parser.Add(QStringLiteral("json"),
               QStringLiteral("Print JSON events (step, meter, summary), one per line."));
    // A value here means --help, --version or a bad command line, and the run ends with that code.
    if (const std::optional<int> code = parser.Parse(args)) return *code;

    ProduceOptions o;
    if (std::string e = ReadOptions(parser.qt(), o); !e.empty()) return UsageError(e);
    // --no-records or QUILLMERE_RECORDS=off yield the Off kind, which is refused next, because
    // numbers are allocated in the records.
    o.run.records = station::RecordsLocation(o.records, o.noRecords);
    const records::Location& location = o.run.records;
    if (location.kind == records::Location::Kind::Invalid)
        return UsageError("produce: " + Utf8(records::RedactedUrl(location.error)));
    if (location.kind == records::Location::Kind::Off)
        return UsageError(
            "produce: a production run allocates its meter numbers in the records; they "
            "cannot be off (--no-records or QUILLMERE_RECORDS=off)");

    ProductionRun run(o.run);
    QObject::connect(&run, &ProductionRun::recordsNote, &run, Tell);
    // A records failure ends the run before the port is opened.
    if (const QString error = run.openRecords(); !error.isEmpty())
        return Fail("produce: the records " + Utf8(location.display()) +
                    " are unavailable: " + Utf8(error));
    Interrupts interrupts;
    // A wait for another station's lock on the numbers ends at its bound, or at once on a
    // signal (the run then stops as for any signal).
    run.setCancelWaits([&interrupts] { return interrupts.caught() != 0; });
    // A reservation failure is reported as a --first-meter usage error.
    if (const QString error = run.reserve(); !error.isEmpty())
        return UsageError("produce: --first-meter: " + Utf8(error));
    const QString path = o.run.line.portPath;
    if (const std::string e = OpenFailure(run.openPort(), o.run.line, run.link()); !e.empty()) {
        Message(e);
        return kExitPort;
    }
    // A signal that came while the port was being opened.
    if (const int s = interrupts.caught(); s != 0) {
        run.closePort();
        Message(std::string("interrupted by ") + Interrupts::Name(s) + "; the port was closed");
        return kExitInterrupted;
    }

    Report report(o.json);
    QEventLoop loop;
    int code = kExitOk;
    // code and signal are written by the handlers below while the loop runs, and read after it
    // ends.
    int signal = 0;
    // A step's detail is told as its own message before the step event.
    QObject::connect(&run, &ProductionRun::stepShown, &loop, [&report](const StepEnd& s, bool) {
        if (!s.detail.isEmpty()) Message(Utf8(s.detail));
        report.StepDone(s);
    });
    // The label settings are set before start, so the first passing meter already uses them.
    run.labels().setSettings(o.labels);
    QObject::connect(&run, &ProductionRun::meterShown, &loop,
                     [&report](const MeterResult& m) { report.MeterDone(m); });
    QObject::connect(&run, &ProductionRun::labelDone, &loop, [&](const labels::LabelOutcome& l) {
        report.Label(l);
        // A failure to record the label outcome is told separately from the label line.
        if (!l.recordError.isEmpty()) Message("produce: " + Utf8(l.recordError));
    });
    Station& station = run.station();
    QObject::connect(&station, &Station::notice, &loop,
                     [](const QString& text) { Message("produce: " + Utf8(text)); });
    // Why the run ended, told once every line it shows is out (lines may still wait for
    // their rows to become durable): the message is the last thing the operator reads. The
    // port is closed before the message: the message tells what already happened.
    std::string endMessage;
    // CountReached and NumbersEnded leave code at kExitOk. Every other reason sets the exit code
    // and a message, which is printed only after the summary. For Stopped, signal was stored by
    // the interrupt handler before run.stop().
    QObject::connect(&run, &ProductionRun::ending, &loop, [&](const RunEnd& end, bool open) {
        switch (end.reason) {
            case EndReason::CountReached:
            case EndReason::NumbersEnded:
                return;
            case EndReason::Stopped:
                code = kExitInterrupted;
                endMessage = std::string("interrupted by ") + Interrupts::Name(signal) +
                             (open ? "; the port was closed" : "");
                return;
            case EndReason::PortLost:
                code = kExitPort;
                endMessage = "port lost: " + Utf8(path) + ": " + Utf8(end.detail);
                return;
            case EndReason::PortClosed:
                code = kExitPort;
                endMessage = "串口不可用！";
                return;
            case EndReason::WriteFailed:
                code = kExitPort;
                endMessage = "发送数据出错 " + Utf8(path) + ": " + Utf8(end.detail);
                return;
            case EndReason::NumbersUnavailable:
                code = kExitPort;
                endMessage =
                    o.run.numbers == NumberSource::Allocate
                        ? "produce: no meter number could be allocated: " + Utf8(end.detail)
                        : "produce: " + Utf8(end.detail);
                return;
        }
    });
    QObject::connect(&station, &Station::finished, &loop, &QEventLoop::quit);
    // The signal is stored first, so that the Stopped branch of the ending handler can name it.
    QObject::connect(&interrupts, &Interrupts::interrupted, &loop, [&](int s) {
        signal = s;
        run.stop();
    });
    std::unique_ptr<ScannedLines> scanned;
    // A scan reader exists only with --numbers scan; the unique_ptr keeps it alive for the whole
    // loop.
    if (o.run.numbers == NumberSource::Scan) scanned = std::make_unique<ScannedLines>(run);

    if (const QString e = run.start(); !e.isEmpty()) return Fail("produce: " + Utf8(e));
    // The loop is skipped when start already brought the station to Ended.
    if (station.phase() != station::Phase::Ended) loop.exec();
    // settle is told whether the run is ending because of a signal.
    run.settle(code == kExitInterrupted || interrupts.caught() != 0);
    report.Summary(o.run.factory, station.counters());
    if (!endMessage.empty()) Message(endMessage);
    // Failed meters change the code only when nothing else already set one.
    if (code == kExitOk && station.counters().failed > 0) code = kExitFailed;
    // A signal at the very end still counts.
    if (const int s = interrupts.caught(); s != 0 && code != kExitInterrupted) {
        const bool open = run.closePort();
        Message(std::string("interrupted by ") + Interrupts::Name(s) +
                (open ? "; the port was closed" : ""));
        code = kExitInterrupted;
    }
    // finish is the last call, after every message has been shown.
    run.finish();
    return code;
}

}  // namespace qm::cli
