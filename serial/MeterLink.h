#pragma once
// The exchange with the meter over one port: open and close, the receive assembler, the
// transmit path and the reply timer. Shared by the window and the command-line program.
// It shows nothing itself: it returns results and tells what happened through signals.
// What carries the bytes (a local serial port, tcp://, rfc2217://) is chosen by the port
// name at each open; everything else stays here.
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "protocol/Assembler.h"
#include "protocol/Commands.h"
#include "protocol/Reply.h"
#include "serial/LineSettings.h"
#include "serial/Transport.h"

namespace qm {

// A command as it went out: which command, what it told the meter, and its bytes.
struct SentFrame {
    Command command = Command::ReadAddress;
    CommandValues values;
    QByteArray bytes;
};

// Told of each event of the link before the link's signals show it to anyone: the records,
// so that an exchange's row is committed before its lines are shown, whoever listens to the
// signals and in whatever order they connected.
class LinkJournal {
  public:
    virtual ~LinkJournal() = default;
    virtual void Sent(const SentFrame& sent) = 0;
    virtual void WriteFailed(const SentFrame& sent) = 0;
    virtual void Decoded(const Reply& reply, bool answered) = 0;
    virtual void Unawaited(const Reply& reply) = 0;
    virtual void TimedOut() = 0;
    virtual void Lost() = 0;
};

class MeterLink : public QObject {
    Q_OBJECT

  public:
    enum class State { Closed, Idle, AwaitingReply };
    enum class OpenResult {
        NoPort,            // no port entry selected: "没有可用的串口号！"
        OpenFailed,        // missing, held by another program, nothing listening at the
                           // address or unreachable: "串口打开失败!"
        SettingsRejected,  // the port (or the server) refused the line settings or kept
                           // others; closed again, no message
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
    // The most bytes one read hands to the assembler.
    static constexpr qint64 kReadChunk = kRxdBufferSize;
    // The reply period, and the period the idle timer is left at.
    static constexpr int kReplyTimeoutMs = 5000;
    static constexpr int kIdleTimerMs = 1000;

    explicit MeterLink(QObject* parent = nullptr);
    ~MeterLink() override;

    // Opens the port with the settings; input queued before the open is discarded, so that
    // every open starts clean. A tcp:// or rfc2217:// address blocks for at most the
    // transport's connect and answer periods.
    OpenResult open(const LineSettings& settings);
    // Always completes; does nothing when the port is closed.
    void close();

    State state() const { return state_; }
    bool isOpen() const { return state_ != State::Closed; }
    bool replyAwaited() const { return state_ == State::AwaitingReply; }
    // The commands of the reply period under way that no reply has answered yet, in the
    // order sent (the window lets the operator send while a reply is awaited).
    const std::vector<Command>& awaited() const { return awaited_; }

    // Writes the command's frame, awaits its reply, arms the reply timer (a period already
    // running is left to run out) and emits frameSent.
    SendResult send(const BuiltFrame& frame);
    // The same for bytes built elsewhere, sent as `command` with the values they carry.
    SendResult send(Command command, const std::uint8_t* bytes, std::size_t count,
                    const CommandValues& values = {});

    // Told of every event before it is emitted (nullptr: none). Not owned.
    void setJournal(LinkJournal* journal) { journal_ = journal; }

    // The reply period that send() arms; kReplyTimeoutMs unless a caller chooses another
    // (the command-line program's --timeout-ms). Takes effect from the next arming.
    void setReplyTimeoutMs(int ms) { replyTimeoutMs_ = ms > 0 ? ms : kReplyTimeoutMs; }
    int replyTimeoutMs() const { return replyTimeoutMs_; }
    const QTimer& replyTimer() const { return SendTimer; }
    const Assembler& assembler() const { return assembler_; }

    // The system's reason for the last failure of open, send or a lost port.
    QString errorText() const { return errorText_; }
    // The last open failed because the user may not use the device (not in its group).
    bool openDenied() const { return openDenied_; }
    // The port was lost because the other side hung up (adapter unplugged, peer closed).
    bool lostByHangUp() const { return lostByHangUp_; }

    // Reads everything waiting, at most kReadChunk bytes at a time, through the assembler.
    void WMCommRxChar();
    // The reply timeout: back to idle, the half-received frame abandoned, timedOut emitted.
    void SendTimerTimer();

  signals:
    // send() has started a reply period (the timer went from idle to armed). Emitted before
    // frameSent.
    void sendTimerArmed();
    // A command's frame went out.
    void frameSent(const qm::SentFrame& sent);
    // A frame completed while a reply was awaited, decoded. `answered`: it is the reply of an
    // awaited command (by its control code and identifier), whose wait it has ended; when no
    // command waits any longer the reply timer has stopped. Any other frame, a reply to
    // another command included, leaves every command waiting.
    void frameDecoded(const qm::Reply& reply, bool answered);
    // A frame completed while no reply was awaited (a late reply, a stray frame); the window
    // does not show it.
    void frameUnawaited(const qm::Reply& reply);
    // No final reply within the reply period; the timer is idle again.
    void timedOut();
    // The open port failed (unplugged adapter, peer gone) and has been closed. Once per loss.
    void portLost(const QString& reason);

  private:
    void onLost(const QString& reason);
    // What a write in progress learns from the port's signals meanwhile.
    struct Write {
        bool rxPending = false;  // data arrived; handed over after the frame is logged
    };

    bool writeAll(const std::uint8_t* bytes, std::size_t count, Write& write);
    void StopSendTimer();
    // Ends the wait of the earliest awaited `command`; false when none awaits.
    bool Answer(Command command);
    void HandOver(const std::uint8_t* bytes, std::size_t count);
    // The transport for the port name, made on first use and kept: one per kind.
    Transport& TransportFor(const QString& portName);

    std::unique_ptr<Transport> serial_;
    std::unique_ptr<Transport> network_;
    Transport* transport_ = nullptr;  // the one the port was last opened with
    QTimer SendTimer;
    std::vector<Command> awaited_;
    LinkJournal* journal_ = nullptr;
    Assembler assembler_;
    State state_ = State::Closed;
    Write* write_ = nullptr;  // the write in progress, if any
    QString errorText_;
    bool openDenied_ = false;
    bool lostByHangUp_ = false;
    int replyTimeoutMs_ = kReplyTimeoutMs;
};

}  // namespace qm
