// The rows a meter link's exchanges become: a real link on a pseudo-terminal, the test as
// the meter.
#include <QSignalSpy>
#include <QtTest>

#include "PtyPeer.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Recharge.h"
#include "records/exchange/ExchangeRecorder.h"
#include "serial/MeterLink.h"

using qm::records::ExchangeRecord;
using qm::records::Outcome;

namespace {

// Packed from fourteen digits; the rows split it into factory "786710" (the first six) and meter
// "45342312" (the last eight), as replyDecoded checks.
const qm::AddressBytes kAddress = qm::PackMeterAddress("78671045342312");

// Builds a frame addressed to kAddress with control code c and the two data-identifier bytes, so
// the test can speak as the meter; n is the number of buffer bytes used.
QByteArray Frame(std::uint8_t c, std::uint8_t di0, std::uint8_t di1,
                 std::vector<std::uint8_t> data = {}) {
    qm::CommandBuffer buffer{};
    const int n = qm::BuildCommandFrame(buffer, false, kAddress, c, di0, di1, data);
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), n);
}

// Gives the same spaced, upper-case hex that the rows carry in sentHex and replyHex, so frames can
// be compared as text.
QString Hex(const QByteArray& frame) {
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

// Members are built in the order declared, so link and rows exist before recorder takes a
// reference to one and a callback into the other; they are destroyed in reverse, so the recorder
// goes first.
struct Rig {
    PtyPeer peer;
    qm::MeterLink link;
    QList<ExchangeRecord> rows;
    // Every row the recorder emits is appended here, in emission order.
    qm::records::ExchangeRecorder recorder{link, [this](const ExchangeRecord& r) { rows << r; }};
    qm::CommandInputs inputs = qm::CommandInputs::Initial();

    bool Open() {
        qm::LineSettings s;
        s.portText = s.portPath = peer.path();
        // Gives the recorder the port path and line text that each row carries (checked as r.port
        // and r.line).
        recorder.SetLine(peer.path(), QStringLiteral("2400 8N1"));
        return link.open(s) == qm::MeterLink::OpenResult::Opened;
    }
    // Prepares and sends a command as the window and the CLI do.
    QByteArray Send(qm::Command command, const qm::LocalTime& now = {}) {
        // Inputs are prepared before the build, and a valve choice from the built frame is stored
        // back so later builds see it.
        qm::PrepareInputs(command, inputs);
        const qm::BuiltFrame frame = qm::BuildFrame(command, inputs, now);
        if (frame.valve) inputs.valve = *frame.valve;
        // A frame that failed to build is never sent, so no row can come of it; the caller gets an
        // empty array.
        if (!frame.error.empty()) return {};  // nothing sent: no exchange
        link.send(frame);
        // Returns the bytes sent so a test can write them back as the line's echo or compare them
        // with sentHex.
        return QByteArray(reinterpret_cast<const char*>(frame.buffer.data()), frame.count);
    }
};

}  // namespace

class TestExchangeRecorder : public QObject {
    Q_OBJECT

  private slots:
    void replyDecoded();
    void rechargeVerified_data();
    void rechargeVerified();
    void valuesSent();
    void timeoutLostAndFailed();
    void framesWithoutACommand();
    void twoCommandsInOnePeriod();
    void replyToAnotherCommand();
};

// Decoded values follow from the data bytes: 00 00 30 39 is usage 12345, FF FF FF FB is remaining
// -5 as a signed 32-bit value, and 00 00 03 E8 is 1000 purchased.
void TestExchangeRecorder::replyDecoded() {
    Rig rig;
    QVERIFY(rig.Open());
    const QByteArray sent = rig.Send(qm::Command::ReadData);
    const QByteArray reply =
        Frame(0x81, 0x90, 0x1F,
              {0x00, 0x00, 0x30, 0x39, 0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0x03, 0xE8, 0x01, 0x25});
    // Both go in one write: the link must take the echo of its own frame as part of the exchange
    // before it reads the reply.
    QVERIFY(rig.peer.write(sent + reply));  // the echo, then the reply
    QTRY_COMPARE(rig.rows.size(), 1);
    const ExchangeRecord& r = rig.rows[0];
    QCOMPARE(r.outcome, Outcome::Ok);
    QCOMPARE(r.command, QStringLiteral("read-data"));
    QCOMPARE(r.factory, QStringLiteral("786710"));
    QCOMPARE(r.meter, QStringLiteral("45342312"));
    QCOMPARE(r.port, rig.peer.path());
    QCOMPARE(r.line, QStringLiteral("2400 8N1"));
    QCOMPARE(r.sentHex, Hex(sent));
    QCOMPARE(r.replyHex, Hex(reply));
    const QJsonObject values{{"usage", 12345},  {"remaining", -5},   {"purchased", 1000},
                             {"purchases", 1},  {"valve", "closed"}, {"low_voltage", true},
                             {"magnetic", true}};
    QCOMPARE(r.reply, values);
    QVERIFY(!r.verified.has_value());
    QVERIFY(!r.station.isEmpty());
    QVERIFY(r.timeUtc.isValid());
    // Gives a stray echo time to turn into a second row before the count is checked again.
    QTest::qWait(50);
    QCOMPARE(rig.rows.size(), 1);  // the echo is part of the exchange, not a row
}

