// MeterLink over tcp:// and rfc2217:// against a serial-device server of the test's own on
// loopback, with a virtual meter behind it, for what ser2net on a pseudo-terminal never does:
// a server that keeps another rate, refuses COM port control or never confirms; replies cut
// into random pieces (0xFF pairs split); a connection dropped while a reply is awaited;
// nothing listening; and the socket's options.
#include <QDateTime>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>
#include <deque>
#include <random>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "protocol/Commands.h"
#include "protocol/Rfc2217.h"
#include "serial/MeterLink.h"
#include "serial/NetworkTransport.h"
#include "sim/VirtualMeter.h"

namespace r = qm::rfc2217;

namespace {

// Each mode shapes the server's answers. Raw passes bytes through with no telnet parsing. Agree
// answers WILL COM-PORT with DO and echoes each setting back. RefuseComPort answers that WILL with
// DONT. KeepRate answers every baud request with 9600. Silent still agrees with DO but never
// answers a subnegotiation.
enum class Mode { Raw, Agree, RefuseComPort, KeepRate, Silent };

// What the server saw, read by the test's thread.
struct Seen {
    // The server thread writes both fields while the test thread reads them through ServerThread,
    // so every access takes this mutex.
    QMutex mutex;
    // Grows across reads; outside Raw it holds the data bytes after telnet parsing, so it can be
    // compared with the frame exactly as the link built it.
    QByteArray lineIn;  // what reached the meter's line
    bool gone = false;  // the client closed its connection
};

// One connection at a time; a virtual meter on its line. Lives in a thread of its own, as a
// real server would: the link's open waits without an event loop.
class Server : public QObject {
  public:
    // Listening on port 0 lets the system pick a free loopback port, which port() reads back. A
    // later connection would replace socket_, so one client per server is assumed.
    Server(Mode mode, quint32 seed, Seen& seen) : mode_(mode), random_(seed), seen_(seen) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            socket_ = server_.nextPendingConnection();
            connect(socket_, &QTcpSocket::readyRead, this, [this] { Receive(); });
            connect(socket_, &QTcpSocket::disconnected, this, [this] {
                QMutexLocker lock(&seen_.mutex);
                seen_.gone = true;
            });
        });
        pump_.setInterval(1);
        connect(&pump_, &QTimer::timeout, this, [this] { SendPiece(); });
        qm::sim::MeterState state;
        state.usage = 0x00FFFFFF;  // 0xFF three times in the meter-data reply
        meter_ = qm::sim::VirtualMeter(state);
    }

    quint16 port() const { return server_.serverPort(); }
    // abort() resets the connection at once and discards any unsent pieces. It touches the socket,
    // so it must run on the server's thread; ServerThread::Drop queues it there.
    void Drop() {
        if (socket_) socket_->abort();
    }

  private:
    // Each read is handled as a whole. Negotiation answers are written at once and unsplit, ahead
    // of any meter output from the same read, so a confirmation never trails line data. Only the
    // line data is recorded and handed to the meter.
    void Receive() {
        const QByteArray in = socket_->readAll();
        std::vector<std::uint8_t> data;
        r::Bytes out;
        for (const char c : in) {
            if (mode_ == Mode::Raw) {
                data.push_back(std::uint8_t(c));
                continue;
            }
            const r::Parser::Event e = parser_.Feed(std::uint8_t(c));
            if (e.kind == r::Parser::Kind::Data) data.push_back(e.byte);
            if (e.kind == r::Parser::Kind::Negotiation && e.verb == r::kWill &&
                e.option == r::kComPort)
                r::AppendNegotiation(mode_ == Mode::RefuseComPort ? r::kDont : r::kDo, r::kComPort,
                                     out);
            if (e.kind == r::Parser::Kind::Subnegotiation) Answer(out);
        }
        Queue(out, false);
        {
            QMutexLocker lock(&seen_.mutex);
            seen_.lineIn.append(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
        }
        // Meter notes are not line bytes and are skipped. Outside Raw, each reply goes through
        // AppendData before splitting, so the 0xFF bytes of the usage field are doubled on the
        // wire and can be cut apart.
        for (const auto& o : meter_.Receive(data))
            if (o.kind != qm::sim::VirtualMeter::Output::Kind::Note) {
                r::Bytes wire;
                if (mode_ == Mode::Raw)
                    wire = o.bytes;
                else
                    r::AppendData(o.bytes.data(), o.bytes.size(), true, wire);
                Queue(wire, true);
            }
    }

    // A subnegotiation shorter than two bytes or for another option gets no answer. Otherwise the
    // answer uses the same command plus kServerOffset and echoes the requested value. For example,
    // a request for 2400 (00 00 09 60) comes back as 2400 in Agree mode but as 00 00 25 80 in
    // KeepRate, which the test expects to be reported as "keeps 9600 8N1 (asked for 2400 8N1)".
    void Answer(r::Bytes& out) {
        const std::uint8_t* s = parser_.subnegotiation();
        if (parser_.subnegotiationSize() < 2 || s[0] != r::kComPort || mode_ == Mode::Silent)
            return;
        const auto command = r::ComPortCommand(s[1]);
        std::vector<std::uint8_t> value(s + 2, s + parser_.subnegotiationSize());
        if (command == r::ComPortCommand::SetBaudRate && mode_ == Mode::KeepRate)
            value = {0x00, 0x00, 0x25, 0x80};                  // 9600
        if (command == r::ComPortCommand::SetControl) return;  // no modem lines here
        r::AppendComPort(r::ComPortCommand(s[1] + r::kServerOffset), value.data(), value.size(),
                         out);
    }

    // Line data goes out in random pieces of 1 to 4 bytes, a millisecond apart.
    void Queue(const r::Bytes& bytes, bool split) {
        // Without this check, an empty batch would still start the pump for nothing.
        if (bytes.empty()) return;
        if (!split) {
            socket_->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
            return;
        }
        // Sizes come from random_, seeded per test, so a failing split repeats with the same
        // QM_SEED. Example: for 7 bytes, draws of 3 and then 4 give pieces of 3 and 4; a draw of 4
        // with 2 bytes left is trimmed to 2.
        std::uniform_int_distribution<std::size_t> size(1, 4);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min(size(random_), bytes.size() - at);
            pieces_.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), qsizetype(n));
            at += n;
        }
        // New pieces join the back of the queue behind any not yet sent, so byte order holds even
        // when replies overlap; start() on a running timer only restarts it.
        pump_.start();
    }
    // Each tick sends one piece. flush() pushes it now instead of at the next event-loop pass,
    // keeping pieces about a millisecond apart. When the queue runs dry or the connection is gone,
    // leftovers are discarded and the timer stops.
    void SendPiece() {
        if (pieces_.empty() || !socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            pieces_.clear();
            return pump_.stop();
        }
        socket_->write(pieces_.front());
        socket_->flush();
        pieces_.pop_front();
    }

    Mode mode_;
    std::mt19937 random_;
    // Refers to the Seen owned by ServerThread, which outlives this Server because the Server
    // lives only inside run().
    Seen& seen_;
    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    r::Parser parser_;
    qm::sim::VirtualMeter meter_;
    std::deque<QByteArray> pieces_;
    QTimer pump_;
};

