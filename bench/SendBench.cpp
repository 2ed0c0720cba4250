// What a script pays per exchange with quillmere-cli send, against the virtual meter: ten
// read-data commands in one run, and one run per command, each set against the same exchange
// driven by the link inside one process. A pty ignores the baud rate, so the exchanges take no
// wire time here; what is left over the in-process exchange is the program's own overhead,
// which is set against the wire time the exchange takes on a real 2400 8N1 line.
//
// Ten commands per run are measured with records kept (an SQLite file of the benchmark's own)
// and with --no-records; and the program's start alone (--version), which every run pays.
//
// On a real line the program's own work may go on while an exchange is on the wire (the
// records open during the first exchange, rows are committed during the next): a second
// meter holds each reply for the exchange's wire time, and what a run takes beyond the same
// exchanges driven in process is what the line waits for the program.
//
// quillmere-send-bench [RUNS [LINE_RUNS]]   (runs per batch; 20 and 2 unless given)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/BenchMeter.h"
#include "bench/LinkLoop.h"

namespace {

constexpr int kCommandsPerRun = 10;
constexpr int kInProcessExchanges = 500;
constexpr int kBatches = 5;
constexpr int kLineBatches = 3;

// One run of quillmere-cli as a script starts it: spawned (no Qt in the way), its output read
// through a pipe to the end. Ends the benchmark if the run fails.
void RunCli(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[65536];
    while (spawned == 0 && ::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quillmere-cli failed (status %d)\n", status);
        std::exit(1);
    }
}

// quillmere-cli send with `commands` read-data commands: ms per exchange, the median of
// `batches` batches of `runs` runs (the machine may be busy with other work meanwhile).
// `records`: the SQLite file the runs keep their records in; empty: --no-records.
double Cli(const QString& device, int commands, int runs, int batches, const QString& records,
           int warmUps = 3) {
    std::vector<std::string> args = {QM_CLI_PATH, "send"};
    for (int i = 0; i < commands; ++i) args.push_back("read-data");
    args.push_back("--port");
    args.push_back(device.toStdString());
    if (records.isEmpty()) {
        args.push_back("--no-records");
    } else {
        args.push_back("--records");
        args.push_back(records.toStdString());
    }
    for (int i = 0; i < warmUps; ++i) RunCli(args);  // warm up: page cache, dynamic loader
    std::vector<double> perExchange;
    for (int b = 0; b < batches; ++b) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < runs; ++i) RunCli(args);
        perExchange.push_back(double(clock.nsecsElapsed()) / 1e6 / runs / commands);
    }
    return qm::bench::Median(perExchange);
}

// quillmere-cli --version: what every run pays before it does anything (the programs and
// libraries loaded, the Qt application made and ended), ms per run as Cli() takes it.
double StartAlone(int runs, int batches) {
    const std::vector<std::string> args = {QM_CLI_PATH, "--version"};
    for (int i = 0; i < 3; ++i) RunCli(args);
    std::vector<double> perRun;
    for (int b = 0; b < batches; ++b) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < runs; ++i) RunCli(args);
        perRun.push_back(double(clock.nsecsElapsed()) / 1e6 / runs);
    }
    return qm::bench::Median(perRun);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int lineRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    Meter meter;
    if (!meter.Start()) {
        std::fprintf(stderr, "the virtual meter did not start\n");
        return 1;
    }

    // The records in a file of the benchmark's own, on the same disk as the user's.
    QTemporaryDir dir(QDir::home().filePath(QStringLiteral(".quillmere-send-bench-XXXXXX")));
    const QString records = dir.filePath(QStringLiteral("records.sqlite3"));
    // The link alone: open once, then read-data after read-data, each to its reply; closed
    // again before the runs open the port.
    double linkMs = 0;
    std::size_t sent = 0;
    std::size_t reply = 0;
    {
        qm::bench::LinkLoop link(meter.device);
        link.Run(20);  // warm up
        linkMs = link.Run(kInProcessExchanges);
        sent = link.sentBytes();
        reply = link.replyBytes();
    }
    const double ten = Cli(meter.device, kCommandsPerRun, runs, kBatches, records);
    const double tenOff = Cli(meter.device, kCommandsPerRun, runs, kBatches, {});
    const double single = Cli(meter.device, 1, runs, kBatches, records);
    const double start = StartAlone(runs, kBatches);

    const double wireMs = qm::bench::WireMs(sent, reply);
    // The same with each reply held for the exchange's wire time.
    Meter line;
    if (!line.Start({QStringLiteral("--delay"), QString::number(std::lround(wireMs))})) {
        std::fprintf(stderr, "the virtual meter did not start\n");
        return 1;
    }
    double lineLinkMs = 0;
    {
        qm::bench::LinkLoop link(line.device);
        lineLinkMs = link.Run(kCommandsPerRun);
    }
    const double lineOn = Cli(line.device, kCommandsPerRun, lineRuns, kLineBatches, records, 1);
    const double lineOff = Cli(line.device, kCommandsPerRun, lineRuns, kLineBatches, {}, 1);

    const double tenOverhead = ten - linkMs;
    const double singleOverhead = single - linkMs;
    std::printf("read-data against quillmere-meter (%zu + %zu + %zu bytes: %.1f ms at 2400 8N1)\n",
                sent, sent, reply, wireMs);
    std::printf("  in-process link loop         %8.3f ms per exchange (%d exchanges)\n", linkMs,
                kInProcessExchanges);
    std::printf("  send, %2d commands per run    %8.3f ms per exchange (median of %d x %d runs)\n",
                kCommandsPerRun, ten, kBatches, runs);
    std::printf(
        "  send, %2d commands, --no-records %5.3f ms per exchange (median of %d x %d runs)\n",
        kCommandsPerRun, tenOff, kBatches, runs);
    std::printf("  send, 1 command per run      %8.3f ms per exchange (median of %d x %d runs)\n",
                single, kBatches, runs);
    std::printf("overhead per exchange over the in-process loop:\n");
    std::printf("  %2d commands per run          %8.3f ms = %.2f %% of the wire time (goal 1 %%)\n",
                kCommandsPerRun, tenOverhead, 100 * tenOverhead / wireMs);
    std::printf("  %2d commands, --no-records    %8.3f ms = %.2f %% of the wire time\n",
                kCommandsPerRun, tenOff - linkMs, 100 * (tenOff - linkMs) / wireMs);
    std::printf("  1 command per run            %8.3f ms = %.2f %% of the wire time\n",
                singleOverhead, 100 * singleOverhead / wireMs);
    std::printf("of which the program's start alone (--version, %.3f ms per run):\n", start);
    std::printf("  %2d commands per run          %8.3f ms = %.2f %% of the wire time\n",
                kCommandsPerRun, start / kCommandsPerRun, 100 * start / kCommandsPerRun / wireMs);
    std::printf("with each reply held %ld ms, as the line takes it (median of %d x %d runs):\n",
                std::lround(wireMs), kLineBatches, lineRuns);
    std::printf("  in-process link loop         %8.3f ms per exchange\n", lineLinkMs);
    std::printf("  %2d commands per run          %8.3f ms = %.2f %% of the wire time\n",
                kCommandsPerRun, lineOn - lineLinkMs, 100 * (lineOn - lineLinkMs) / wireMs);
    std::printf("  %2d commands, --no-records    %8.3f ms = %.2f %% of the wire time\n",
                kCommandsPerRun, lineOff - lineLinkMs, 100 * (lineOff - lineLinkMs) / wireMs);
    return 0;
}
