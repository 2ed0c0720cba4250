// The exchange over a real serial port: a pseudo-terminal with the test as the meter.
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <optional>

#include "LinkRecorder.h"
#include "PtyPeer.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Text.h"
#include "serial/MeterLink.h"

using qm::MeterLink;

namespace {

// A frame of the meter's protocol without data; `tag` goes into the address so that
// frames can be told apart in the log.
QByteArray MakeFrame(std::uint8_t c, std::uint8_t tag = 0x01) {
    qm::CommandBuffer buffer{};
    const qm::AddressBytes address{tag, 0x10, 0x67, 0x78, 0x00, 0x00, 0x00};
    const int n = qm::BuildCommandFrame(buffer, false, address, c, 0, 0, {});
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), n);
}

QString FrameText(const QByteArray& frame) {
    const std::string text =
        qm::HexWithBlanks(reinterpret_cast<const std::uint8_t*>(frame.constData()), frame.size());
    return QString::fromStdString(text);
}

constexpr std::uint8_t kCommandCode = 0x15;  // write address
constexpr std::uint8_t kReplyCode = 0x95;
const QString kEchoLabel = QStringLiteral("写入表号命令回显：");
const QString kReplyLabel = QStringLiteral("写入表号回码信息：");
const QString kTimeoutLine = QString::fromUtf8(qm::kTimeoutText.data(), qm::kTimeoutText.size());
constexpr qm::Command kCommand = qm::Command::WriteAddress;
constexpr std::string_view kCaption = "写入表号命令：";

struct Rig {
    PtyPeer peer;
    MeterLink link;
    LinkRecorder window{link};
    const QTimer& timer = link.replyTimer();
    QSignalSpy lost{&link, &MeterLink::portLost};

    qm::LineSettings settings() const {
        qm::LineSettings s;
        s.portText = peer.path();
        s.portPath = peer.path();
        return s;
    }

    MeterLink::SendResult send(const QByteArray& frame) {
        return link.send(kCommand, reinterpret_cast<const std::uint8_t*>(frame.constData()),
                         std::size_t(frame.size()));
    }
    int rxdCont() const { return link.assembler().position(); }
};

}  // namespace

class TestLink : public QObject {
    Q_OBJECT

  private slots:
    void openSendClose();
    void noPortSelected();
    void openMissingDevice();
    void openHeldByAnother();
    void rejectedSettingsLeaveThePortFree_data();
    void rejectedSettingsLeaveThePortFree();
    void openCloseCyclesKeepNoDescriptors();
    void sendRefusedOrEmpty();
    void splitEchoAndReply();
    void queuedBeyondOneReadHandedOverWhole();
    void replyTimeoutOnceForTwoCommands();
    void lostPort_data();
    void lostPort();
    void failedWriteClosesThePort();
    void stuckWriteGivesUp();
    void inputQueuedBeforeOpenIsDiscarded();
    void statesAndUnawaitedFrames();
    void replyToAnotherCommandKeepsTheWait_data();
    void replyToAnotherCommandKeepsTheWait();
    void lateReplyAsTheNextCommandGoesOut_data();
    void lateReplyAsTheNextCommandGoesOut();
};

void TestLink::replyToAnotherCommandKeepsTheWait_data() {
    // Whether the awaited command's own reply follows, or the period runs out.
    QTest::addColumn<bool>("answered");
    QTest::newRow("own reply follows") << true;
    QTest::newRow("period runs out") << false;
}

void TestLink::replyToAnotherCommandKeepsTheWait() {
    // A late reply to an earlier command (a read-address reply while write-address waits) is
    // shown as it is, but answers nothing: the command goes on waiting.
    QFETCH(bool, answered);
    Rig rig;
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    rig.link.setReplyTimeoutMs(1000);
    QSignalSpy timedOut(&rig.link, &MeterLink::timedOut);
    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::Sent);
    QCOMPARE(rig.link.awaited(), std::vector<qm::Command>{kCommand});
    const QByteArray other = MakeFrame(0x83);
    QVERIFY(rig.peer.write(MakeFrame(kCommandCode) + other));
    QTRY_COMPARE(rig.window.notAnswering, 1);
    QCOMPARE(rig.window.log.last(),
             QStringLiteral("读取表号回码信息：") + FrameText(other) + QStringLiteral("\r\n"));
    QVERIFY(rig.link.replyAwaited());
    QVERIFY(rig.timer.isActive());
    QCOMPARE(rig.link.awaited(), std::vector<qm::Command>{kCommand});
    if (answered) {
        QVERIFY(rig.peer.write(MakeFrame(kReplyCode)));
        QTRY_COMPARE(rig.window.count(kReplyLabel), 1);
        QCOMPARE(rig.link.state(), MeterLink::State::Idle);
        QVERIFY(rig.link.awaited().empty());
        QVERIFY(!rig.timer.isActive());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(timedOut.count(), 1, 10000);
        QCOMPARE(rig.window.log.last(), kTimeoutLine);
        QVERIFY(rig.link.awaited().empty());
    }
    QCOMPARE(timedOut.count(), answered ? 0 : 1);
    QCOMPARE(rig.window.notAnswering, 1);
}

