#pragma once
// Records what the link reports, as the window's log would show it: the sent frames, the
// decoded frames' lines and the timeout line.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

#include "protocol/Commands.h"
#include "protocol/Reply.h"
#include "serial/MeterLink.h"

class LinkRecorder {
  public:
    explicit LinkRecorder(qm::MeterLink& link) {
        QObject::connect(&link, &qm::MeterLink::frameSent, &link, [this](const qm::SentFrame& s) {
            Log(qm::SentLogText(qm::Info(s.command).caption,
                                reinterpret_cast<const std::uint8_t*>(s.bytes.constData()),
                                std::size_t(s.bytes.size())));
        });
        QObject::connect(&link, &qm::MeterLink::frameDecoded, &link,
                         [this](const qm::Reply& r, bool answered) {
                             if (r.kind == qm::FrameKind::Foreign) return;
                             if (r.final() && !answered) ++notAnswering;
                             Log(r.logText);
                             for (const std::string& line : r.lines)
                                 plain << QString::fromStdString(line);
                         });
        QObject::connect(&link, &qm::MeterLink::frameUnawaited, &link,
                         [this](const qm::Reply&) { ++unawaited; });
        QObject::connect(&link, &qm::MeterLink::timedOut, &link,
                         [this] { Log(std::string(qm::kTimeoutText)); });
    }

    int count(const QString& needle) const {
        int n = 0;
        for (const QString& line : log) n += line.contains(needle) ? 1 : 0;
        return n;
    }

    QStringList log;
    QList<qint64> logTimes;  // ms on `clock` when each line was written
    QStringList plain;
    int unawaited = 0;     // frames that completed while no reply was awaited
    int notAnswering = 0;  // replies decoded while awaited that answer no awaited command
    QElapsedTimer clock;
    std::function<void()> onLog;

  private:
    void Log(const std::string& text) {
        log << QString::fromStdString(text);
        logTimes << (clock.isValid() ? clock.elapsed() : -1);
        if (onLog) onLog();
    }
};
