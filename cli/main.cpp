// quillmere-cli: builds command frames, decodes captured bytes and runs commands against a
// port, with the protocol core and the serial link the window uses.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#ifndef QM_LABELS_PROGRAM
#include <QGuiApplication>
#endif

#include "cli/Cli.h"
#include "cli/Options.h"
#include "os/Interrupts.h"

namespace qm::cli {

namespace {

#ifdef QM_LABELS_PROGRAM
// Run by QM_LABELS_PROGRAM, the program linked with the libraries of drawing and printing.
constexpr int (*ProduceRun)(const Args&) = nullptr;
constexpr int (*LabelRun)(const Args&) = nullptr;
#else
constexpr int (*ProduceRun)(const Args&) = ProduceCommand;
constexpr int (*LabelRun)(const Args&) = LabelCommand;
#endif

struct Subcommand {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args&);  // null: run by the labels program
    // Labels need fonts and painting: a GUI application without a display.
    enum class Draws { Never, Always, WithLabelOptions } draws = Draws::Never;
};

constexpr Subcommand kSubcommands[] = {
    {"frame",
     "frame COMMAND [--factory T] [--meter T] [--count T] [--amount T] [--reading D]\n"
     "        [--valve open|close] [--time \"YYYY-MM-DD hh:mm:ss\"]\n"
     "    Prints the command's frame in hex. COMMAND: read-address write-address valve\n"
     "    recharge clear base-reading read-data clock debug.",
     FrameCommand},
    {"decode",
     "decode [--json] [--count T] [--amount T] [HEX ...]\n"
     "    Decodes received bytes (from the arguments, or stdin when there are none) as the\n"
     "    log would show them, or as JSON events with --json.",
     DecodeCommand},
    {"send",
     "send COMMAND... --port PATH [--baud N] [--data-bits 5|6|7|8] [--parity N|E|M|O|S]\n"
     "        [--stop-bits 1|2] [--timeout-ms N] [the field options of frame] [--json]\n"
     "        [--keep-going] [--stdin] [--records PATH|URL | --no-records]\n"
     "    Sends the commands, in order over one open port, to the meter on PATH (line\n"
     "    2400 8N1 unless given) and prints each exchange as the log shows it, or as JSON\n"
     "    events with --json, until its reply is decoded or its reply timeout (5000 ms\n"
     "    unless given) has passed. A timeout ends the run unless --keep-going. With\n"
     "    --stdin the commands come from standard input, one \"COMMAND [field options]\"\n"
     "    a line, each result printed before the next line is read.\n"
     "    Exit: 0 every reply decoded, else that of the first command without its reply:\n"
     "    3 timeout, 1 port failure (or standard output closed); 2 bad input (nothing\n"
     "    sent; with --stdin a bad line is skipped); 130 interrupted by SIGINT, SIGTERM\n"
     "    or SIGHUP, the port closed first. Every exchange is kept in the records\n"
     "    (--records, else QUILLMERE_RECORDS, else the default file) before it is shown.",
     SendCommand},
    {"produce",
     "produce --port PATH [line options of send] [--factory N] [--first-meter N | --continue]\n"
     "        [--count N] [--steps LIST] [--records PATH|URL] [--json]\n"
     "        [--label-printer NAME | --label-dir DIR] [--label-size WxH] [--label-text T]\n"
     "    A production run: each meter placed on the line gets the next meter number of\n"
     "    the factory from the records, the steps (write-address,base-reading=000000000,\n"
     "    clock,clear,read-data unless given) and a read-back check, then the run waits for\n"
     "    it to be taken away. One line per meter, \"786710 00000042 PASS 1.8 s\", and a\n"
     "    summary. Ends after --count meters, or on SIGINT, SIGTERM or SIGHUP. Every PASS\n"
     "    gets its label on --label-printer or as DIR/<14 digits>.pdf; one that cannot\n"
     "    be printed leaves the meter PASS and says why on its own line.\n"
     "    Exit: 0 every meter passed, 4 some failed, 1 port failure or records\n"
     "    unavailable, 2 bad options (nothing sent), 130 interrupted.",
     ProduceRun, Subcommand::Draws::WithLabelOptions},
    {"records",
     "records [--meter N] [--factory N] [--command C] [--since DATE] [--until DATE]\n"
     "        [--outcome ok|timeout|lost|failed|unsolicited] [--limit N] [--records PATH|URL]\n"
     "        [--json | --csv] [--lang zh|en]\n"
     "    Prints the recorded exchanges, newest first: an aligned table, JSON lines, or CSV\n"
     "    (UTF-8 with BOM). DATE: YYYY-MM-DD or \"YYYY-MM-DD hh:mm[:ss]\", local time; --until\n"
     "    includes the day, minute or second it names. The records are the file or database\n"
     "    named by --records, else by QUILLMERE_RECORDS, else ~/.local/share/quillmere/\n"
     "    records.sqlite3. Exit: 0 rows or none (message on stderr), 2 bad options,\n"
     "    1 records unreadable.",
     RecordsCommand},
    {"label",
     "label FACTORY METER (--printer NAME | --pdf FILE | --png FILE [--dpi N])\n"
     "        [--size WxH] [--margin MM] [--text T]\n"
     "    Prints one meter's label on a printer (a CUPS queue), or saves it as a PDF or a\n"
     "    PNG picture (300 dpi unless given): the number as text, \"786710 00004567\", a\n"
     "    Code 128 and a QR code holding its 14 digits, and an optional second line.\n"
     "    Size in millimetres, 40x25 unless given, margin 2 mm. Exit: 0 printed or saved,\n"
     "    1 not printed (no such printer, printer stopped, file not writable), 2 bad options.",
     LabelRun, Subcommand::Draws::Always},
};

void PrintUsage(std::ostream& out) {
    out << "Usage: " << kProgram << " SUBCOMMAND [OPTIONS]\n"
        << "       " << kProgram << " SUBCOMMAND --help\n"
        << "       " << kProgram << " --version\n\n";
    for (const Subcommand& s : kSubcommands) out << "  " << kProgram << ' ' << s.usage << "\n\n";
    out << "  " << kProgram << " -h | --help | help\n    Prints this text.\n\n";
    out << "  " << kProgram << " --version\n    Prints the program's name and version.\n";
}

#ifdef QM_LABELS_PROGRAM
// The folder this program was started from.
std::string OwnFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string self(path, std::size_t(n));
    return self.substr(0, self.rfind('/') + 1);
}

