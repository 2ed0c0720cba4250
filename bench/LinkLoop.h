#pragma once
// The measuring loop the link benchmarks share: one open link and read-data after read-data on
// it, each to the reply that answers it; and what such an exchange costs on a real line.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Reply.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"

namespace qm::bench {

// A byte on an 8N1 line: start bit, 8 data bits, stop bit.
inline constexpr double kBitsPerByte = 10;
inline constexpr double kBaud = 2400;

// ms on a 2400 8N1 line for a command, its echo and the reply.
inline double WireMs(std::size_t sent, std::size_t reply) {
    return double(sent * 2 + reply) * kBitsPerByte / kBaud * 1000;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Ends the benchmark when the port cannot be used or the meter does not answer.
class LinkLoop {
  public:
    explicit LinkLoop(const QString& port) {
        frame_ = BuildFrame(Command::ReadData, CommandInputs::Initial(), LocalTime{});
        QObject::connect(&link_, &MeterLink::frameDecoded, &loop_,
                         [this](const Reply& reply, bool answered) {
                             if (!answered) return;
                             replyBytes_ = reply.frameText.size() / 3;  // "FE " per byte
                             loop_.quit();
                         });
        QObject::connect(&link_, &MeterLink::timedOut, &loop_, [port] {
            std::fprintf(stderr, "the virtual meter did not answer on %s\n", qPrintable(port));
            std::exit(1);
        });
        QObject::connect(&link_, &MeterLink::portLost, &loop_, [this] {
            lost_ = true;
            loop_.quit();
        });
        LineSettings settings;
        settings.portText = settings.portPath = port;
        // A serial-device server lets a device go a moment after the connection that held it
        // ends; a new connection meanwhile is turned away, at once or just after it was let in.
        for (int i = 0; i < 50; ++i) {
            lost_ = false;
            if (link_.open(settings) == MeterLink::OpenResult::Opened && Run(20) >= 0) return;
            QThread::msleep(100);
        }
        std::fprintf(stderr, "cannot use %s: %s\n", qPrintable(port),
                     qPrintable(link_.errorText()));
        std::exit(1);
    }

    // ms per exchange over `n` exchanges; -1 when the port was lost.
    double Run(int n) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < n && !lost_; ++i) {
            link_.send(frame_);
            loop_.exec();
        }
        return lost_ ? -1 : double(clock.nsecsElapsed()) / 1e6 / n;
    }

    std::size_t sentBytes() const { return std::size_t(frame_.count); }
    std::size_t replyBytes() const { return replyBytes_; }

  private:
    MeterLink link_;
    BuiltFrame frame_;
    QEventLoop loop_;
    std::size_t replyBytes_ = 0;
    bool lost_ = false;
};

}  // namespace qm::bench
