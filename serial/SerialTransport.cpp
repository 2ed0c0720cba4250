#include "serial/SerialTransport.h"

#include "serial/DeviceSettings.h"

#include <QDeadlineTimer>
#include <QFile>

#include <QStringDecoder>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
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

// Qt reads the port when the event loop was told it is readable. When the bytes were taken
// meanwhile by the wait of a write (a late reply arriving as the next command goes out), that
// read finds nothing, and Qt calls it an error. A port really lost shows it on the descriptor:
// a hang-up or an error.
bool NothingLost(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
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
bool NothingLost(qintptr) {
    return false;
}
bool MayNotUse(const QString&) {
    return false;
}
#endif

}  // namespace

SerialTransport::SerialTransport(QObject* parent) : Transport(parent) {
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        emptyReads_ = 0;
        emit readyRead();
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialTransport::onErrorOccurred);
}

SerialTransport::~SerialTransport() {
    close();
}

Transport::OpenResult SerialTransport::open(const LineSettings& settings) {
    errorText_.clear();
    openDenied_ = false;
    lostByHangUp_ = false;
    emptyReads_ = 0;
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
    opening_ = true;
    openError_ = 0;
    const bool opened = port_.open(QIODevice::ReadWrite);
    opening_ = false;
    if (!opened) {
        // Qt's own text decodes the system's as UTF-8; the error taken at the failing call is
        // decoded with the locale's character set. A failure of Qt's own making (the port's
        // lock file held) keeps Qt's text.
        const bool systemError =
            openError_ != 0 && port_.errorString() == qt_error_string(openError_);
        errorText_ = systemError ? SystemErrorText(openError_) : port_.errorString();
        openDenied_ = port_.error() == QSerialPort::PermissionError && MayNotUse(settings.portPath);
        return OpenResult::OpenFailed;
    }
    open_ = true;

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
    port_.clearError();
    return OpenResult::Opened;
}

void SerialTransport::close() {
    if (!open_) return;
    open_ = false;
    // Pending output is dropped first, so that the close never waits for a line that
    // no longer drains.
    port_.clear(QSerialPort::AllDirections);
    port_.close();
}

bool SerialTransport::write(const char* bytes, qint64 count, int timeoutMs) {
    writing_ = true;
    writeFailed_ = false;
    errorText_.clear();
    port_.clearError();
    const QDeadlineTimer deadline(timeoutMs);
    bool ok = port_.write(bytes, count) == count;
    while (ok && !writeFailed_ && open_ && port_.isOpen() && port_.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        const quint64 emptyBefore = emptyReadsSeen_;
        ok = left > 0 && port_.waitForBytesWritten(int(left));
        // The wait gave up on a read that found nothing: the write goes on.
        if (!ok && emptyReadsSeen_ != emptyBefore && !writeFailed_) ok = true;
    }
    ok = ok && !writeFailed_ && open_ && port_.isOpen();
    if (!ok && errorText_.isEmpty()) {
        errorText_ = port_.error() == QSerialPort::TimeoutError
                         ? QStringLiteral("write not completed within %1 ms").arg(timeoutMs)
                         : port_.errorString();
    }
    writing_ = false;
    return ok;
}

void SerialTransport::onErrorOccurred(QSerialPort::SerialPortError error) {
    // Qt reports a failed open at once: errno is still the failing call's.
    if (opening_) {
        if (error != QSerialPort::NoError) openError_ = errno;
        return;
    }
    const bool fatal = IsFatal(error) || (writing_ && error == QSerialPort::WriteError);
    if (!fatal || !open_) return;
    const bool readFailed = error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
    if (readFailed && emptyReads_ < kEmptyReadsTolerated && NothingLost(int(port_.handle()))) {
        // Nothing to read is no loss. A descriptor that keeps failing without a hang-up is
        // taken for lost after a few reads in a row.
        ++emptyReads_;
        ++emptyReadsSeen_;
        port_.clearError();
        // Qt stops reading on a resource error; the port is read again.
        port_.setReadBufferSize(port_.readBufferSize());
        return;
    }
    if (writing_) {
        // write() reports it as its result.
        writeFailed_ = true;
        errorText_ = port_.errorString();
        return;
    }
    // Qt repeats a read error for as long as the port stays open: close at once, report once.
    QString reason = port_.errorString();
    const ReadFailure failure = ProbeRead(int(port_.handle()));
    lostByHangUp_ = failure.hungUp;
    if (failure.hungUp)
        reason = QStringLiteral("the other side hung up (device unplugged or its peer closed)");
    else if (failure.error != 0)
        reason = SystemErrorText(failure.error);
    close();
    errorText_ = reason;
    emit lost(reason);
}

}  // namespace qm
