#include "serial/NetworkTransport.h"

#include <QDeadlineTimer>
#include <cstring>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace qm {

namespace {

// Parities other than even, odd, mark and space become None, and stop bits other than two or
// one-and-a-half become one.
rfc2217::LineSettings ComPortSettings(const LineSettings& s) {
    rfc2217::LineSettings c;
    c.baudRate = std::uint32_t(s.baudRate);
    c.dataBits = std::uint8_t(s.dataBits);
    switch (s.parity) {
        case QSerialPort::EvenParity:
            c.parity = rfc2217::Parity::Even;
            break;
        case QSerialPort::OddParity:
            c.parity = rfc2217::Parity::Odd;
            break;
        case QSerialPort::MarkParity:
            c.parity = rfc2217::Parity::Mark;
            break;
        case QSerialPort::SpaceParity:
            c.parity = rfc2217::Parity::Space;
            break;
        default:
            c.parity = rfc2217::Parity::None;
            break;
    }
    c.stopBits = s.stopBits == QSerialPort::TwoStop          ? rfc2217::StopBits::Two
                 : s.stopBits == QSerialPort::OneAndHalfStop ? rfc2217::StopBits::OneAndHalf
                                                             : rfc2217::StopBits::One;
    return c;
}

// The server's answers as the link dialog writes settings ("9600 8N1"); "?" for a setting
// it has not answered or answered with a value RFC 2217 does not define.
QString AnswersText(const rfc2217::Answers& a) {
    // The answer is a 1-based index into the letters: with "NOEMS", parity 2 gives 'O', while 0 or
    // 6 gives '?'.
    const auto code = [](const std::optional<std::uint8_t>& v, const char* letters) {
        const std::size_t n = std::strlen(letters);
        return v && *v >= 1 && *v <= n ? QChar::fromLatin1(letters[*v - 1]) : QChar(u'?');
    };
    // Stop bits are coded 1, 2 and 3 for one, two and one-and-a-half; answers of 9600, 8, parity 1
    // and stop bits 1 give "9600 8N1".
    const QString stop = !a.stopBits        ? QStringLiteral("?")
                         : *a.stopBits == 1 ? QStringLiteral("1")
                         : *a.stopBits == 2 ? QStringLiteral("2")
                         : *a.stopBits == 3 ? QStringLiteral("1.5")
                                            : QStringLiteral("?");
    return QStringLiteral("%1 %2%3%4")
        .arg(a.baudRate ? QString::number(*a.baudRate) : QStringLiteral("?"),
             a.dataBits ? QString::number(*a.dataBits) : QStringLiteral("?"),
             code(a.parity, "NOEMS"), stop);
}

// Lists the settings the server has not answered, comma-separated, for the message shown when
// confirmation runs out of time.
QString Unanswered(const rfc2217::Answers& a) {
    QStringList missing;
    if (!a.baudRate) missing << QStringLiteral("baud rate");
    if (!a.dataBits) missing << QStringLiteral("data bits");
    if (!a.parity) missing << QStringLiteral("parity");
    if (!a.stopBits) missing << QStringLiteral("stop bits");
    return missing.join(QStringLiteral(", "));
}

// Keep-alive on, with probes soon enough to find a dropped connection while the line is
// idle; Nagle off, so that a frame leaves at once.
void TuneSocket(QTcpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // The descriptor exists only once connected. Probes start after 10 s of silence, repeat every
    // 5 s, and after 3 unanswered probes the connection is dropped, about 25 s in all. Sent data
    // left unacknowledged for 20 s also ends it.
    const int fd = int(socket.socketDescriptor());
    const auto set = [fd](int name, int value) {
        ::setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value);
    };
    set(TCP_KEEPIDLE, NetworkTransport::kKeepAliveIdleS);
    set(TCP_KEEPINTVL, NetworkTransport::kKeepAliveIntervalS);
    set(TCP_KEEPCNT, NetworkTransport::kKeepAliveProbes);
    set(TCP_USER_TIMEOUT, NetworkTransport::kUnacknowledgedMs);
#endif
}

}  // namespace

NetworkTransport::NetworkTransport(QObject* parent) : Transport(parent) {
    // Both errorOccurred and disconnected lead to onFault, so one loss may call it twice; the
    // open_ check there turns the second call into nothing.
    socket_.setParent(this);  // found among the children, as the transport's own
    connect(&socket_, &QTcpSocket::readyRead, this, &NetworkTransport::onReadyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &NetworkTransport::onFault);
    connect(&socket_, &QTcpSocket::disconnected, this, &NetworkTransport::onFault);
}

