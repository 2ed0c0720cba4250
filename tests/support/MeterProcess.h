#pragma once
// A virtual meter (quillmere-meter) on a pty of its own, for the life of the object: the
// device path it printed, what it logged, and its process for signals.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

namespace qm::test {

class MeterProcess {
  public:
    MeterProcess(const QString& program, const QStringList& args) {
        process_.start(program, args);
        if (!process_.waitForStarted(30000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && clock.elapsed() < 30000) process_.waitForReadyRead(200);
        device_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~MeterProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    MeterProcess(const MeterProcess&) = delete;
    MeterProcess& operator=(const MeterProcess&) = delete;

    // The device path it printed; empty when it did not start.
    QString device() const { return device_; }
    void killNow() {
        process_.kill();  // SIGKILL: no clean-up of its own
        process_.waitForFinished(30000);
    }
    // What it logged so far.
    QByteArray log() {
        process_.waitForReadyRead(0);
        return log_ += process_.readAllStandardError();
    }
    // Waits until `text` appears `times` times in the log; false after `ms`.
    bool waitForLog(const QByteArray& text, int times = 1, int ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        while (log().count(text) < times) {
            if (clock.elapsed() > ms) return false;
            process_.waitForReadyRead(50);
        }
        return true;
    }
    // Sends `sig`: SIGUSR1 takes the meter away, SIGUSR2 places a fresh one.
    void signal(int sig) { ::kill(pid_t(process_.processId()), sig); }
    QProcess& process() { return process_; }

  private:
    QProcess process_;
    QString device_;
    QByteArray log_;
};

// The operator at a production line with one virtual meter: a meter whose result has been
// shown is taken away, and a fresh one placed once the run has found the line silent twice
// (the meter logged two frames it ignored).
class LineOperator {
  public:
    explicit LineOperator(MeterProcess& meter) : meter_(meter) {}

    // One look at the line, with the number of meters whose result has been shown so far.
    void Look(int results) {
        static const QByteArray kIgnoredFrame = "ignored FE FE FE 68";
        if (away_) {
            if (meter_.log().count(kIgnoredFrame) < ignored_ + 2) return;
            meter_.signal(SIGUSR2);
            away_ = false;
            return;
        }
        if (results == results_) return;
        results_ = results;
        ignored_ = int(meter_.log().count(kIgnoredFrame));
        meter_.signal(SIGUSR1);
        away_ = true;
    }

  private:
    MeterProcess& meter_;
    int results_ = 0;
    int ignored_ = 0;
    bool away_ = false;
};

}  // namespace qm::test