void TestLink::inputQueuedBeforeOpenIsDiscarded() {
    // A pty keeps what its peer wrote while nobody had it open, such as a late reply to an
    // earlier program's command; a real port would never have received it.
    Rig rig;
    const QByteArray stale = MakeFrame(kReplyCode, 0x07);
    QVERIFY(rig.peer.write(stale + stale.left(9)));
    QTRY_VERIFY(rig.peer.slaveQueued() > 0);
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::Sent);
    QTest::qWait(100);
    QCOMPARE(rig.window.count(kReplyLabel), 0);
    QCOMPARE(rig.rxdCont(), 0);  // no half frame of the old bytes either

    const QByteArray reply = MakeFrame(kReplyCode);
    QVERIFY(rig.peer.write(reply));
    QTRY_COMPARE(rig.window.count(kReplyLabel), 1);
    QCOMPARE(rig.window.log.last(), kReplyLabel + FrameText(reply) + QStringLiteral("\r\n"));
}

void TestLink::statesAndUnawaitedFrames() {
    Rig rig;
    QCOMPARE(rig.link.state(), MeterLink::State::Closed);
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    QCOMPARE(rig.link.state(), MeterLink::State::Idle);
    // Nothing awaited: a frame is reported as unawaited and shows nothing.
    QVERIFY(rig.peer.write(MakeFrame(kReplyCode)));
    QTRY_COMPARE(rig.window.unawaited, 1);
    QVERIFY(rig.window.log.isEmpty());

    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::Sent);
    QCOMPARE(rig.link.state(), MeterLink::State::AwaitingReply);
    QVERIFY(rig.link.replyAwaited());
    // The echo keeps the wait; the reply ends it, and a second reply in the same read is
    // not this command's.
    QVERIFY(
        rig.peer.write(MakeFrame(kCommandCode) + MakeFrame(kReplyCode) + MakeFrame(kReplyCode)));
    QTRY_COMPARE(rig.window.unawaited, 2);
    QCOMPARE(rig.window.count(kEchoLabel), 1);
    QCOMPARE(rig.window.count(kReplyLabel), 1);
    QCOMPARE(rig.link.state(), MeterLink::State::Idle);
    QVERIFY(!rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), MeterLink::kIdleTimerMs);
}

void TestLink::openSendClose() {
    Rig rig;
    QVERIFY(rig.peer.ok());
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    QVERIFY(rig.link.isOpen());

    const QByteArray command = MakeFrame(kCommandCode);
    QCOMPARE(rig.send(command), MeterLink::SendResult::Sent);
    QTRY_COMPARE(rig.peer.drain(), command);
    QCOMPARE(rig.window.log.size(), 1);
    QCOMPARE(
        rig.window.log.first(),
        QString::fromStdString(qm::SentLogText(
            kCaption, reinterpret_cast<const std::uint8_t*>(command.constData()), command.size())));
    QVERIFY(rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), MeterLink::kReplyTimeoutMs);

    rig.link.close();
    QVERIFY(!rig.link.isOpen());
    rig.link.close();  // closing a closed port is harmless
    QCOMPARE(rig.lost.count(), 0);
    // Open again: nothing of the first open is in the way.
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
}

void TestLink::noPortSelected() {
    Rig rig;
    QCOMPARE(rig.link.open(qm::LineSettings{}), MeterLink::OpenResult::NoPort);
    QVERIFY(!rig.link.isOpen());
}

