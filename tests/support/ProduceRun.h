#pragma once
// quillmere-cli produce against a virtual meter of its own, to the run's end, with the test as
// the operator of the line.
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include "CliRun.h"

namespace qm::test {

struct ProduceRun {
    int code = -1;  // -1: crashed or did not end
    QByteArray out;
    QByteArray err;
    QByteArray meterLog;
};

// produce on a fresh meter (started with `meterArgs`), `input` on its standard input.
inline ProduceRun Produce(const QStringList& args, const QByteArray& input = {},
                          const QStringList& meterArgs = {}) {
    Meter meter(meterArgs);
    LineOperator line(meter);
    QProcess cli;
    cli.start(QM_CLI_PATH,
              QStringList{"produce", "--port", meter.device(), "--timeout-ms", "300"} + args);
    cli.write(input);
    cli.closeWriteChannel();
    ProduceRun r;
    QElapsedTimer clock;
    clock.start();
    while (cli.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        cli.waitForReadyRead(20);
        r.out += cli.readAllStandardOutput();
        // A meter's result: its line, or its JSON event.
        line.Look(int(r.out.count(" PASS ") + r.out.count(" FAIL ") +
                      r.out.count("\"event\":\"meter\"")));
    }
    // waitForFinished() answers false for a process that has already ended.
    if (cli.state() != QProcess::NotRunning) cli.waitForFinished(10000);
    r.out += cli.readAllStandardOutput();
    r.err = cli.readAllStandardError();
    r.code = cli.state() == QProcess::NotRunning && cli.exitStatus() == QProcess::NormalExit
                 ? cli.exitCode()
                 : -1;
    r.meterLog = meter.log();
    return r;
}

}  // namespace qm::test