// Runs the labels program in this process's place with the same arguments: from beside this
// program (a build tree), else from where it is installed. Signals that come meanwhile wait
// (the signal mask outlives exec) until the labels program has caught them, so that one still
// ends the run with exit 130. Returns only when it could not be started.
int RunLabelsProgram(char** argv) {
    const std::string folder = OwnFolder();
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&mask, signal);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    std::string tried;
    int error = ENOENT;
    for (const char* place : {QM_LABELS_PROGRAM, QM_LABELS_PROGRAM_FROM_BIN}) {
        tried = folder + place;
        ::execv(tried.c_str(), argv);
        error = errno;
        if (error != ENOENT) break;
    }
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    std::cerr << kProgram << ": cannot start " << tried << ": " << std::strerror(error) << '\n';
    return kExitFailure;
}
#endif

}  // namespace

int UsageError(std::string_view message) {
    std::cerr << kProgram << ": " << message << '\n';
    return kExitUsage;
}

}  // namespace qm::cli

int main(int argc, char** argv) {
    using namespace qm::cli;
    // Before anything else: a signal from the first instant on ends the program with exit
    // 130 (a run under way closes its port first), never by the signal's default action.
    qm::Interrupts::Install();
    // A reader that goes away shows as a failed write, which ends the run with a message.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    const std::string_view subcommand = argv[1];
    if (subcommand == "-h" || subcommand == "--help" || subcommand == "help") {
        PrintUsage(std::cout);
        return kExitOk;
    }
    if (subcommand == "--version") {
        std::cout << VersionText() << '\n';
        return kExitOk;
    }
    const Subcommand* chosen = nullptr;
    for (const Subcommand& s : kSubcommands)
        if (s.name == subcommand) chosen = &s;
    if (!chosen)
        return UsageError("unknown subcommand '" + std::string(subcommand) + "' (try --help)");
#ifdef QM_LABELS_PROGRAM
    if (!chosen->run) return RunLabelsProgram(argv);
#endif

    // The program's own name in help texts, whatever path it was started by; Qt sees none of
    // the arguments. A subcommand that draws gets fonts and painting without any display.
    static char name[] = "quillmere-cli";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* qtArgv[] = {name, platform, offscreen, nullptr};
    bool draws = chosen->draws == Subcommand::Draws::Always;
    for (int i = 2; i < argc && chosen->draws == Subcommand::Draws::WithLabelOptions; ++i)
        draws = draws || std::string_view(argv[i]).starts_with("--label-");
    static int qtArgc = draws ? 3 : 1;
    // Drawing wants a runtime folder of the user's own; started outside a session (a service,
    // su, ssh) there is none and Qt would say so on stderr. A private one (0700, removed at
    // the end) stands in.
    std::unique_ptr<QTemporaryDir> runtime;
    if (draws && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/quillmere-cli-runtime-XXXXXX"));
        if (runtime->isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    std::unique_ptr<QCoreApplication> app;
#ifndef QM_LABELS_PROGRAM
    if (draws) app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
#endif
    if (!app) app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);

    Args args;
    for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const int code = chosen->run(args);
    std::cout.flush();
    // A signal as the run ended still counts.
    if (qm::Interrupts::Arrived()) return kExitInterrupted;
    if (code == kExitOk && std::cout.fail()) {
        std::cerr << kProgram << ": standard output could not be written\n";
        return kExitPort;
    }
    return code;
}
