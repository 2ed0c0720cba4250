#pragma once
// Running a program to its end (quillmere-cli, say), the virtual meter it talks to, and the
// JSON event lines parsed and built for comparison.
#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "MeterProcess.h"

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
// quillmere-meter of this build.
class Meter : public MeterProcess {
  public:
    explicit Meter(const QStringList& args = {})
        : MeterProcess(QStringLiteral(QM_METER_PATH), args) {}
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