NetworkTransport::~NetworkTransport() {
    // Cleared before the abort, so that a disconnected signal the abort may raise finds the
    // transport closed and emits no lost.
    open_ = false;
    socket_.abort();
}

Transport::OpenResult NetworkTransport::open(const LineSettings& settings) {
    // Closing first means every open starts on a fresh connection; a malformed name fails with the
    // parser's text in errorText_.
    close();
    errorText_.clear();
    const std::optional<NetworkAddress> address =
        ParseNetworkAddress(settings.portPath, &errorText_);
    if (!address) return OpenResult::OpenFailed;

    // Reset before connecting, so that bytes arriving during the connect are taken raw rather than
    // through an earlier connection's client.
    inbox_.clear();
    telnet_.reset();
    socket_.connectToHost(address->host, address->port);
    // Blocks for at most kConnectTimeoutMs. A timeout is worded as the host not answering; other
    // failures, such as a refused connection, keep the socket's own text.
    if (!socket_.waitForConnected(kConnectTimeoutMs)) {
        errorText_ = socket_.error() == QAbstractSocket::SocketTimeoutError
                         ? QStringLiteral("no connection within %1 s (the host does not answer)")
                               .arg(kConnectTimeoutMs / 1000)
                         : socket_.errorString();
        Abort();
        return OpenResult::OpenFailed;
    }
    TuneSocket(socket_);

    if (address->kind == PortKind::Rfc2217) {
        // The client is made before Negotiate, because onReadyRead runs inside Negotiate's waits
        // and must already filter through it.
        telnet_.emplace(ComPortSettings(settings));
        if (const OpenResult r = Negotiate(settings); r != OpenResult::Opened) {
            Abort();
            return r;
        }
    }
    // What came before the line was set up is none of this open's.
    inbox_.clear();
    // Set last, so that readyRead and lost reach listeners only once the line is set up.
    open_ = true;
    return OpenResult::Opened;
}

// Sends the client's opening Telnet options, then pumps the socket: each waitForReadyRead runs
// onReadyRead, which feeds the client, advances its phase and sends its replies back. The loop
// ends on Ready or Refused, on a closed connection, or at the deadline.
Transport::OpenResult NetworkTransport::Negotiate(const LineSettings& settings) {
    using Phase = rfc2217::Client::Phase;
    rfc2217::Bytes start;
    telnet_->Start(start);
    if (!Send(start)) {
        errorText_ = socket_.errorString();
        return OpenResult::OpenFailed;
    }
    // One deadline covers the whole negotiation rather than each wait, so the open waits for
    // answers for at most kAnswerTimeoutMs in all.
    const QDeadlineTimer deadline(kAnswerTimeoutMs);
    while (telnet_->phase() == Phase::Negotiating || telnet_->phase() == Phase::Configuring) {
        if (socket_.state() != QAbstractSocket::ConnectedState) {
            errorText_ = QStringLiteral(
                "the server closed the connection while the line was "
                "being set up");
            return OpenResult::OpenFailed;
        }
        const qint64 left = deadline.remainingTime();
        if (left <= 0) break;
        socket_.waitForReadyRead(int(left));
    }
    const rfc2217::Answers& answers = telnet_->answers();
    // Refused is either the server declining COM port control (the open fails) or the server
    // keeping other settings (settings rejected, with what it keeps). Still Negotiating at the
    // deadline means no Telnet answer came at all; Configuring falls through to the message
    // listing the settings left unconfirmed.
    switch (telnet_->phase()) {
        case Phase::Ready:
            return OpenResult::Opened;
        case Phase::Refused:
            if (telnet_->comPortRefused()) {
                errorText_ = QStringLiteral(
                    "the server does not offer COM port control "
                    "(RFC 2217)");
                return OpenResult::OpenFailed;
            }
            errorText_ = QStringLiteral("the server keeps %1 (asked for %2)")
                             .arg(AnswersText(answers), LineSettingsText(settings));
            return OpenResult::SettingsRejected;
        case Phase::Negotiating:
            errorText_ = QStringLiteral(
                             "no answer to COM port control (RFC 2217) within %1 s; "
                             "is it a raw tcp:// port?")
                             .arg(kAnswerTimeoutMs / 1000);
            return OpenResult::OpenFailed;
        case Phase::Configuring:
            break;
    }
    errorText_ = QStringLiteral("the server did not confirm the %1 within %2 s")
                     .arg(Unanswered(answers))
                     .arg(kAnswerTimeoutMs / 1000);
    return OpenResult::SettingsRejected;
}

