#include "serial/MeterLink.h"

#include "serial/DeviceSettings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <array>

#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>
#endif

namespace qm {

namespace {

bool IsFatal(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
           error == QSerialPort::PermissionError;
}

// Why reading the port failed, found on the descriptor at once: Qt's own text comes from
// errno some calls later, when another call (a message box's event loop) may have set it.
struct ReadFailure {
    bool hungUp = false;  // the other side hung up: an unplugged adapter or a closed pty peer
    int error = 0;        // else the system's error of a read now, 0 if none
};

#ifdef Q_OS_UNIX
// Whether this user may not read and write the device itself (Qt also reports a port that
// another program has locked as a permission error).
bool MayNotUse(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) !=
               0 &&
           errno == EACCES;
}

// A system error's text in the locale's language, decoded with the locale's character set
// (Qt 6 would take it for UTF-8, which a GB18030 locale's text is not).
QString SystemErrorText(int error) {
    char buffer[256];
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    QStringDecoder decoder(::nl_langinfo(CODESET));
    return decoder.isValid() ? decoder.decode(QByteArrayView(text)) : QString::fromLocal8Bit(text);
}

ReadFailure ProbeRead(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) return {true, 0};
    char byte;
    const ssize_t n = ::read(fd, &byte, 1);  // the port is closed next: a byte read is moot
    if (n == 0) return {true, 0};
    if (n < 0 && errno != EAGAIN && errno != EINTR) return {false, errno};
    return {};
}
#else
QString SystemErrorText(int error) {
    return qt_error_string(error);
}
ReadFailure ProbeRead(qintptr) {
    return {};
}
bool MayNotUse(const QString&) {
    return false;
}
#endif

}  // namespace

MeterLink::MeterLink(QObject* parent) : QObject(parent) {
    SendTimer.setObjectName(QStringLiteral("SendTimer"));
    // The 5000 ms reply period is a promise to the operator; a coarse timer may stretch it.
    SendTimer.setTimerType(Qt::PreciseTimer);
    SendTimer.setInterval(kIdleTimerMs);
    connect(&SendTimer, &QTimer::timeout, this, &MeterLink::SendTimerTimer);
    connect(&port_, &QSerialPort::readyRead, this, &MeterLink::WMCommRxChar);
    connect(&port_, &QSerialPort::errorOccurred, this, &MeterLink::onErrorOccurred);
}

MeterLink::~MeterLink() {
    close();
}

MeterLink::OpenResult MeterLink::open(const LineSettings& settings) {
    errorText_.clear();
    lostByHangUp_ = false;
    openDenied_ = false;
    if (settings.portText.isEmpty() || settings.portPath.isEmpty()) return OpenResult::NoPort;
    close();

    // The open itself applies plain settings, so that a setting the port refuses is told
    // apart from a port that cannot be opened at all.
    port_.setBaudRate(QSerialPort::Baud9600);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setPortName(settings.portPath);
    port_.clearError();
    if (!port_.open(QIODevice::ReadWrite)) {
        errorText_ = port_.errorString();
        openDenied_ = port_.error() == QSerialPort::PermissionError && MayNotUse(settings.portPath);
        return OpenResult::OpenFailed;
    }
    state_ = State::Idle;

    // Every setting is tried, and then read back, the rate like the rest: a driver may keep
    // one of its own without an error, and what it kept names the fault better than the
    // error of the setting that failed first.
    bool accepted = port_.setBaudRate(settings.baudRate);
    accepted = port_.setDataBits(settings.dataBits) && accepted;
    accepted = port_.setParity(settings.parity) && accepted;
    accepted = port_.setStopBits(settings.stopBits) && accepted;
    const QString kept = SettingsDifference(port_.handle(), settings);
    if (!accepted || !kept.isEmpty()) {
        errorText_ = kept.isEmpty() ? port_.errorString() : kept;
        close();
        return OpenResult::SettingsRejected;
    }

    // Not every line has modem control (a pty has none); the meter does not depend on it.
    port_.setDataTerminalReady(true);
    // A real port receives nothing while closed; a pty keeps what its peer wrote meanwhile,
    // such as a late reply to an earlier program's command. None of it is this open's.
    port_.clear(QSerialPort::Input);
    assembler_.Reset();
    port_.clearError();
    return OpenResult::Opened;
}

void MeterLink::close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    StopSendTimer();
    assembler_.Reset();
    // Pending output is dropped first, so that the close never waits for a line that
    // no longer drains.
    port_.clear(QSerialPort::AllDirections);
    port_.close();
}

void MeterLink::StopSendTimer() {
    if (SendTimer.interval() != kIdleTimerMs) SendTimer.setInterval(kIdleTimerMs);
    SendTimer.stop();
    awaited_.clear();
    if (state_ == State::AwaitingReply) state_ = State::Idle;
}

