#pragma once
// quillmere-cli's runs: the virtual meter it talks to, and the JSON event lines parsed and
// built for comparison.
#include <QByteArray>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "MeterProcess.h"
#include "Programs.h"

namespace qm::test {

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
