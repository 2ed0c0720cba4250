// quillmere-cli send COMMAND... --port PATH [line options] [--timeout-ms N] [field options]
// [--json] [--keep-going] [--stdin]: commands against a real port through the window's serial
// link, one after another over one open port, each printed as the log shows the exchange
// until its reply is decoded or its reply timeout has passed.
#include <QObject>
#include <QProcess>
#include <QScopeGuard>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "cli/StdinLines.h"
#include "os/Interrupts.h"
#include "protocol/Commands.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"
#include "serial/PortAddress.h"
#include "station/RunOptions.h"
#include "station/RunRecords.h"

namespace qm::cli {

namespace {

struct SendOptions {
    LineSettings line;  // the link dialog's initial selections unless given
    int timeoutMs = MeterLink::kReplyTimeoutMs;
    bool json = false;
    bool keepGoing = false;
    bool fromStdin = false;
    CommandInputs inputs = CommandInputs::Initial();
    std::optional<LocalTime> time;
    std::vector<Command> commands;
    QString records;  // --records, empty: not given
    bool noRecords = false;
};

std::string Quoted(const QString& s) {
    return "'" + Utf8(s) + "'";
}

// The options of the run; "" or a message naming the option.
std::string ReadRunOptions(const QCommandLineParser& p, SendOptions& o) {
    const auto set = [&p](const char* name) { return p.isSet(QLatin1String(name)); };
    if (std::string e = ReadLineOptions(p, o.line, o.timeoutMs); !e.empty()) return e;
    o.json = set("json");
    o.keepGoing = set("keep-going");
    o.fromStdin = set("stdin");
    o.records = p.value(QStringLiteral("records"));
    o.noRecords = set("no-records");
    if (set("records") && o.records.isEmpty()) return "--records: a path or URL is needed";
    return {};
}

// Every command named, each checked as its button would check it before anything is sent.
std::string ReadCommands(const QStringList& names, SendOptions& o) {
    if (o.fromStdin && !names.isEmpty())
        return "send: --stdin reads the commands from standard input, not '" + Utf8(names.first()) +
               "'";
    if (!o.fromStdin && names.isEmpty()) return "send: missing COMMAND";
    for (const QString& name : names) {
        const CommandInfo* info = FindCommand(Utf8(name));
        if (!info) return "send: unknown command " + Quoted(name);
        if (std::string e = InputError(info->command, o.inputs, o.time); !e.empty()) return e;
        o.commands.push_back(info->command);
    }
    return {};
}

// A run's exit code: that of the first command without its reply; an interrupt decides it
// whenever one came.
class RunCode {
  public:
    void Note(int code) {
        if (code_ == kExitOk) code_ = code;
    }
    int Final(const Session& session) const {
        return session.endCode() == kExitInterrupted ? kExitInterrupted : code_;
    }

  private:
    int code_ = kExitOk;
};

// Whether the run goes on after a command that ended with `code`.
bool GoesOn(const Session& session, int code, bool keepGoing) {
    if (session.hasEnded()) return false;
    return code == kExitOk || code == kExitUsage || keepGoing;
}

int RunCommands(Session& session, const SendOptions& o) {
    RunCode code;
    for (const Command command : o.commands) {
        const Outcome outcome = session.Run(command, o.inputs, o.time);
        code.Note(outcome.code);
        if (!GoesOn(session, outcome.code, o.keepGoing)) break;
    }
    return code.Final(session);
}

// One line of standard input: "COMMAND [field options]", words split as a shell would for
// quotes ("--time \"2024-03-05 09:07:30\""). The line's options apply to it on top of those
// of the command line.
std::string ReadLine(const QString& text, CommandInputs& inputs, std::optional<LocalTime>& time,
                     Command& command) {
    QCommandLineParser parser;
    AddFieldOptions(parser);
    const QString program = QString::fromUtf8(kProgram.data(), qsizetype(kProgram.size()));
    if (!parser.parse(QStringList{program} + QProcess::splitCommand(text)))
        return ParseError(parser);
    if (std::string e = ReadFieldOptions(parser, inputs, time); !e.empty()) return e;
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) return "missing COMMAND";
    if (words.size() > 1) return "one command per line, not also " + Quoted(words[1]);
    const CommandInfo* info = FindCommand(Utf8(words.first()));
    if (!info) return "unknown command " + Quoted(words.first());
    command = info->command;
    return InputError(command, inputs, time);
}

int RunLines(Session& session, Output& output, const SendOptions& o) {
    StdinLines lines;
    // An end of the session (lost port, signal) ends the wait for the next line too; not
    // after the lines are gone.
    const QMetaObject::Connection stop =
        QObject::connect(&session, &Session::ended, &session, [&lines] { lines.Stop(); });
    const auto disconnect = qScopeGuard([&stop] { QObject::disconnect(stop); });
    RunCode code;
    int number = 0;
    while (const std::optional<std::string> text = lines.Next()) {
        ++number;
        const QString line = QString::fromUtf8(*text).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;

        CommandInputs inputs = o.inputs;
        std::optional<LocalTime> time = o.time;
        Command command{};
        if (const std::string e = ReadLine(line, inputs, time, command); !e.empty()) {
            // Output like the rest: after the earlier lines' own, which may wait for their rows.
            output.Message("line " + std::to_string(number) + ": " + e);
            output.End({}, kExitUsage);
            code.Note(kExitUsage);
            if (!session.CheckOutput()) break;
            continue;
        }
        const Outcome outcome = session.Run(command, inputs, time);
        if (!session.hasEnded()) output.End(Info(command).cliName, outcome.code);
        code.Note(outcome.code);
        session.CheckOutput();
        if (!GoesOn(session, outcome.code, o.keepGoing)) break;
    }
    return code.Final(session);
}

}  // namespace

