#pragma once
// The CLI's JSON event lines, parsed and built for comparison.
#include <QByteArray>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace qm::test {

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
inline QJsonObject Field(const char* name, const QString& text) {
    return {{"event", "field"}, {"name", name}, {"text", text}};
}
inline QJsonObject Timer(const char* state) {
    return {{"event", "timer"}, {"state", state}};
}

}  // namespace qm::test
