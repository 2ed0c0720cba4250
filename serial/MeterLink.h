#pragma once
// The exchange with the meter over one serial port: open and close, the receive hand-off,
// the transmit path and the reply timeout. Shared by the window and the command-line program;
// it shows no messages itself, it returns results and emits signals.
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/Commands.h"
#include "protocol/MeterWindow.h"
#include "protocol/Receiver.h"
#include "serial/LineSettings.h"

class QTimer;

namespace qm {

class MeterLink : public QObject {
    Q_OBJECT

  public:
    enum class OpenResult {
        NoPort,            // no port entry selected: "没有可用的串口号！"
        OpenFailed,        // missing, or held by another program: "串口打开失败!"
        SettingsRejected,  // the port refused the line settings; closed again, no message
        Opened,
    };
    enum class SendResult {
        PortClosed,     // "串口不可用！"
        NothingToSend,  // count 0: nothing written, logged or armed
        WriteFailed,    // "发送数据出错"; the port has been closed
        Sent,
    };

    // A write that has not completed by then counts as failed.
    static constexpr int kWriteTimeoutMs = 3000;
    // The most bytes one read hands to ProcessRxdData.
    static constexpr qint64 kReadChunk = kRxdBufferSize;

    // `sendTimer` is the reply timer (the window's SendTimer); its timeout runs
    // SendTimerTimer. The window receives the decoded replies and the log lines.
    MeterLink(MeterWindow& window, QTimer& sendTimer, QObject* parent = nullptr);
    ~MeterLink() override;

    OpenResult open(const LineSettings& settings);
    // Always completes; does nothing when the port is closed.
    void close();
    bool isOpen() const { return port_.isOpen(); }

    SendResult send(const std::uint8_t* bytes, std::size_t count, std::string_view caption);

    // The reply period that send() arms; kReplyTimeoutMs unless a caller chooses another
    // (the command-line program's --timeout-ms). Takes effect from the next arming.
    void setReplyTimeoutMs(int ms) { replyTimeoutMs_ = ms > 0 ? ms : kReplyTimeoutMs; }
    int replyTimeoutMs() const { return replyTimeoutMs_; }

    // The reply timer's two states.
    bool ReplyAwaited() const;
    void StopSendTimer();

    Receiver& receiver() { return receiver_; }
    const Receiver& receiver() const { return receiver_; }
    // The system's reason for the last failure of open, send or a lost port.
    QString errorText() const { return errorText_; }

    // Reads everything waiting, at most kReadChunk bytes at a time, into ProcessRxdData.
    void WMCommRxChar();
    // The reply timeout: back to idle, the half-received frame abandoned, the timeout logged.
    void SendTimerTimer();

  signals:
    // The open port failed (unplugged adapter, peer gone) and has been closed. Once per loss.
    void portLost(const QString& reason);
    // send() has started a reply period (the timer went from idle to armed). Emitted before
    // the frame is logged.
    void sendTimerArmed();

  private:
    void onErrorOccurred(QSerialPort::SerialPortError error);
    bool writeAll(const std::uint8_t* bytes, std::size_t count);

    MeterWindow& window_;
    QTimer& sendTimer_;
    QSerialPort port_;
    Receiver receiver_;
    QString errorText_;
    int replyTimeoutMs_ = kReplyTimeoutMs;
    bool sending_ = false;     // inside send(): a fatal error fails the write
    bool sendFailed_ = false;  // a fatal error arrived during send()
    bool rxPending_ = false;   // data arrived while sending; handed over afterwards
    bool inReceive_ = false;   // inside WMCommRxChar
    bool closing_ = false;     // inside close()
};

}  // namespace qm