// The line options shared by send and produce: the run options' table.
std::string ReadLineOptions(const QCommandLineParser& p, LineSettings& line, int& timeoutMs) {
    station::RunChoices c;
    c.run.line = line;
    c.run.replyTimeoutMs = timeoutMs;
    if (const QString e = station::ReadRunOptions(p, station::RunOptionSet::Line, c); !e.isEmpty())
        return Utf8(e);
    line = c.run.line;
    timeoutMs = c.run.replyTimeoutMs;
    return {};
}

void AddLineOptions(Parser& parser) {
    station::AddRunOptions(parser.qt(), station::RunOptionSet::Line);
}

int SendCommand(const Args& args) {
    Parser parser(
        QStringLiteral("send"), QStringLiteral("COMMAND..."),
        QString::fromStdString(CommandNames()) +
            QStringLiteral(": run in this order over one open port."),
        QStringLiteral(
            "Sends the commands to the meter on PATH (line 2400 8N1 unless given), one after\n"
            "another, and prints each exchange as the log shows it, or as JSON events with\n"
            "--json, until its reply is decoded or its reply timeout has passed.\n"
            "Exit: 0 every reply decoded; else the code of the first command without its\n"
            "reply: 3 timeout, 1 port failure (or standard output closed); 2 bad input\n"
            "(nothing sent); 130 interrupted by SIGINT, SIGTERM or SIGHUP (the port closed\n"
            "first).\n"
            "Every exchange is kept in the records (--records, else QUILLMERE_RECORDS, else\n"
            "~/.local/share/quillmere/records.sqlite3) before it is shown; when they cannot be\n"
            "kept the run goes on and says so once."));
    AddLineOptions(parser);
    AddFieldOptions(parser.qt());
    parser.Add(QStringLiteral("json"), QStringLiteral("Print JSON events, one per line."));
    parser.Add(QStringLiteral("keep-going"),
               QStringLiteral("Run the remaining commands after a timeout (a failed port ends "
                              "the run anyway)."));
    parser.Add(QStringLiteral("stdin"),
               QStringLiteral("Read the commands from standard input, one per line: COMMAND "
                              "[field options]; each result is printed before the next line "
                              "is read. A bad line is reported and skipped (exit 2 at the "
                              "end)."));
    parser.Add(QStringLiteral("records"),
               QStringLiteral("Keep the records of the exchanges in this SQLite file or "
                              "postgresql:// database (instead of QUILLMERE_RECORDS or the "
                              "default file)."),
               QStringLiteral("PATH|URL"));
    parser.Add(QStringLiteral("no-records"), QStringLiteral("Keep no records of this run."));
    if (const std::optional<int> code = parser.Parse(args)) return *code;

    const QCommandLineParser& p = parser.qt();
    SendOptions o;
    if (std::string e = ReadRunOptions(p, o); !e.empty()) return UsageError(e);
    if (std::string e = ReadFieldOptions(p, o.inputs, o.time); !e.empty()) return UsageError(e);
    if (std::string e = ReadCommands(p.positionalArguments(), o); !e.empty()) return UsageError(e);
    if (o.line.portPath.isEmpty()) return UsageError("send: missing --port PATH");
    const records::Location location = station::RecordsLocation(o.records, o.noRecords);
    if (location.kind == records::Location::Kind::Invalid)
        return UsageError("send: " + Utf8(records::RedactedUrl(location.error)));

    Output output(o.json ? Output::Mode::Json : Output::Mode::Log, std::cout, std::cerr);
    output.flushEachLine = true;
    output.printAddress = true;
    // The session's link outlives the records that watch it: the session is made after the
    // records (they listen to its link first) but lives longer. At the end the port closes,
    // then the records finish and go, then the link.
    std::optional<Session> session;
    // The records open on the writer's thread while the port opens and the first exchange
    // runs; what the run shows waits for the open, so that a store that cannot be opened is
    // told before any exchange line or message about the port. The rows are committed beside
    // the link; each exchange is shown once its row is.
    station::RunRecords records(Tell);
    records.CommitAside([&output](qint64 seq) { output.HoldUntil(seq); },
                        [&output](qint64 seq) { output.Durable(seq); });
    records.Begin(location);
    const auto finish = qScopeGuard([&records] { records.Finish(); });

    // Caught from before the open on, so that the port is never left open by a signal.
    Interrupts interrupts;
    session.emplace(output, std::cerr, &interrupts,
                    [&records](MeterLink& link) { records.Attach(link); });
    const auto close = qScopeGuard([&session] { session->Close(); });
    // A message (an interrupt, a lost port) comes after the records' own and after the lines
    // waiting for their rows.
    session->SetBeforeMessage([&records] {
        records.Ready();
        records.Settle();
    });
    records.SetLine(o.line);
    if (const int opened = session->Open(o.line, o.timeoutMs); opened != kExitOk) return opened;
    const int code = o.fromStdin ? RunLines(*session, output, o) : RunCommands(*session, o);
    // A signal that came with the last reply or the end of input still counts: the port is
    // closed in order and the run reported as interrupted.
    interrupts.caught();
    return session->endCode() == kExitInterrupted ? kExitInterrupted : code;
}

}  // namespace qm::cli
