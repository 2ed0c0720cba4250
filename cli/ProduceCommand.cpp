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
#include "cli/RunRecords.h"
#include "cli/Session.h"
#include "labels/MeterLabels.h"
#include "os/Interrupts.h"
#include "records/durable/HeldUntilDurable.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "serial/MeterLink.h"
#include "station/Station.h"

namespace qm::cli {

namespace {

using station::Counters;
using station::EndReason;
using station::MeterResult;
using station::NumberSource;
using station::RunEnd;
using station::RunSettings;
using station::Station;
using station::StepEnd;

constexpr int kExitFailed = 4;  // a meter failed

struct ProduceOptions {
    RunSettings run;
    std::optional<qint64> first;
    QString records;
    bool noRecords = false;
    bool json = false;
    labels::LabelSettings labels;  // enabled with --label-printer or --label-dir
};

std::string ReadOptions(const QCommandLineParser& p, ProduceOptions& o) {
    const auto set = [&p](const char* name) { return p.isSet(QLatin1String(name)); };
    if (!p.positionalArguments().isEmpty())
        return "produce: unexpected argument '" + Utf8(p.positionalArguments().first()) + "'";
    RunSettings& run = o.run;
    if (std::string e = ReadLineOptions(p, run.line, run.replyTimeoutMs); !e.empty()) return e;
    if (run.line.portPath.isEmpty()) return "produce: missing --port PATH";
    if (set("factory")) {
        run.factory = p.value(QStringLiteral("factory"));
        if (!records::CheckFactory(run.factory).isEmpty())
            return "--factory: 6 digits expected, not '" + Utf8(run.factory) + "'";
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
        run.count = qint64(n);
    }
    const QString steps = set("steps") ? p.value(QStringLiteral("steps"))
                                       : QString::fromLatin1(station::kDefaultSteps);
    if (const QString e = station::ReadSteps(steps, run.steps); !e.isEmpty()) return Utf8(e);
    if (set("numbers")) {
        const QString numbers = p.value(QStringLiteral("numbers"));
        if (numbers == u"scan")
            run.numbers = NumberSource::Scan;
        else if (numbers != u"allocate")
            return "--numbers: allocate or scan, not '" + Utf8(numbers) + "'";
    }
    run.rework = set("rework");
    if (run.rework && run.numbers != NumberSource::Scan)
        return "produce: --rework is for scanned numbers (--numbers scan)";
    if (o.first && run.numbers == NumberSource::Scan)
        return "produce: --first-meter allocates numbers; scanned numbers come from stdin";
    o.records = p.value(QStringLiteral("records"));
    o.noRecords = set("no-records");
    if (set("records") && o.records.isEmpty()) return "--records: a path or URL is needed";
    o.json = set("json");

    if (set("label-printer") && set("label-dir"))
        return "produce: --label-printer and --label-dir exclude each other";
    labels::LabelSettings& l = o.labels;
    if (set("label-printer")) {
        l.enabled = true;
        l.destination = labels::LabelSettings::Destination::Printer;
        l.printer = p.value(QStringLiteral("label-printer"));
        if (l.printer.isEmpty()) return "--label-printer: a printer name is needed";
    } else if (set("label-dir")) {
        l.enabled = true;
        l.destination = labels::LabelSettings::Destination::Folder;
        l.folder = p.value(QStringLiteral("label-dir"));
        if (l.folder.isEmpty()) return "--label-dir: a folder is needed";
    }
    if (std::string e = ReadLabelLookOptions(p, l.size, l.line, QStringLiteral("label-"));
        !e.empty())
        return e;
    if (!l.enabled && (set("label-size") || set("label-margin") || set("label-text")))
        return "produce: the label options need --label-printer or --label-dir";
    return {};
}

void Line(const QString& text) {
    std::cout << text.toStdString() << '\n';
    std::cout.flush();
}

void Message(const std::string& text) {
    std::cout.flush();  // what was shown so far comes before the message on a shared terminal
    std::cerr << kProgram << ": " << text << '\n';
    std::cerr.flush();
}

// What the operator sees: one line per meter and a summary, or JSON events.
class Report {
  public:
    explicit Report(bool json) : json_(json) {}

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

// Scanned numbers from standard input, one a line, handed to the station as it asks for
// them; the event loop keeps running meanwhile.
class ScannedLines : public QObject {
  public:
    explicit ScannedLines(Station& station)
        : station_(station), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        notifier_.setEnabled(false);
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
        connect(&station_, &Station::numberWanted, this, [this] { Want(); });
    }

  private:
    void Want() {
        for (;;) {
            if (const auto end = buffer_.indexOf('\n'); end >= 0) {
                const QString line = QString::fromUtf8(buffer_.left(end)).trimmed();
                buffer_.remove(0, end + 1);
                if (line.isEmpty()) continue;
                if (const QString e = station_.scanNumber(line); !e.isEmpty()) {
                    Message("produce: " + Utf8(e));
                    continue;
                }
                return;
            }
            if (!end_) break;
            if (buffer_.trimmed().isEmpty()) return station_.numbersEnded();
            buffer_ += '\n';  // a last line without its line end counts
        }
        notifier_.setEnabled(true);
    }

    void OnReadable() {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0)
            buffer_.append(chunk, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            end_ = true;
        notifier_.setEnabled(false);
        Want();
    }