// The server in its thread, for the life of the object.
class ServerThread : public QThread {
  public:
    // start() returns before run() has built the Server. Waiting on the semaphore ensures port_
    // and server_ are set before Address() or Drop() can be called.
    ServerThread(Mode mode, quint32 seed) : mode_(mode), seed_(seed) {
        start();
        started_.acquire();
    }
    // quit() ends exec(); run() then returns and destroys the Server on its own thread before
    // wait() returns.
    ~ServerThread() override {
        quit();
        wait();
    }
    QString Address(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port_);
    }
    // Queued rather than called directly because the socket belongs to the server thread. It
    // returns before the abort happens, so callers poll for its effects.
    void Drop() {
        QMetaObject::invokeMethod(
            server_, [s = server_] { s->Drop(); }, Qt::QueuedConnection);
    }
    QByteArray lineIn() {
        QMutexLocker lock(&seen_.mutex);
        return seen_.lineIn;
    }
    void clearLineIn() {
        QMutexLocker lock(&seen_.mutex);
        seen_.lineIn.clear();
    }
    bool gone() {
        QMutexLocker lock(&seen_.mutex);
        return seen_.gone;
    }

  protected:
    // The Server is a local of run(), so it, its listening socket and its timer are created in and
    // owned by this thread. server_ is valid only while exec() runs.
    void run() override {
        Server server(mode_, seed_, seen_);
        server_ = &server;
        port_ = server.port();
        started_.release();
        exec();
    }

  private:
    Mode mode_;
    quint32 seed_;
    Seen seen_;
    Server* server_ = nullptr;
    quint16 port_ = 0;
    QSemaphore started_;
};

// Both the shown text and the path carry the same URL.
qm::LineSettings Settings(const QString& address) {
    qm::LineSettings s;
    s.portText = s.portPath = address;
    return s;
}