void TestLink::openMissingDevice() {
    Rig rig;
    const int fds = OpenFdCount();
    qm::LineSettings s = rig.settings();
    s.portPath = QStringLiteral("/dev/quillmere-no-such-port");
    QCOMPARE(rig.link.open(s), MeterLink::OpenResult::OpenFailed);
    QVERIFY(!rig.link.errorText().isEmpty());
    QVERIFY(!rig.link.isOpen());
    QCOMPARE(OpenFdCount(), fds);
}

void TestLink::openHeldByAnother() {
    Rig rig;
    MeterLink other;

    QCOMPARE(other.open(rig.settings()), MeterLink::OpenResult::Opened);
    const int fds = OpenFdCount();
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::OpenFailed);
    QVERIFY(!rig.link.isOpen());
    QCOMPARE(OpenFdCount(), fds);

    other.close();
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
}

void TestLink::rejectedSettingsLeaveThePortFree_data() {
    // A pty keeps 8 data bits and no parity whatever it is told.
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::newRow("even parity") << int(QSerialPort::EvenParity) << 8;
    QTest::newRow("odd parity") << int(QSerialPort::OddParity) << 8;
    QTest::newRow("mark parity") << int(QSerialPort::MarkParity) << 8;
    QTest::newRow("space parity") << int(QSerialPort::SpaceParity) << 8;
    QTest::newRow("7 data bits") << int(QSerialPort::NoParity) << 7;
}

void TestLink::rejectedSettingsLeaveThePortFree() {
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    Rig rig;
    const int fds = OpenFdCount();
    qm::LineSettings s = rig.settings();
    s.parity = QSerialPort::Parity(parity);
    s.dataBits = QSerialPort::DataBits(dataBits);
    QCOMPARE(rig.link.open(s), MeterLink::OpenResult::SettingsRejected);
    QVERIFY(!rig.link.isOpen());
    QCOMPARE(OpenFdCount(), fds);

    // Free again: another port object, and then this one, open it with settings it keeps.
    MeterLink other;
    QCOMPARE(other.open(rig.settings()), MeterLink::OpenResult::Opened);
    other.close();
    s = rig.settings();
    s.stopBits = QSerialPort::TwoStop;
    s.baudRate = 115200;
    QCOMPARE(rig.link.open(s), MeterLink::OpenResult::Opened);
}

void TestLink::openCloseCyclesKeepNoDescriptors() {
    Rig rig;
    // One cycle first, for whatever the event loop sets up once.
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    rig.link.close();
    QCoreApplication::processEvents();
    const int fds = OpenFdCount();
    for (int i = 0; i < 200; ++i) {
        QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
        QCoreApplication::processEvents();
        rig.link.close();
        QCoreApplication::processEvents();
    }
    QCOMPARE(OpenFdCount(), fds);
}

void TestLink::sendRefusedOrEmpty() {
    Rig rig;
    const QByteArray command = MakeFrame(kCommandCode);
    QCOMPARE(rig.send(command), MeterLink::SendResult::PortClosed);

    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    QCOMPARE(rig.link.send(kCommand, reinterpret_cast<const std::uint8_t*>(command.constData()), 0),
             MeterLink::SendResult::NothingToSend);
    QTest::qWait(50);
    QVERIFY(rig.peer.drain().isEmpty());
    QVERIFY(rig.window.log.isEmpty());
    QVERIFY(!rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), MeterLink::kIdleTimerMs);
}

void TestLink::splitEchoAndReply() {
    Rig rig;
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    const QByteArray command = MakeFrame(kCommandCode);
    QCOMPARE(rig.send(command), MeterLink::SendResult::Sent);

    // The echo and the reply, each in pieces that are handed over one by one.
    const QByteArray reply = MakeFrame(kReplyCode);
    const QByteArray line = command + reply;
    const int cuts[] = {2, 7, 15, 19, 20, 30, int(line.size())};
    int from = 0;
    for (int cut : cuts) {
        const int before = rig.window.log.size();
        QVERIFY(rig.peer.write(line.mid(from, cut - from)));
        const int inFrame = cut < command.size() ? cut : cut - int(command.size());
        if (cut == command.size() || cut == line.size()) {
            QTRY_COMPARE(rig.window.log.size(), before + 1);  // the frame completed
        } else if (inFrame > 3) {
            QTRY_COMPARE(rig.rxdCont(), inFrame);  // held, waiting for the rest
        }
        from = cut;
    }
    QCOMPARE(rig.window.log.size(), 3);
    QCOMPARE(rig.window.log[1], kEchoLabel + FrameText(command));
    QCOMPARE(rig.window.log[2], kReplyLabel + FrameText(reply) + QStringLiteral("\r\n"));
    QVERIFY(!rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), MeterLink::kIdleTimerMs);
}

