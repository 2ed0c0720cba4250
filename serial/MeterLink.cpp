#include "serial/MeterLink.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <array>

#include "protocol/Commands.h"

#ifdef Q_OS_UNIX
#include <termios.h>
#endif

namespace qm {

namespace {

bool IsFatal(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
           error == QSerialPort::PermissionError;
}

#ifdef Q_OS_UNIX
// A driver may take a setting and quietly keep its own (a pty forces 8 data bits and no
// parity): the line settings count as accepted only if the port reports them back.
bool SettingsTookEffect(int fd, const LineSettings& s) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if ((tio.c_cflag & CSIZE) != sizes[s.dataBits - QSerialPort::Data5]) return false;
    if (((tio.c_cflag & CSTOPB) != 0) != (s.stopBits == QSerialPort::TwoStop)) return false;
    const bool parityOn = (tio.c_cflag & PARENB) != 0;
    if (s.parity == QSerialPort::NoParity) return !parityOn;
    if (!parityOn) return false;
#ifdef CMSPAR
    const bool sticky = (tio.c_cflag & CMSPAR) != 0;
    const bool wantSticky =
        s.parity == QSerialPort::MarkParity || s.parity == QSerialPort::SpaceParity;
    if (sticky != wantSticky) return false;
#endif
    const bool odd = (tio.c_cflag & PARODD) != 0;
    const bool wantOdd = s.parity == QSerialPort::OddParity || s.parity == QSerialPort::MarkParity;
    return odd == wantOdd;
}
#else
bool SettingsTookEffect(qintptr, const LineSettings&) {
    return true;
}
#endif

}  // namespace

MeterLink::MeterLink(MeterWindow& window, QTimer& sendTimer, QObject* parent)
    : QObject(parent), window_(window), sendTimer_(sendTimer), receiver_(window) {
    // The 5000 ms reply period is a promise to the operator; a coarse timer may stretch it.
    sendTimer_.setTimerType(Qt::PreciseTimer);
    connect(&sendTimer_, &QTimer::timeout, this, &MeterLink::SendTimerTimer);
    connect(&port_, &QSerialPort::readyRead, this, &MeterLink::WMCommRxChar);
    connect(&port_, &QSerialPort::errorOccurred, this, &MeterLink::onErrorOccurred);
}

MeterLink::~MeterLink() {
    close();
}

MeterLink::OpenResult MeterLink::open(const LineSettings& settings) {
    errorText_.clear();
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
        return OpenResult::OpenFailed;
    }

    const bool accepted =
        port_.setBaudRate(settings.baudRate) && port_.setDataBits(settings.dataBits) &&
        port_.setParity(settings.parity) && port_.setStopBits(settings.stopBits) &&
        SettingsTookEffect(port_.handle(), settings);
    if (!accepted) {
        // A driver that quietly kept its own settings reports no error of its own.
        errorText_ = port_.error() == QSerialPort::NoError
                         ? QStringLiteral("the device kept line settings of its own")
                         : port_.errorString();
        close();
        return OpenResult::SettingsRejected;
    }

    // Not every line has modem control (a pty has none); the meter does not depend on it.
    port_.setDataTerminalReady(true);
    port_.clearError();
    return OpenResult::Opened;
}

void MeterLink::close() {
    if (!port_.isOpen() || closing_) return;
    closing_ = true;
    // Pending output is dropped first, so that the close never waits for a line that
    // no longer drains.
    port_.clear(QSerialPort::AllDirections);
    port_.close();
    closing_ = false;
}

bool MeterLink::ReplyAwaited() const {
    return sendTimer_.isActive();
}

void MeterLink::StopSendTimer() {
    if (sendTimer_.interval() != kIdleTimerMs) sendTimer_.setInterval(kIdleTimerMs);
    sendTimer_.stop();
}

MeterLink::SendResult MeterLink::send(const std::uint8_t* bytes, std::size_t count,
                                      std::string_view caption) {
    if (!port_.isOpen()) return SendResult::PortClosed;
    if (count == 0) return SendResult::NothingToSend;

    errorText_.clear();
    if (!writeAll(bytes, count)) {
        if (errorText_.isEmpty()) errorText_ = port_.errorString();
        close();
        return SendResult::WriteFailed;
    }

    // Arm the reply timeout; a period already running is left to run out.
    if (!sendTimer_.isActive()) {
        if (sendTimer_.interval() != replyTimeoutMs_) sendTimer_.setInterval(replyTimeoutMs_);
        sendTimer_.start();
        emit sendTimerArmed();
    }
    window_.WriteLogPrintMemo(SentLogText(caption, bytes, count));

    // Bytes that came in while the write was waiting are handed over now, after the frame
    // has been logged and the timer armed.
    if (rxPending_) {
        rxPending_ = false;
        QMetaObject::invokeMethod(this, &MeterLink::WMCommRxChar, Qt::QueuedConnection);
    }
    return SendResult::Sent;
}

bool MeterLink::writeAll(const std::uint8_t* bytes, std::size_t count) {
    sending_ = true;
    sendFailed_ = false;
    rxPending_ = false;
    port_.clearError();
    const QDeadlineTimer deadline(kWriteTimeoutMs);
    bool ok = port_.write(reinterpret_cast<const char*>(bytes), qint64(count)) == qint64(count);
    while (ok && !sendFailed_ && port_.isOpen() && port_.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        ok = left > 0 && port_.waitForBytesWritten(int(left));
    }
    ok = ok && !sendFailed_ && port_.isOpen();
    if (!ok && errorText_.isEmpty()) {
        errorText_ = port_.error() == QSerialPort::TimeoutError
                         ? QStringLiteral("write not completed within %1 ms").arg(kWriteTimeoutMs)
                         : port_.errorString();
    }
    sending_ = false;
    return ok;
}

void MeterLink::WMCommRxChar() {
    // The hand-off waits while a write is in progress or a run is already under way; the
    // run in progress picks up whatever arrives meanwhile.
    if (sending_) {
        rxPending_ = true;
        return;
    }
    if (inReceive_) return;
    inReceive_ = true;
    std::array<std::uint8_t, kRxdBufferSize> buffer;
    while (port_.isOpen() && port_.bytesAvailable() > 0) {
        const qint64 n = port_.read(reinterpret_cast<char*>(buffer.data()), kReadChunk);
        if (n <= 0) break;
        receiver_.ProcessRxdData(buffer.data(), std::uint32_t(n));
    }
    inReceive_ = false;
}

void MeterLink::SendTimerTimer() {
    if (sendTimer_.interval() != kIdleTimerMs) sendTimer_.setInterval(kIdleTimerMs);
    sendTimer_.stop();
    receiver_.Reset();
    window_.WriteLogPrintMemo(kTimeoutText);
}

void MeterLink::onErrorOccurred(QSerialPort::SerialPortError error) {
    const bool fatal = IsFatal(error) || (sending_ && error == QSerialPort::WriteError);
    if (!fatal || !port_.isOpen() || closing_) return;
    if (sending_) {
        // send() reports it as a failed write and closes the port itself.
        sendFailed_ = true;
        errorText_ = port_.errorString();
        return;
    }
    // Qt repeats a read error for as long as the port stays open: close at once, report once.
    const QString reason = port_.errorString();
    close();
    errorText_ = reason;
    emit portLost(reason);
}

}  // namespace qm