// Built fresh for each use with a default LocalTime, so the test can compare the line bytes
// against the frame it sent.
qm::BuiltFrame ReadData() {
    qm::CommandInputs inputs;
    inputs[qm::Input::Factory] = "786710";
    inputs[qm::Input::Meter] = "45342312";
    return qm::BuildFrame(qm::Command::ReadData, inputs, qm::LocalTime{});
}

// QM_SEED reproduces a run. Otherwise the current millisecond count is truncated to 32 bits, and
// the value is logged so a failure can be replayed.
quint32 Seed() {
    const quint32 seed = qEnvironmentVariableIsSet("QM_SEED")
                             ? quint32(qEnvironmentVariableIntValue("QM_SEED"))
                             : quint32(QDateTime::currentMSecsSinceEpoch());
    qInfo("random seed %u (QM_SEED to repeat)", seed);
    return seed;
}

}  // namespace

class TestNetLink : public QObject {
    Q_OBJECT

  private slots:
    void exchangeInPieces_data() {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("rfc2217") << "rfc2217";
    }
    // A meter-data reply with 0xFF in it, cut into random pieces (doubled 0xFF split
    // between reads), arrives whole and decoded; what reached the line is the frame as sent.
    void exchangeInPieces() {
        QFETCH(QString, scheme);
        const quint32 seed = Seed();
        // The tcp row talks to a Raw server; the rfc2217 row talks to an agreeing one that parses
        // and escapes telnet bytes.
        ServerThread server(scheme == "tcp" ? Mode::Raw : Mode::Agree, seed);
        qm::MeterLink link;
        QCOMPARE(link.open(Settings(server.Address(qPrintable(scheme)))),
                 qm::MeterLink::OpenResult::Opened);
        // Five exchanges on one connection each draw a fresh split, and they show that the parser
        // and assembler carry no leftovers between replies.
        for (int round = 0; round < 5; ++round) {
            QList<qm::Reply> replies;
            // Connected anew each round and disconnected at its end, so replies holds only this
            // round's frames.
            connect(&link, &qm::MeterLink::frameDecoded, this,
                    [&](const qm::Reply& reply) { replies << reply; });
            const qm::BuiltFrame frame = ReadData();
            server.clearLineIn();
            QCOMPARE(link.send(frame),
                     qm::MeterLink::SendResult::Sent);
            // Waits until the link stops awaiting a reply, either on a final frame or on its
            // timeout. The seed in the message lets a failing split be replayed.
            QTRY_VERIFY2_WITH_TIMEOUT(!link.replyAwaited(), qPrintable(QString::number(seed)),
                                      10000);
            // In rfc2217 mode this also shows that the server parsed the client's data back to the
            // exact frame bytes.
            QCOMPARE(server.lineIn(),
                     QByteArray(reinterpret_cast<const char*>(frame.buffer.data()), frame.count));
            QVERIFY2(!replies.isEmpty() && replies.last().final(),
                     qPrintable(QString::number(seed)));
            const qm::Reply& reply = replies.last();
            // 0x00FFFFFF is 16777215, so finding this line shows that the three 0xFF bytes arrived
            // intact despite doubling and random cuts.
            QVERIFY2(std::find(reply.lines.begin(), reply.lines.end(),
                               std::string("累计用量：16777215")) != reply.lines.end(),
                     reply.logText.c_str());
            disconnect(&link, &qm::MeterLink::frameDecoded, this, nullptr);
        }
    }

    void refusedOpens_data() {
        // Mode and result travel as int because QFETCH needs a registered type.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        using R = qm::MeterLink::OpenResult;
        QTest::newRow("rate kept") << int(Mode::KeepRate) << int(R::SettingsRejected)
                                   << "the server keeps 9600 8N1 (asked for 2400 8N1)";
        QTest::newRow("no COM port control")
            << int(Mode::RefuseComPort) << int(R::OpenFailed)
            << "the server does not offer COM port control (RFC 2217)";
        QTest::newRow("never confirms")
            << int(Mode::Silent) << int(R::SettingsRejected)
            << "the server did not confirm the baud rate, data bits, parity, stop bits within 5 s";
    }
    // Refused as a local port refuses: closed again, the reason named, the server left.
    void refusedOpens() {
        QFETCH(int, mode);
        QFETCH(int, result);
        QFETCH(QString, message);
        ServerThread server(Mode(mode), 1);
        qm::MeterLink link;
        QElapsedTimer clock;
        clock.start();
        // open() blocks. Only the Silent row should wait out the answer timeout, and the bound
        // leaves 3 s of slack above it.
        QCOMPARE(int(link.open(Settings(server.Address("rfc2217")))), result);
        QVERIFY(clock.elapsed() < qm::NetworkTransport::kAnswerTimeoutMs + 3000);
        QCOMPARE(link.errorText(), message);
        QVERIFY(!link.isOpen());
        // The link must also close its TCP connection on refusal, which the server sees as a
        // disconnect.
        QTRY_VERIFY_WITH_TIMEOUT(server.gone(), 5000);
    }