void TestLink::queuedBeyondOneReadHandedOverWhole() {
    Rig rig;
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::Sent);

    // Echo frames (they keep the reply awaited), each tagged with its number.
    QList<QByteArray> frames;
    QByteArray rest;
    for (int i = 0; frames.size() < 500; ++i) {
        const QByteArray f = MakeFrame(kCommandCode, std::uint8_t(i));
        if (f.count('\x16') != 1 || f.count('\x68') != 1) continue;  // tags that alter framing
        frames << f;
        if (frames.size() > 1) rest += f;
    }
    QVERIFY(rest.size() > 2 * MeterLink::kReadChunk);

    // While the first frame is being logged (as if a message box were open), the rest
    // arrives and piles up behind it; no further data comes after that.
    bool piled = false;
    rig.window.onLog = [&] {
        if (piled || rig.window.log.size() != 2) return;
        piled = true;
        QVERIFY(rig.peer.write(rest));
        QTRY_COMPARE(rig.peer.slaveQueued(), 0);
        QTest::qWait(100);
        QTRY_COMPARE(rig.peer.slaveQueued(), 0);
    };
    QVERIFY(rig.peer.write(frames.first()));

    QTRY_COMPARE_WITH_TIMEOUT(rig.window.log.size(), 1 + int(frames.size()), 20000);
    QVERIFY(piled);
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(rig.window.log[1 + i], kEchoLabel + FrameText(frames[i]));
    QCOMPARE(rig.rxdCont(), 0);
}

void TestLink::replyTimeoutOnceForTwoCommands() {
    Rig rig;
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    const QByteArray reply = MakeFrame(kReplyCode);

    rig.window.clock.start();
    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::Sent);
    // Half a reply is under way when the time runs out.
    QVERIFY(rig.peer.write(reply.left(10)));
    QTRY_COMPARE(rig.rxdCont(), 10);

    QTest::qWait(int(qMax<qint64>(0, 3000 - rig.window.clock.elapsed())));
    QCOMPARE(rig.send(MakeFrame(kCommandCode, 0x02)), MeterLink::SendResult::Sent);

    QTRY_COMPARE_WITH_TIMEOUT(rig.window.count(kTimeoutLine), 1, 20000);
    const qint64 firedAt = rig.window.logTimes[rig.window.log.indexOf(kTimeoutLine)];
    QVERIFY2(firedAt >= MeterLink::kReplyTimeoutMs, qPrintable(QString::number(firedAt)));
    // Restarted by the second command, it would have come at 8000 ms at the earliest.
    QVERIFY2(firedAt < 7900, qPrintable(QString::number(firedAt)));
    QVERIFY(!rig.timer.isActive());
    QCOMPARE(rig.timer.interval(), MeterLink::kIdleTimerMs);
    QCOMPARE(rig.rxdCont(), 0);

    // No second timeout line for the second command.
    QTest::qWait(int(qMax<qint64>(0, 9000 - rig.window.clock.elapsed())));
    QCOMPARE(rig.window.count(kTimeoutLine), 1);

    // A late reply is dropped; the start of a frame behind it shows it has been handed over.
    QVERIFY(rig.peer.write(reply + reply.left(6)));
    QTRY_COMPARE(rig.rxdCont(), 6);
    QCOMPARE(rig.window.count(kReplyLabel), 0);
    QCOMPARE(rig.window.count(kEchoLabel), 0);
    QVERIFY(!rig.timer.isActive());
}

void TestLink::lostPort_data() {
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<int>("partial");
    QTest::newRow("idle") << false << 0;
    QTest::newRow("reply awaited") << true << 0;
    QTest::newRow("mid-frame") << true << 9;
}

