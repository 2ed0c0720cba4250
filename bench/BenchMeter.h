#pragma once
// A virtual meter process for the benchmarks: started on its own pseudo-terminal, whose path it
// prints first; ended with the benchmark.
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

struct Meter {
    QProcess process;
    QString device;

    bool Start(const QStringList& args = {}) {
        // Its log is not wanted, and a pipe nobody reads would stop it once full.
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral(QM_METER_PATH), args);
        if (!process.waitForStarted(30000)) return false;
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine() && t.elapsed() < 30000) process.waitForReadyRead(1000);
        device = QString::fromUtf8(process.readLine()).trimmed();
        return !device.isEmpty();
    }
    ~Meter() {
        process.terminate();
        process.waitForFinished(10000);
    }
};