    // The server drops the connection while a reply is awaited: one lost port, closed state.
    void droppedWhileAwaiting() {
        ServerThread server(Mode::Agree, 1);
        qm::MeterLink link;
        QCOMPARE(link.open(Settings(server.Address("rfc2217"))), qm::MeterLink::OpenResult::Opened);
        QStringList lost;
        int timeouts = 0;
        connect(&link, &qm::MeterLink::portLost, this, [&](const QString& why) { lost << why; });
        connect(&link, &qm::MeterLink::timedOut, this, [&] { ++timeouts; });
        // A 60 s timeout cannot fire within the test, so any timedOut signal could only come from
        // the drop being mistaken for a timeout.
        link.setReplyTimeoutMs(60000);
        const qm::BuiltFrame frame = ReadData();
        // A frame for another meter: the line stays silent.
        qm::CommandBuffer other = frame.buffer;
        // Byte 5 lies in the address, so the meter stays silent and the reply stays awaited until
        // the drop.
        other[5] ^= 0x01;
        QCOMPARE(link.send(qm::Command::ReadData, other.data(), std::size_t(frame.count)),
                 qm::MeterLink::SendResult::Sent);
        // Drops only after the frame reached the server, so the connection is lost while a reply
        // is awaited.
        QTRY_VERIFY(!server.lineIn().isEmpty());
        server.Drop();
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
        QCOMPARE(lost[0], QStringLiteral("the server closed the connection"));
        QCOMPARE(link.state(), qm::MeterLink::State::Closed);
        QVERIFY(!link.replyTimer().isActive());
        // Gives a late second portLost or a timeout 200 ms to appear; the two checks below would
        // catch either.
        QTest::qWait(200);
        QCOMPARE(lost.size(), 1);
        QCOMPARE(timeouts, 0);
        QCOMPARE(link.send(frame),
                 qm::MeterLink::SendResult::PortClosed);
    }

    // Nothing listening: refused at once, the reason named.
    void nothingListening() {
        // A server bound and then closed leaves a loopback port that nothing listens on, so the
        // connect is refused quickly.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        qm::MeterLink link;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(link.open(Settings(QStringLiteral("rfc2217://127.0.0.1:%1").arg(port))),
                 qm::MeterLink::OpenResult::OpenFailed);
        // A refusal must be reported as soon as it arrives, not after the connect timeout runs
        // out.
        QVERIFY(clock.elapsed() < qm::NetworkTransport::kConnectTimeoutMs);
        QVERIFY2(link.errorText().contains(QStringLiteral("refused"), Qt::CaseInsensitive),
                 qPrintable(link.errorText()));
        // The link is as usable as before: a local open afterwards is a local open.
        QCOMPARE(link.open(Settings(QStringLiteral("/nonexistent/ttyQM"))),
                 qm::MeterLink::OpenResult::OpenFailed);
    }

    // Keep-alive on with prompt probes, Nagle off.
    void socketOptions() {
        // Uses the transport directly because the test inspects the socket it owns.
        ServerThread server(Mode::Raw, 1);
        qm::NetworkTransport transport;
        QCOMPARE(transport.open(Settings(server.Address("tcp"))),
                 qm::Transport::OpenResult::Opened);
        // Finding the socket relies on it being a child of the transport.
        const auto* socket = transport.findChild<QTcpSocket*>();
        QVERIFY(socket);
        const int fd = int(socket->socketDescriptor());
        // value starts at -1 and the return code is ignored, so a failed getsockopt shows up as a
        // mismatch below.
        const auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            ::getsockopt(fd, level, name, &value, &size);
            return value;
        };
        QCOMPARE(option(IPPROTO_TCP, TCP_NODELAY), 1);
        QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), qm::NetworkTransport::kKeepAliveIdleS);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), qm::NetworkTransport::kKeepAliveProbes);
    }
};

QTEST_GUILESS_MAIN(TestNetLink)
#include "tst_net_link.moc"