// The meter below always answers with amount 837, so only the row whose entered amount is 837
// verifies.
void TestExchangeRecorder::rechargeVerified_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("verified");
    QTest::newRow("as entered") << "837" << true;
    QTest::newRow("another amount") << "838" << false;
}

void TestExchangeRecorder::rechargeVerified() {
    QFETCH(QString, amount);
    QFETCH(bool, verified);
    Rig rig;
    QVERIFY(rig.Open());
    rig.inputs[qm::Input::PurchaseAmount] = amount.toStdString();
    rig.Send(qm::Command::Recharge);
    // The reply the meter would give to count 5 and amount 837, scrambled against this meter's
    // address.
    const qm::RechargeData d = qm::ScrambleRecharge(kAddress, 5, 837);
    QVERIFY(rig.peer.write(Frame(0x84, 0xA0, 0x13, {d.begin(), d.end()})));
    QTRY_COMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows[0].verified, std::optional<bool>(verified));
    // What the command carried, as the link told it.
    QCOMPARE(rig.rows[0].purchaseCount, QStringLiteral("5"));
    QCOMPARE(rig.rows[0].purchaseAmount, amount);
    // The decoded reply holds what the meter returned, whatever amount was entered.
    QCOMPARE(rig.rows[0].reply, (QJsonObject{{"count", 5}, {"amount", 837}}));
}

// Four commands are sent with one reply, which answers the address write; the other three wait out
// the 500 ms period and time out.
void TestExchangeRecorder::valuesSent() {
    Rig rig;
    QVERIFY(rig.Open());
    rig.link.setReplyTimeoutMs(500);
    rig.inputs[qm::Input::Factory] = "123456";
    rig.inputs[qm::Input::Meter] = "87654321";
    rig.Send(qm::Command::WriteAddress);
    rig.inputs[qm::Input::Digit0] = "1";
    rig.inputs[qm::Input::Digit8] = "9";
    rig.Send(qm::Command::BaseReading);
    rig.inputs.valve = qm::ValveChoice::None;
    rig.Send(qm::Command::Valve);
    rig.Send(qm::Command::Clock, {2026, 12, 14, 7, 8, 9});
    QVERIFY(rig.peer.write(Frame(0x95, 0xA0, 0x18)));
    QTRY_COMPARE(rig.rows.size(), 4);
    // Broadcast: no address sent to; the new address is the value sent.
    QCOMPARE(rig.rows[0].factory, QString());
    QCOMPARE(rig.rows[0].newFactory, QStringLiteral("123456"));
    QCOMPARE(rig.rows[0].newMeter, QStringLiteral("87654321"));
    QCOMPARE(rig.rows[0].outcome, Outcome::Ok);
    // Digit0 leads and Digit8 ends the nine digits, the rest being zero: 1, seven zeros, 9.
    QCOMPARE(rig.rows[1].baseReading, QStringLiteral("100000009"));
    // After the address write, the inputs hold the new meter number, so the next command is sent
    // to it.
    QCOMPARE(rig.rows[1].meter, QStringLiteral("87654321"));
    QCOMPARE(rig.rows[2].valve, QStringLiteral("close"));
    QCOMPARE(rig.rows[3].clock, QStringLiteral("2026-12-14 07:08:09"));
    for (int i = 1; i < 4; ++i) QCOMPARE(rig.rows[i].outcome, Outcome::Timeout);
}

