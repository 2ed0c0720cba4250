#pragma once
// Running quillmere-cli (and the virtual meter it talks to), and its JSON event lines parsed
// and built for comparison.
#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

namespace qm::test {

struct Result {
    int code = -1;  // -1: did not start, crashed or hung
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end with `input` on its stdin.
inline Result Run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000)) return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    Result r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

#ifdef QM_METER_PATH
// quillmere-meter on a pty of its own, for the life of the object.
class Meter {
  public:
    explicit Meter(const QStringList& args = {}) {
        process_.start(QStringLiteral(QM_METER_PATH), args);
        if (!process_.waitForStarted(30000)) return;
        QElapsedTimer clock;
        clock.start();
        while (!process_.canReadLine() && clock.elapsed() < 30000) process_.waitForReadyRead(1000);
        device_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~Meter() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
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
    bool waitForLog(const QByteArray& text, int times = 1, int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (log().count(text) < times) {
            if (clock.elapsed() > ms) return false;
            process_.waitForReadyRead(50);
        }
        return true;
    }
    // SIGUSR1 takes the meter away, SIGUSR2 places a fresh one.
    void signal(int sig) { ::kill(pid_t(process_.processId()), sig); }

  private:
    QProcess process_;
    QString device_;
    QByteArray log_;
};
#endif

// One object per non-empty line; an empty list if any line is not a JSON object.
inline QList<QJsonObject> JsonLines(const QByteArray& out) {
    QList<QJsonObject> events;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty()) continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            qWarning() << "not a JSON object:" << line;
            return {};
        }
        events << doc.object();
    }
    return events;
}

inline QJsonObject Log(bool stamped, const QString& text) {
    return {{"event", "log"}, {"stamped", stamped}, {"text", text}};
}
// A reply event: the command and the values it carried.
inline QJsonObject ReplyEvent(const char* command, QJsonObject values = {}) {
    values.insert("event", "reply");
    values.insert("command", command);
    return values;
}
inline QJsonObject Timer(const char* state) {
    return {{"event", "timer"}, {"state", state}};
}

}  // namespace qm::test