    Station& station_;
    QSocketNotifier notifier_;
    QByteArray buffer_;
    bool end_ = false;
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
    AddLineOptions(parser);
    parser.Add(QStringLiteral("factory"),
               QStringLiteral("Factory code written to every meter, 6 digits; %1 unless given.")
                   .arg(QLatin1String(station::kDefaultFactory)),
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
                   .arg(QLatin1String(station::kDefaultSteps)),
               QStringLiteral("LIST"));
    parser.Add(QStringLiteral("numbers"),
               QStringLiteral("Where each meter's number comes from: allocate (the next free "
                              "number of the factory, the default) or scan (one 14-digit "
                              "number, factory and meter, per line of standard input, as a "
                              "barcode scanner types it from the nameplate; a number of "
                              "another factory, or one already produced, fails the meter "
                              "before anything is written)."),
               QStringLiteral("allocate|scan"));
    parser.Add(QStringLiteral("rework"),
               QStringLiteral("With --numbers scan: a number already produced is written "
                              "again, and the meter's line and record say rework."));
    parser.Add(QStringLiteral("records"),
               QStringLiteral("The records and meter numbers: an SQLite file or a "
                              "postgresql:// database shared by the stations (instead of "
                              "QUILLMERE_RECORDS or the default file)."),
               QStringLiteral("PATH|URL"));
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

    // An SQLite file's exchange rows are committed beside the link; a step's line and the
    // meter's result are shown once the rows before them are durable, in order.
    records::HeldUntilDurable held;
    RunRecords records(std::cerr);
    records.CommitAside([&held](qint64 seq) { held.handedOver(seq); },
                        [&held](qint64 seq) { held.committed(seq); }, true);
    if (const QString error = records.Open(location); !error.isEmpty())
        return Fail("produce: the records " + Utf8(location.display()) +
                    " are unavailable: " + Utf8(error));
    records::MeterNumbers numbers(*records.store());

    Interrupts interrupts;
    // A wait for another station's lock on the numbers ends at its bound, or at once on a
    // signal (the run then stops as for any signal).
    numbers.setWait(records::MeterNumbers::kDefaultWaitMs,
                    [&interrupts] { return interrupts.caught() != 0; });
    int signal = 0;
    MeterLink link;
    // The records are the link's journal: a row is committed before the run goes on.
    records.Attach(link);
    records.SetLine(o.run.line);
    link.setReplyTimeoutMs(o.run.replyTimeoutMs);
    Station station(link, numbers, o.run);
    records::MeterResults results(*records.store());
    station.keepResults(&results);
    station.keepCommits(records.commits());
    // --first-meter: the run's range is reserved before the port is opened, and what the run
    // did not use of it is free again when it ends.
    if (o.first) {
        const QString error = numbers.reserveRange(o.run.factory, *o.first, o.run.count.value_or(0),
                                                   station.stationName(), station.runId());
        if (!error.isEmpty()) return UsageError("produce: --first-meter: " + Utf8(error));
    }
    const auto endRange = qScopeGuard([&] {
        if (o.first) numbers.endReservation(station.runId());
    });
    const QString path = o.run.line.portPath;
    if (const std::string e = OpenFailure(link.open(o.run.line), o.run.line, link); !e.empty()) {
        Message(e);
        return kExitPort;
    }
    // A signal that came while the port was being opened.
    if (const int s = interrupts.caught(); s != 0) {
        link.close();
        Message(std::string("interrupted by ") + Interrupts::Name(s) + "; the port was closed");
        return kExitInterrupted;
    }

    Report report(o.json);
    QEventLoop loop;
    int code = kExitOk;
    QObject::connect(&station, &Station::stepEnded, &loop, [&](const StepEnd& s) {
        held.show([&report, s](bool) {
            if (!s.detail.isEmpty()) Message(Utf8(s.detail));
            report.StepDone(s);
        });
    });
    // The meter's line first, then its label's: a label never changes the meter's result.
    labels::MeterLabels meterLabels(&numbers);
    meterLabels.setSettings(o.labels);
    QObject::connect(&station, &Station::meterEnded, &loop, [&](const MeterResult& m) {
        held.show([&report, &meterLabels, m](bool) {
            report.MeterDone(m);
            meterLabels.meterEnded(m.pass, m.factory, m.meter);
        });
    });
    QObject::connect(&meterLabels, &labels::MeterLabels::labelDone, &loop,
                     [&](const labels::LabelOutcome& l) {
                         report.Label(l);
                         if (!l.recordError.isEmpty()) Message("produce: " + Utf8(l.recordError));
                     });
    QObject::connect(&station, &Station::notice, &loop,
                     [](const QString& text) { Message("produce: " + Utf8(text)); });
    // Why the run ended, told once every line it shows is out (lines may still wait for
    // their rows to become durable): the message is the last thing the operator reads.
    std::string endMessage;
    QObject::connect(&station, &Station::ending, &loop, [&](const RunEnd& end) {
        // Closed before the message: the message tells what already happened.
        const bool open = link.isOpen();
        link.close();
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
    QObject::connect(&interrupts, &Interrupts::interrupted, &loop, [&](int s) {
        signal = s;
        station.stop();
    });
    std::unique_ptr<ScannedLines> scanned;
    if (o.run.numbers == NumberSource::Scan) scanned = std::make_unique<ScannedLines>(station);

    if (const QString e = station.start(); !e.isEmpty()) return Fail("produce: " + Utf8(e));
    if (station.phase() != station::Phase::Ended) loop.exec();
    if (code == kExitInterrupted || interrupts.caught() != 0) records.Abandon();
    records.Settle();
    report.Summary(o.run.factory, station.counters());
    if (!endMessage.empty()) Message(endMessage);
    if (code == kExitOk && station.counters().failed > 0) code = kExitFailed;
    // A signal at the very end still counts.
    if (const int s = interrupts.caught(); s != 0 && code != kExitInterrupted) {
        const bool open = link.isOpen();
        link.close();
        Message(std::string("interrupted by ") + Interrupts::Name(s) +
                (open ? "; the port was closed" : ""));
        code = kExitInterrupted;
    }
    link.close();
    records.Finish();
    return code;
}

}  // namespace qm::cli