// The 10 s period for the second send makes its loss come from the closed line, not from a
// timeout.
void TestExchangeRecorder::timeoutLostAndFailed() {
    Rig rig;
    QVERIFY(rig.Open());
    rig.link.setReplyTimeoutMs(100);
    rig.Send(qm::Command::Debug);
    QTRY_COMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows[0].outcome, Outcome::Timeout);
    QCOMPARE(rig.rows[0].replyHex, QString());
    QVERIFY(!rig.rows[0].sentHex.isEmpty());

    rig.link.setReplyTimeoutMs(10000);
    rig.Send(qm::Command::ReadAddress);
    rig.peer.closeMaster();
    QTRY_COMPARE(rig.rows.size(), 2);
    QCOMPARE(rig.rows[1].outcome, Outcome::Lost);
    QCOMPARE(rig.rows[1].command, QStringLiteral("read-address"));

    // The line is gone; the next send fails to write.
    Rig dead;
    QVERIFY(dead.Open());
    dead.peer.closeMaster();
    dead.Send(qm::Command::Clear);
    // The failed write gives its row at once, so no QTRY wait is needed.
    QCOMPARE(dead.rows.size(), 1);
    QCOMPARE(dead.rows[0].outcome, Outcome::Failed);
    QCOMPARE(dead.rows[0].command, QStringLiteral("clear"));
}

void TestExchangeRecorder::framesWithoutACommand() {
    Rig rig;
    QVERIFY(rig.Open());
    const QByteArray late = Frame(0x83, 0x81, 0x0A);
    const QByteArray unknown = Frame(0xC1, 0x90, 0x1F);
    // Only two rows come of three frames: a read-address reply (0x83), which is decoded though
    // nothing asked for it, and an unknown control code (0xC1), which gives an empty reply. The
    // echo-shaped frame gives no row.
    QVERIFY(rig.peer.write(late + unknown + Frame(0x01, 0x90, 0x1F)));  // and a stray echo
    QTRY_COMPARE(rig.rows.size(), 2);
    for (const ExchangeRecord& r : rig.rows) {
        QCOMPARE(r.outcome, Outcome::Unsolicited);
        QCOMPARE(r.command, QString());
    }
    QCOMPARE(rig.rows[0].replyHex, Hex(late));
    QCOMPARE(rig.rows[0].reply.value("command").toString(), QStringLiteral("read-address"));
    QCOMPARE(rig.rows[1].replyHex, Hex(unknown));
    QVERIFY(rig.rows[1].reply.isEmpty());
}

void TestExchangeRecorder::twoCommandsInOnePeriod() {
    // The window sends a second command while the first still waits: the reply answers the
    // command it names at once, and the other goes on waiting until the period ends.
    Rig rig;
    QVERIFY(rig.Open());
    rig.link.setReplyTimeoutMs(500);
    rig.Send(qm::Command::ReadAddress);
    rig.Send(qm::Command::Debug);
    // This frame names debug, so it answers debug even though read-address was sent first.
    QVERIFY(rig.peer.write(Frame(0xFF, 0xFF, 0xFF)));
    QTRY_COMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows[0].command, QStringLiteral("debug"));
    QCOMPARE(rig.rows[0].outcome, Outcome::Ok);
    // Read-address still waits; it ends only when its own period runs out.
    QVERIFY(rig.link.replyAwaited());
    QTRY_COMPARE(rig.rows.size(), 2);
    QCOMPARE(rig.rows[1].command, QStringLiteral("read-address"));
    QCOMPARE(rig.rows[1].outcome, Outcome::Timeout);
}

void TestExchangeRecorder::replyToAnotherCommand() {
    // A late reply to an earlier command while the next one waits is the meter's own word,
    // never the waiting command's answer.
    Rig rig;
    QVERIFY(rig.Open());
    rig.link.setReplyTimeoutMs(500);
    rig.Send(qm::Command::Clear);
    // 0x83 with 81 0A names read-address, not the waiting clear, so it is logged unsolicited and
    // the clear keeps waiting.
    const QByteArray late = Frame(0x83, 0x81, 0x0A);
    QVERIFY(rig.peer.write(late));
    QTRY_COMPARE(rig.rows.size(), 1);
    QCOMPARE(rig.rows[0].outcome, Outcome::Unsolicited);
    QCOMPARE(rig.rows[0].command, QString());
    QCOMPARE(rig.rows[0].replyHex, Hex(late));
    QVERIFY(rig.link.replyAwaited());
    QTRY_COMPARE(rig.rows.size(), 2);
    QCOMPARE(rig.rows[1].command, QStringLiteral("clear"));
    QCOMPARE(rig.rows[1].outcome, Outcome::Timeout);
    QCOMPARE(rig.rows[1].replyHex, QString());
}

// No GUI is needed; the core event loop that the QTRY checks spin delivers the link's reads and
// timers.
QTEST_GUILESS_MAIN(TestExchangeRecorder)
#include "tst_exchange_recorder.moc"