MeterLink::SendResult MeterLink::send(const BuiltFrame& frame) {
    return send(frame.command, frame.buffer.data(),
                std::min(std::size_t(std::max(frame.count, 0)), frame.buffer.size()), frame.values);
}

MeterLink::SendResult MeterLink::send(Command command, const std::uint8_t* bytes, std::size_t count,
                                      const CommandValues& values) {
    if (!isOpen()) return SendResult::PortClosed;
    if (count == 0) return SendResult::NothingToSend;

    const SentFrame sent{command, values,
                         QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count))};
    errorText_.clear();
    Write write;
    if (!writeAll(bytes, count, write)) {
        if (errorText_.isEmpty()) errorText_ = port_.errorString();
        close();
        if (journal_) journal_->WriteFailed(sent);
        emit writeFailed(sent, errorText_);
        return SendResult::WriteFailed;
    }

    // Arm the reply timeout; a period already running is left to run out.
    awaited_.push_back(command);
    if (state_ != State::AwaitingReply) {
        state_ = State::AwaitingReply;
        if (SendTimer.interval() != replyTimeoutMs_) SendTimer.setInterval(replyTimeoutMs_);
        SendTimer.start();
        emit sendTimerArmed();
    }
    if (journal_) journal_->Sent(sent);
    emit frameSent(sent);

    // Bytes that came in while the write was waiting are handed over now, after the frame
    // has been logged and the timer armed.
    if (write.rxPending)
        QMetaObject::invokeMethod(this, &MeterLink::WMCommRxChar, Qt::QueuedConnection);
    return SendResult::Sent;
}

bool MeterLink::writeAll(const std::uint8_t* bytes, std::size_t count, Write& write) {
    write_ = &write;
    port_.clearError();
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    bool ok = port_.write(reinterpret_cast<const char*>(bytes), qint64(count)) == qint64(count);
    while (ok && !write.failed && port_.isOpen() && port_.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        ok = left > 0 && port_.waitForBytesWritten(int(left));
    }
    ok = ok && !write.failed && port_.isOpen();
    if (!ok && errorText_.isEmpty()) {
        errorText_ = port_.error() == QSerialPort::TimeoutError
                         ? QStringLiteral("write not completed within %1 ms").arg(kWriteTimeoutMs)
                         : port_.errorString();
    }
    write_ = nullptr;
    return ok;
}

void MeterLink::WMCommRxChar() {
    // While a write waits for the line, the data stays queued: it is handed over once the
    // frame is logged and the timer armed.
    if (write_) {
        write_->rxPending = true;
        return;
    }
    std::array<std::uint8_t, kRxdBufferSize> buffer;
    while (isOpen() && port_.bytesAvailable() > 0) {
        const qint64 n = port_.read(reinterpret_cast<char*>(buffer.data()), kReadChunk);
        if (n <= 0) break;
        HandOver(buffer.data(), std::size_t(n));
    }
}

void MeterLink::HandOver(const std::uint8_t* bytes, std::size_t count) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + count;
    while (p < end && isOpen()) {
        if (!assembler_.Feed(p, end)) break;
        // Whether a reply is awaited is decided as each frame completes.
        const Reply reply = Decode(assembler_.Frame());
        if (!replyAwaited()) {
            if (journal_) journal_->Unawaited(reply);
            emit frameUnawaited(reply);
            continue;
        }
        const bool answered = reply.final() && Answer(*reply.command);
        if (answered && awaited_.empty()) StopSendTimer();
        if (journal_) journal_->Decoded(reply, answered);
        emit frameDecoded(reply, answered);
    }
}

bool MeterLink::Answer(Command command) {
    // The earliest command of the period that this reply's row answers.
    const auto it = std::find(awaited_.begin(), awaited_.end(), command);
    if (it == awaited_.end()) return false;
    awaited_.erase(it);
    return true;
}

void MeterLink::SendTimerTimer() {
    StopSendTimer();
    assembler_.Reset();
    if (journal_) journal_->TimedOut();
    emit timedOut();
}

void MeterLink::onErrorOccurred(QSerialPort::SerialPortError error) {
    const bool fatal = IsFatal(error) || (write_ && error == QSerialPort::WriteError);
    if (!fatal || !isOpen()) return;
    if (write_) {
        // send() reports it as a failed write and closes the port itself.
        write_->failed = true;
        errorText_ = port_.errorString();
        return;
    }
    // Qt repeats a read error for as long as the port stays open: close at once, report once.
    QString reason = port_.errorString();
    const ReadFailure failure = ProbeRead(port_.handle());
    lostByHangUp_ = failure.hungUp;
    if (failure.hungUp)
        reason = QStringLiteral("the other side hung up (device unplugged or its peer closed)");
    else if (failure.error != 0)
        reason = SystemErrorText(failure.error);
    close();
    errorText_ = reason;
    if (journal_) journal_->Lost();
    emit portLost(reason);
}

}  // namespace qm
