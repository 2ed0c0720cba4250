#pragma once
// A window that records what the exchange and the reply decoding do to it.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

#include "protocol/MeterWindow.h"
#include "serial/MeterLink.h"

class RecordingWindow : public qm::MeterWindow {
  public:
    void WriteLogPrintMemo(std::string_view text) override {
        log << QString::fromUtf8(text.data(), qsizetype(text.size()));
        // -1 marks a line written before `clock` was started.
        logTimes << (clock.isValid() ? clock.elapsed() : -1);
        if (onLog) onLog();
    }
    void PlainLine(std::string_view text) override {
        plain << QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    void StopSendTimer() override { link->StopSendTimer(); }
    void SetFieldText(qm::Field, std::string_view) override {}
    void SetValveState(int) override {}
    std::optional<std::int32_t> ReadFieldNumber(qm::Field) override { return 0; }
    bool ReplyAwaited() override { return link->ReplyAwaited(); }

    // Counts lines that contain `needle`, not occurrences: a line holding it twice adds 1.
    int count(const QString& needle) const {
        int n = 0;
        for (const QString& line : log) n += line.contains(needle) ? 1 : 0;
        return n;
    }

    qm::MeterLink* link = nullptr;
    QStringList log;
    QList<qint64> logTimes;  // ms on `clock` when each line was written
    QStringList plain;
    QElapsedTimer clock;
    std::function<void()> onLog;
};