bool NetworkTransport::Send(const rfc2217::Bytes& bytes) {
    // An empty buffer counts as sent, so the client's replies can be passed even when there are
    // none. Otherwise success means the socket took every byte into its buffer, not that the bytes
    // have left.
    if (bytes.empty()) return true;
    return socket_.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
           qint64(bytes.size());
}

void NetworkTransport::close() {
    // A failed open has already aborted itself; only an open connection is aborted here.
    if (!open_) return;
    Abort();
}

void NetworkTransport::Abort() {
    open_ = false;
    inbox_.clear();
    // Pending output is dropped: the close never waits for a server that no longer reads.
    socket_.abort();
}

bool NetworkTransport::write(const char* bytes, qint64 count, int timeoutMs) {
    if (!open_) {
        errorText_ = QStringLiteral("the connection is closed");
        return false;
    }
    // While set, onFault records a fault for this call to return instead of closing the transport
    // and emitting lost in the middle of the write.
    writing_ = true;
    writeFailed_ = false;
    errorText_.clear();
    rfc2217::Bytes out;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    if (telnet_)
        telnet_->Send(data, std::size_t(count), out);
    else
        out.assign(data, data + count);
    const QDeadlineTimer deadline(timeoutMs);
    bool ok = Send(out);
    // Waits until the socket's buffer is empty; the deadline is shared across the waits, so the
    // whole write takes at most timeoutMs.
    while (ok && !writeFailed_ && open_ && socket_.bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        ok = left > 0 && socket_.waitForBytesWritten(int(left));
    }
    // A connection that dropped without reaching onFault still fails here by its state.
    ok = ok && !writeFailed_ && open_ && socket_.state() == QAbstractSocket::ConnectedState;
    // A reason onFault stored during the write takes precedence over the socket's text.
    if (!ok && errorText_.isEmpty()) {
        errorText_ = socket_.error() == QAbstractSocket::SocketTimeoutError
                         ? QStringLiteral("write not completed within %1 ms").arg(timeoutMs)
                         : socket_.errorString();
    }
    writing_ = false;
    return ok;
}

qint64 NetworkTransport::read(char* into, qint64 max) {
    // Copies from the front of inbox_: with 10 bytes queued and max 4, 4 are copied and 6 stay.
    const qint64 n = qMin(max, qint64(inbox_.size()));
    if (n <= 0) return 0;
    std::memcpy(into, inbox_.constData(), std::size_t(n));
    inbox_.remove(0, n);
    return n;
}

void NetworkTransport::onReadyRead() {
    received_ = socket_.readAll();
    if (received_.isEmpty()) return;
    if (!telnet_) {
        inbox_.append(received_);
    } else {
        // Room for every received byte is made first. The client writes the data bytes there,
        // leaving out Telnet commands, and returns their count, and the inbox is cut back to that
        // count. Its replies, such as option answers, go straight back to the server.
        const qsizetype before = inbox_.size();
        inbox_.resize(before + received_.size());
        rfc2217::Bytes replies;
        const std::size_t n =
            telnet_->Receive(reinterpret_cast<const std::uint8_t*>(received_.constData()),
                             std::size_t(received_.size()),
                             reinterpret_cast<std::uint8_t*>(inbox_.data()) + before, replies);
        inbox_.resize(before + qsizetype(n));
        Send(replies);
    }
    // During an open, bytes gather without a signal and are cleared at the end of the open.
    if (open_ && !inbox_.isEmpty()) emit readyRead();
}

void NetworkTransport::onFault() {
    // During the open, its own waits see the fault.
    if (!open_) return;
    // A peer that closed, or a socket already unconnected, is worded as the server closing;
    // anything else keeps the socket's text.
    const QString reason = socket_.error() == QAbstractSocket::RemoteHostClosedError ||
                                   socket_.state() == QAbstractSocket::UnconnectedState
                               ? QStringLiteral("the server closed the connection")
                               : socket_.errorString();
    if (writing_) {
        // write() reports it as its result.
        writeFailed_ = true;
        errorText_ = reason;
        return;
    }
    // What arrived with the end of the connection is handed over first.
    if (socket_.bytesAvailable() > 0) onReadyRead();
    // The readyRead emitted just above may lead a listener to close the transport; then there is
    // nothing left to do.
    if (!open_) return;
    // Closed before the signal, so listeners see a closed transport, and a second fault signal for
    // the same loss returns at the open_ check.
    Abort();
    errorText_ = reason;
    emit lost(reason);
}

}  // namespace qm