void TestLink::lostPort() {
    QFETCH(bool, awaiting);
    QFETCH(int, partial);
    Rig rig;
    const int fds = OpenFdCount();
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    if (awaiting) QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::Sent);
    if (partial > 0) {
        QVERIFY(rig.peer.write(MakeFrame(kReplyCode).left(partial)));
        QTRY_COMPARE(rig.rxdCont(), partial);
    }

    rig.peer.closeMaster();
    QTRY_COMPARE(rig.lost.count(), 1);
    QVERIFY(!rig.link.isOpen());
    QCOMPARE(rig.link.state(), MeterLink::State::Closed);
    // The reason says what happened, not the last unrelated system error.
    QVERIFY2(rig.link.errorText().contains(QStringLiteral("hung up")),
             qPrintable(rig.link.errorText()));
    QCOMPARE(rig.lost.first().first().toString(), rig.link.errorText());
    QVERIFY(!rig.timer.isActive());
    // Reported once, and the event loop is not kept busy by the dead port.
    QTest::qWait(200);
    QCOMPARE(rig.lost.count(), 1);
    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::PortClosed);
    QCOMPARE(rig.window.count(QStringLiteral("回码")), 0);
    QCoreApplication::processEvents();
    QCOMPARE(OpenFdCount(), fds - 1);  // the peer's master is gone too
}

void TestLink::failedWriteClosesThePort() {
    Rig rig;
    const int fds = OpenFdCount();
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    rig.peer.closeMaster();  // unplugged, and the next thing the window does is send
    QCOMPARE(rig.send(MakeFrame(kCommandCode)), MeterLink::SendResult::WriteFailed);
    QVERIFY(!rig.link.isOpen());
    QVERIFY(rig.window.log.isEmpty());
    QVERIFY(!rig.timer.isActive());
    QTest::qWait(100);
    QCOMPARE(rig.lost.count(), 0);     // reported as the failed write, not a second time
    QCOMPARE(OpenFdCount(), fds - 1);  // the peer's master is gone too
}

void TestLink::stuckWriteGivesUp() {
    Rig rig;
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    // Far more than the line holds, to a peer that never reads.
    const QByteArray flood(8 * 1024 * 1024, '\x55');
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(rig.link.send(kCommand, reinterpret_cast<const std::uint8_t*>(flood.constData()),
                           std::size_t(flood.size())),
             MeterLink::SendResult::WriteFailed);
    QVERIFY2(clock.elapsed() < MeterLink::kWriteTimeoutMs + 5000,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!rig.link.isOpen());
    QVERIFY(!rig.timer.isActive());
    QVERIFY(rig.window.log.isEmpty());
}

void TestLink::lateReplyAsTheNextCommandGoesOut_data() {
    // What errno holds when Qt reads the port and finds nothing: Qt takes it for a read
    // error, or for a resource error, after which it stops reading the port.
    QTest::addColumn<int>("staleErrno");
    QTest::newRow("read error") << ENOENT;
    QTest::newRow("resource error") << EAGAIN;
}

void TestLink::lateReplyAsTheNextCommandGoesOut() {
    // A slow meter's reply lands while the next command is being written: the write's wait
    // takes the bytes, and the event loop, told before that the port was readable, reads
    // it again and finds nothing. The port is not lost for that, and the reply is shown.
    QFETCH(int, staleErrno);
    Rig rig;
    QCOMPARE(rig.link.open(rig.settings()), MeterLink::OpenResult::Opened);
    rig.link.setReplyTimeoutMs(30000);
    const QByteArray late = MakeFrame(0x83);
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(rig.peer.write(late));
        // Queued on the port, unread (no event is processed while waiting for it).
        QElapsedTimer clock;
        clock.start();
        while (rig.peer.slaveQueued() < late.size() && clock.elapsed() < 10000) ::usleep(500);
        QCOMPARE(rig.peer.slaveQueued(), int(late.size()));
        std::optional<MeterLink::SendResult> sent;
        QTimer::singleShot(0, &rig.link, [&] {
            sent = rig.send(MakeFrame(kCommandCode));
            errno = staleErrno;
        });
        // The event loop may read the reply before the send's timer fires: both are waited for.
        QTRY_VERIFY((sent && rig.window.unawaited + rig.window.notAnswering == round + 1) ||
                    !rig.link.isOpen());
        QVERIFY2(rig.link.isOpen(), qPrintable(rig.link.errorText()));
        QVERIFY(sent == MeterLink::SendResult::Sent);
        QCOMPARE(rig.lost.count(), 0);
    }
    QTRY_COMPARE(rig.peer.drain().count(MakeFrame(kCommandCode)), kRounds);
    // Read as before: the awaited reply comes in on its own, without a write to wait for.
    QVERIFY(rig.peer.write(MakeFrame(kReplyCode)));
    QTRY_COMPARE(rig.window.count(kReplyLabel), 1);
    QVERIFY(rig.link.isOpen());
    QCOMPARE(rig.lost.count(), 0);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
