// The virtual meter's replies and state rules, driven byte by byte without a pty or a clock.
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/Assembler.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "sim/VirtualMeter.h"

using qm::sim::VirtualMeter;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Splits on spaces, skipping empty parts, and reads each piece as one base-16 byte. An empty
// string gives an empty vector, which is how a "" row in exchanges_data comes to mean no reply at
// all.
Bytes FromHex(const QString& text) {
    Bytes out;
    for (const QString& pair : text.split(u' ', Qt::SkipEmptyParts))
        out.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
    return out;
}

// Writes each byte as two uppercase hex digits and joins them with single spaces. This is the same
// form as the frame constants, so string comparisons line up and a failure prints readable frames;
// an empty vector gives "".
QString ToHex(const Bytes& bytes) {
    QStringList pairs;
    for (const std::uint8_t b : bytes)
        pairs << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return pairs.join(u' ');
}

// The bytes of the outputs of one kind, in order.
Bytes Collect(const std::vector<VirtualMeter::Output>& outputs, VirtualMeter::Output::Kind kind) {
    // Concatenates the bytes of every output of the given kind in emission order. The boundaries
    // between outputs are lost, so only the total sequence can be checked.
    Bytes out;
    for (const auto& o : outputs)
        if (o.kind == kind) out.insert(out.end(), o.bytes.begin(), o.bytes.end());
    return out;
}

// Everything that goes back on the line, in order.
Bytes Wire(const std::vector<VirtualMeter::Output>& outputs) {
    // Keeps echoes and replies in the order the meter produced them and drops notes, giving the
    // byte stream a port on the line would see.
    Bytes out;
    for (const auto& o : outputs)
        if (o.kind != VirtualMeter::Output::Kind::Note)
            out.insert(out.end(), o.bytes.begin(), o.bytes.end());
    return out;
}

// Feeds the whole hex string to the meter in a single Receive call and returns every output from
// that one call.
std::vector<VirtualMeter::Output> Send(VirtualMeter& meter, const QString& hex) {
    const Bytes in = FromHex(hex);
    return meter.Receive(in);
}

// Requests and replies with the meter's initial address 786710 45342312.
const QString kReadAddress = "FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16";
// Carries the same request as kReadAddress but sent to the meter's own address instead of the
// broadcast one; both must draw the same kAddressReply.
const QString kReadAddressAddressed = "FE FE FE 68 10 12 23 34 45 10 67 78 03 03 81 0A 00 A6 16";
const QString kAddressReply = "FE FE FE 68 10 12 23 34 45 10 67 78 83 03 81 0A 00 26 16";
const QString kReadData = "FE FE FE 68 10 12 23 34 45 10 67 78 01 03 90 1F 00 C8 16";
const QString kDataReply0 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 56 16";
const QString kDataReplyClosed =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 01 57 16";
const QString kWriteAddress =
    "FE FE FE 68 AA AA AA AA AA AA AA AA 15 0A A0 18 00 07 06 05 04 03 02 01 AB 16";
const QString kWriteAddressReply = "FE FE FE 68 10 07 06 05 04 03 02 01 95 03 A0 18 00 E4 16";
const QString kReadDataNew = "FE FE FE 68 10 07 06 05 04 03 02 01 01 03 90 1F 00 47 16";
const QString kDataReplyNew =
    "FE FE FE 68 10 07 06 05 04 03 02 01 81 11 90 1F 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 D5 16";
const QString kValveClose = "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 17 00 99 6D 16";
const QString kValveOpen = "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 17 00 55 29 16";
const QString kValveReply = "FE FE FE 68 10 12 23 34 45 10 67 78 84 03 A0 17 00 53 16";
const QString kValveBad = "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 17 00 12 E6 16";
const QString kValveRefused = "FE FE FE 68 10 12 23 34 45 10 67 78 C4 03 A0 17 00 93 16";
// Purchase 1 of 837, purchase 2 of 1000, and the out-of-sequence purchase 5 of 837.
const QString kRecharge1 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 04 08 A0 13 00 9C 89 D9 D9 ED 98 16";
const QString kRecharge1Reply =
    "FE FE FE 68 10 12 23 34 45 10 67 78 84 08 A0 13 00 9C 89 D9 D9 ED 18 16";
const QString kRecharge2 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 04 08 A0 13 00 9F CE CE CF 3A 18 16";
const QString kRecharge2Reply =
    "FE FE FE 68 10 12 23 34 45 10 67 78 84 08 A0 13 00 9F CE CE CF 3A 98 16";
const QString kRecharge5 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 04 08 A0 13 00 98 D8 9D 9D 9E 1C 16";
const QString kRechargeNoneReply =
    "FE FE FE 68 10 12 23 34 45 10 67 78 84 08 A0 13 00 9D B3 B3 B3 B3 BD 16";
const QString kDataReplyRecharge1 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "00 00 00 00 00 00 03 45 00 00 03 45 01 00 E7 16";
const QString kDataReplyRecharge2 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "00 00 00 00 00 00 07 2D 00 00 07 2D 02 00 C0 16";
const QString kClear = "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 21 00 A5 83 16";
const QString kClearReply = "FE FE FE 68 10 12 23 34 45 10 67 78 84 03 A0 21 00 5D 16";
const QString kBase = "FE FE FE 68 10 12 23 34 45 10 67 78 16 07 A0 16 00 07 5B CD 15 2C 16";
const QString kBaseReply = "FE FE FE 68 10 12 23 34 45 10 67 78 96 03 A0 16 00 64 16";
const QString kDataReplyBase =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "07 5B CD 15 00 00 00 00 00 00 00 00 00 00 9A 16";
const QString kDataReplyBaseRecharge1 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "07 5B CD 15 00 00 03 45 00 00 03 45 01 00 2B 16";
// Base reading 00 E8 16 01: its 0x16 follows a byte that equals the running sum.
const QString kBaseWith16 = "FE FE FE 68 10 12 23 34 45 10 67 78 16 07 A0 16 00 00 E8 16 01 E7 16";
const QString kDataReplyBaseWith16 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "00 E8 16 01 00 00 00 00 00 00 00 00 00 00 55 16";
const QString kClock = "FE FE FE 68 10 12 23 34 45 10 67 78 04 09 A0 FF 00 24 03 05 09 07 30 2D 16";
const QString kClockReply = "FE FE FE 68 10 12 23 34 45 10 67 78 84 03 A0 FF 00 3B 16";
const QString kClockMonth13 =
    "FE FE FE 68 10 12 23 34 45 10 67 78 04 09 A0 FF 00 24 13 05 09 07 30 3D 16";
const QString kClockRefused = "FE FE FE 68 10 12 23 34 45 10 67 78 C4 03 A0 FF 00 7B 16";
const QString kDebug = "FE FE FE 68 10 12 23 34 45 10 67 78 EF 03 FF FF 00 05 16";
// Running time 0, resets 1, flags 01, calibration 100, 8000000 Hz, 3600 mV, alarms 00, search
// width 200, card reads 0, frames received, clock, card recharges 0.
const QString kDebugReplyFirst =
    "FE FE FE 68 10 12 23 34 45 10 67 78 FF 24 FF FF 00 00 00 00 00 01 01 64 00 7A 12 00 "
    "00 00 0E 10 00 00 C8 00 00 00 00 00 00 00 01 00 01 01 00 00 00 00 11 16";
const QString kDebugReplySecond =
    "FE FE FE 68 10 12 23 34 45 10 67 78 FF 24 FF FF 00 00 00 00 00 01 01 64 00 7A 12 00 "
    "00 00 0E 10 00 00 C8 00 00 00 00 00 00 00 02 00 01 01 00 00 00 00 12 16";
const QString kDebugReplyClockSet =
    "FE FE FE 68 10 12 23 34 45 10 67 78 FF 24 FF FF 00 00 00 00 00 01 01 64 00 7A 12 00 "
    "00 00 0E 10 00 00 C8 00 00 00 00 00 00 00 02 24 03 05 09 07 30 00 7C 16";
const QString kReadDataOtherMeter = "FE FE FE 68 10 13 23 34 45 10 67 78 01 03 90 1F 00 C9 16";
// Identical to kReadData except for the byte before the closing 16, so a meter that answers it is
// not checking that byte.
const QString kReadDataBadChecksum = "FE FE FE 68 10 12 23 34 45 10 67 78 01 03 90 1F 00 C9 16";
const QString kReadDataBroadcast = "FE FE FE 68 AA AA AA AA AA AA AA AA 01 03 90 1F 00 6B 16";
const QString kReadDataOtherType = "FE FE FE 68 20 12 23 34 45 10 67 78 01 03 90 1F 00 D8 16";

}  // namespace

// Every slot builds its own VirtualMeter, so no state is carried from one test into the next.
class TestVirtualMeter : public QObject {
    Q_OBJECT
  private slots:
    // QTest runs exchanges once per row added here. Within a row the requests all go to the same
    // meter, so later replies show the state left by earlier ones.
    void exchanges_data();
    void exchanges();
    void bytesOneByOne();
    void twoFramesInOneRead();
    void noEcho();
    void flow_data();
    void flow();
    void clockRuns_data();
    void clockRuns();
    void alarms();
    void repliesDecodeInTheTool();
};

// Each row: requests sent one after another to a fresh meter, and the reply expected for each
// ("" = the echo only). Every request must come back as its echo before the reply.
void TestVirtualMeter::exchanges_data() {
    // The two columns are parallel lists. exchanges fails at once if a row gives them different
    // lengths.
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("replies");

    QTest::newRow("read address, broadcast")
        << QStringList{kReadAddress} << QStringList{kAddressReply};
    QTest::newRow("read address, addressed")
        << QStringList{kReadAddressAddressed} << QStringList{kAddressReply};
    QTest::newRow("read data, initial state") << QStringList{kReadData} << QStringList{kDataReply0};
    // The read sent to the old address after the write gets only its echo, while the same read to
    // the new address is answered.
    QTest::newRow("write address: new address answers, old one no longer")
        << QStringList{kWriteAddress, kReadData, kReadDataNew}
        << QStringList{kWriteAddressReply, "", kDataReplyNew};
    QTest::newRow("valve close") << QStringList{kValveClose, kReadData}
                                 << QStringList{kValveReply, kDataReplyClosed};
    QTest::newRow("valve close then open") << QStringList{kValveClose, kValveOpen, kReadData}
                                           << QStringList{kValveReply, kValveReply, kDataReply0};
    QTest::newRow("valve unknown state refused")
        << QStringList{kValveBad, kReadData} << QStringList{kValveRefused, kDataReply0};
    QTest::newRow("recharge count + 1 accepted")
        << QStringList{kRecharge1, kReadData} << QStringList{kRecharge1Reply, kDataReplyRecharge1};
    QTest::newRow("recharge out of sequence refused")
        << QStringList{kRecharge5, kReadData} << QStringList{kRechargeNoneReply, kDataReply0};
    // The refused repeat draws the same reply bytes as the accepted purchase. The refusal shows
    // only in the data reply, which still counts one purchase, as kDataReplyRecharge1 does.
    QTest::newRow("recharge repeated: second refused")
        << QStringList{kRecharge1, kRecharge1, kReadData}
        << QStringList{kRecharge1Reply, kRecharge1Reply, kDataReplyRecharge1};
    QTest::newRow("recharge 1 then 2")
        << QStringList{kRecharge1, kRecharge2, kReadData}
        << QStringList{kRecharge1Reply, kRecharge2Reply, kDataReplyRecharge2};
    QTest::newRow("base reading") << QStringList{kBase, kReadData}
                                  << QStringList{kBaseReply, kDataReplyBase};
    QTest::newRow("base reading keeps the purchases")
        << QStringList{kRecharge1, kBase, kReadData}
        << QStringList{kRecharge1Reply, kBaseReply, kDataReplyBaseRecharge1};
    // After the clear, the data reply equals kDataReplyClosed: usage and purchases are zero, but
    // the valve stays closed. Purchase 1 is then accepted again, which shows the purchase count
    // was reset.
    QTest::newRow("clear zeroes usage and purchases; count starts again")
        << QStringList{kBase, kRecharge1, kValveClose, kClear, kReadData, kRecharge1}
        << QStringList{kBaseReply,  kRecharge1Reply,  kValveReply,
                       kClearReply, kDataReplyClosed, kRecharge1Reply};
    QTest::newRow("set clock, debug shows it")
        << QStringList{kClock, kDebug} << QStringList{kClockReply, kDebugReplyClockSet};
    // The debug reply is the second-frame variant because the refused clock frame still counts as
    // received. Its clock field matches the initial state, not kDebugReplyClockSet.
    QTest::newRow("impossible clock refused, clock unchanged")
        << QStringList{kClockMonth13, kDebug} << QStringList{kClockRefused, kDebugReplySecond};
    QTest::newRow("debug, initial state") << QStringList{kDebug} << QStringList{kDebugReplyFirst};
    QTest::newRow("another meter's address: echo only")
        << QStringList{kReadDataOtherMeter} << QStringList{""};
    QTest::newRow("another meter type: echo only")
        << QStringList{kReadDataOtherType} << QStringList{""};
    QTest::newRow("broadcast read data: echo only")
        << QStringList{kReadDataBroadcast} << QStringList{""};
    // After a frame it does not answer, the meter must still pick up the next frame in the same
    // session.
    QTest::newRow("wrong checksum: echo only, next frame answered")
        << QStringList{kReadDataBadChecksum, kReadData} << QStringList{"", kDataReply0};
    QTest::newRow("a reply on the line is not answered")
        << QStringList{kAddressReply} << QStringList{""};
    QTest::newRow("0x16 inside the data does not cut the frame")
        << QStringList{kBaseWith16, kReadData} << QStringList{kBaseReply, kDataReplyBaseWith16};
    // mid(9) drops the nine characters "FE FE FE ", so the frame arrives without its preamble and
    // after noise that includes a stray 16 and FE. The echo check in exchanges still expects all
    // of these bytes back.
    QTest::newRow("noise and no preamble before a frame")
        << QStringList{"16 00 55 FE " + kReadData.mid(9)} << QStringList{kDataReply0};
    // The other meter's frame is not counted, but the read and the debug request itself are. That
    // makes two, the same count that kDebugReplySecond shows.
    QTest::newRow("frames received count only this meter's")
        << QStringList{kReadDataOtherMeter, kReadData, kDebug}
        << QStringList{"", kDataReply0, kDebugReplySecond};
}

// Each request goes to the meter in a single Receive call. The echo must match the request byte
// for byte, noise and foreign frames included, and the reply must match the row.
void TestVirtualMeter::exchanges() {
    QFETCH(QStringList, requests);
    QFETCH(QStringList, replies);
    // Guards the index into replies below. A mistyped row would otherwise read past the end of the
    // list.
    QCOMPARE(requests.size(), replies.size());

    VirtualMeter meter;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const Bytes request = FromHex(requests[i]);
        const auto out = meter.Receive(request);
        QCOMPARE(ToHex(Collect(out, VirtualMeter::Output::Kind::Echo)), ToHex(request));
        QCOMPARE(ToHex(Collect(out, VirtualMeter::Output::Kind::Reply)), replies[i]);
        // With an empty expected reply this reduces to the request alone, so the meter must put
        // nothing after the echo.
        Bytes expected = request;
        const Bytes reply = FromHex(replies[i]);
        expected.insert(expected.end(), reply.begin(), reply.end());
        QCOMPARE(ToHex(Wire(out)), ToHex(expected));  // echo first, then the reply
    }
}

// A frame that arrives one byte per read: each byte echoed at once, the reply after the last.
void TestVirtualMeter::bytesOneByOne() {
    // Sends the frame one byte per Receive call, so the assembler has to keep a partial frame
    // between calls.
    VirtualMeter meter;
    const Bytes request = FromHex(kReadData);
    Bytes wire;
    for (std::size_t i = 0; i < request.size(); ++i) {
        const auto out = meter.Receive(std::span(&request[i], 1));
        const Bytes reply = Collect(out, VirtualMeter::Output::Kind::Reply);
        // i + 1 < request.size() is true for every byte but the last. A reply may appear only once
        // the final byte has been fed.
        QCOMPARE(reply.empty(), i + 1 < request.size());
        const Bytes w = Wire(out);
        wire.insert(wire.end(), w.begin(), w.end());
    }
    // The concatenated wire bytes must be the whole echo followed by the reply, in the same spaced
    // hex form as the constants.
    QCOMPARE(ToHex(wire), kReadData + " " + kDataReply0);
}

// Two frames in one read: echo 1, reply 1, echo 2, reply 2.
void TestVirtualMeter::twoFramesInOneRead() {
    // Both frames go in one read. The valve close in the first must already hold when the second
    // is answered, so the data reply is kDataReplyClosed.
    VirtualMeter meter;
    const auto out = Send(meter, kValveClose + " " + kReadData);
    QStringList kinds;
    for (const auto& o : out)
        if (o.kind != VirtualMeter::Output::Kind::Note) kinds << ToHex(o.bytes);
    // Four outputs, each a whole frame, are expected. The echo of the second frame must not come
    // before the reply to the first.
    QCOMPARE(kinds, (QStringList{kValveClose, kValveReply, kReadData, kDataReplyClosed}));
}

// With echo off, a frame for this meter produces only its reply, and a frame for another meter
// puts nothing at all on the line.
void TestVirtualMeter::noEcho() {
    VirtualMeter meter;
    meter.SetEcho(false);
    QCOMPARE(ToHex(Wire(Send(meter, kReadData))), kDataReply0);
    QVERIFY(Wire(Send(meter, kReadDataOtherMeter)).empty());
}

// Example row "flows per second": 10 per second over ticks of 1 and 2 seconds is 30 used, which
// leaves 100 - 30 = 70 remaining.
void TestVirtualMeter::flow_data() {
    QTest::addColumn<quint32>("flowPerSecond");
    QTest::addColumn<qint32>("remaining");
    QTest::addColumn<bool>("valveOpen");
    QTest::addColumn<QList<quint32>>("ticks");
    QTest::addColumn<quint32>("usage");
    QTest::addColumn<qint32>("remainingAfter");
    QTest::addColumn<bool>("valveOpenAfter");

    QTest::newRow("flows per second")
        << 10u << 100 << true << QList<quint32>{1, 2} << 30u << 70 << true;
    // Three 1-second ticks would draw 30 from 25. Usage stops at 25, remaining at 0, the valve
    // closes, and the final 5-second tick changes nothing.
    QTest::newRow("closes at 0, never below")
        << 10u << 25 << true << QList<quint32>{1, 1, 1, 5} << 25u << 0 << false;
    // 7 × 3600 is far above 50, so a single long tick is clamped to the remaining amount rather
    // than overdrawing.
    QTest::newRow("long gap closes at 0")
        << 7u << 50 << true << QList<quint32>{3600} << 50u << 0 << false;
    QTest::newRow("valve closed: no flow")
        << 10u << 100 << false << QList<quint32>{5} << 0u << 100 << false;
    // The valve closes only when flow uses up what remains. A meter that starts at 0, or overdrawn
    // as in the next row, keeps its valve open and draws nothing.
    QTest::newRow("nothing remaining: no flow, valve stays open")
        << 10u << 0 << true << QList<quint32>{5} << 0u << 0 << true;
    QTest::newRow("overdrawn: no flow")
        << 10u << -40 << true << QList<quint32>{5} << 0u << -40 << true;
    QTest::newRow("no flow by default")
        << 0u << 100 << true << QList<quint32>{60} << 0u << 100 << true;
}

void TestVirtualMeter::flow() {
    QFETCH(quint32, flowPerSecond);
    QFETCH(qint32, remaining);
    QFETCH(bool, valveOpen);
    QFETCH(QList<quint32>, ticks);
    QFETCH(quint32, usage);
    QFETCH(qint32, remainingAfter);
    QFETCH(bool, valveOpenAfter);

    // The state is filled in before the meter is built, and VirtualMeter(state) starts from it.
    qm::sim::MeterState state;
    state.flowPerSecond = flowPerSecond;
    state.remaining = remaining;
    state.valveOpen = valveOpen;
    VirtualMeter meter(state);
    int notes = 0;
    // Counts the ticks that produced any output. The check below expects exactly one, and only
    // when the valve went from open to closed.
    for (const quint32 s : ticks) notes += meter.Tick(s).empty() ? 0 : 1;
    QCOMPARE(meter.state().usage, usage);
    QCOMPARE(meter.state().remaining, remainingAfter);
    QCOMPARE(meter.state().valveOpen, valveOpenAfter);
    QCOMPARE(notes, valveOpen && !valveOpenAfter ? 1 : 0);  // the closing is reported once

    // The read-data reply shows the same state.
    const Bytes reply = Collect(Send(meter, kReadData), VirtualMeter::Output::Kind::Reply);
    // A data reply is 33 bytes long. The low two bits of byte 30 read 1 when the valve is closed
    // and 0 when it is open.
    QCOMPARE(reply.size(), std::size_t{33});
    QCOMPARE(reply[30] & 0x03, valveOpenAfter ? 0 : 1);
}

void TestVirtualMeter::clockRuns_data() {
    // Each row sets the clock, advances it by the given number of seconds, and compares the clock
    // the meter shows.
    QTest::addColumn<QString>("setTo");  // six packed-decimal bytes as the clock command sends them
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<QString>("shows");

    // 3661 s is 1 h 1 min 1 s, so 09:07:30 becomes 10:08:31 on the same day.
    QTest::newRow("within a day") << "24 03 05 09 07 30" << 3661u << "24 03 05 10 08 31";
    // Year 24 is treated as a leap year, so 2 s past 23:59:59 on 02-28 lands on 02-29 00:00:01.
    // Year 23 in the next row is not, so it goes to 03-01.
    QTest::newRow("into a leap day") << "24 02 28 23 59 59" << 2u << "24 02 29 00 00 01";
    QTest::newRow("no leap day") << "23 02 28 23 59 59" << 1u << "23 03 01 00 00 00";
    QTest::newRow("new year") << "24 12 31 23 59 30" << 40u << "25 01 01 00 00 10";
    // The two-digit year wraps from 99 to 00.
    QTest::newRow("end of the century") << "99 12 31 23 59 59" << 1u << "00 01 01 00 00 00";
    // Thirty days from January 15 is February 14 at the same time of day.
    QTest::newRow("thirty days") << "24 01 15 12 00 00" << 30u * 86400u << "24 02 14 12 00 00";
}

void TestVirtualMeter::clockRuns() {
    QFETCH(QString, setTo);
    QFETCH(quint32, seconds);
    QFETCH(QString, shows);

    VirtualMeter meter;
    // Builds the clock frame from the row's bytes and the meter's current address, rather than
    // using the fixed kClock, so any start time can be set. n is the frame length written into
    // buf.
    qm::CommandBuffer buf{};
    const Bytes clock = FromHex(setTo);
    const int n = qm::BuildCommandFrame(buf, false, meter.state().address, 0x04, 0xA0, 0xFF, clock);
    const auto set = meter.Receive(std::span(buf.data(), std::size_t(n)));
    // Requires the setting to be accepted, so that the clock checked below is the one this row
    // set.
    QCOMPARE(ToHex(Collect(set, VirtualMeter::Output::Kind::Reply)), kClockReply);

    // A single Tick advances both the clock and the running time by the same number of seconds.
    meter.Tick(seconds);
    const Bytes reply = Collect(Send(meter, kDebug), VirtualMeter::Output::Kind::Reply);
    // A debug reply is 52 bytes long. Bytes 43 to 48 hold the clock in the same six-byte form used
    // to set it.
    QCOMPARE(reply.size(), std::size_t{52});
    QCOMPARE(ToHex(Bytes(reply.begin() + 43, reply.begin() + 49)), shows);
    // Reads bytes 17 to 20 as a big-endian count. The first byte is widened to uint32_t before the
    // shift by 24, because a uint8_t promotes to int, where a high bit shifted that far would
    // overflow.
    const std::uint32_t running =
        (std::uint32_t{reply[17]} << 24) | (reply[18] << 16) | (reply[19] << 8) | reply[20];
    QCOMPARE(running, seconds);
}

void TestVirtualMeter::alarms() {
    // Both alarms are set in the initial state, and both data and debug replies are checked for
    // them.
    qm::sim::MeterState state;
    state.lowVoltage = true;
    state.magnetic = true;
    VirtualMeter meter(state);
    QCOMPARE(ToHex(Collect(Send(meter, kReadData), VirtualMeter::Output::Kind::Reply)),
             QString("FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
                     "00 00 00 00 00 00 00 00 00 00 00 00 00 24 7A 16"));
    // Voltage 3100 mV and alarm flags 0x24 in the debug reply.
    QCOMPARE(ToHex(Collect(Send(meter, kDebug), VirtualMeter::Output::Kind::Reply)),
             QString("FE FE FE 68 10 12 23 34 45 10 67 78 FF 24 FF FF 00 00 00 00 00 01 01 64 00 "
                     "7A 12 00 00 00 0C 1C 24 00 C8 00 00 00 00 00 00 00 02 00 01 01 00 00 00 00 "
                     "40 16"));
}

// The meter's replies carry what the tool reads from them: usage, remaining, purchases, valve,
// and a purchase the tool recognises as its own.
void TestVirtualMeter::repliesDecodeInTheTool() {
    // Echo is turned off, so the wire carries replies only. One assembler is kept across every
    // feed call, as the tool's receiver would keep it.
    VirtualMeter meter;
    meter.SetEcho(false);
    qm::Assembler assembler;
    std::vector<qm::Reply> replies;
    // Each request must decode into exactly one reply. The list is cleared first, so replies[0] is
    // always the latest.
    const auto feed = [&](const QString& request) {
        replies.clear();
        const Bytes wire = Wire(Send(meter, request));
        const std::uint8_t* p = wire.data();
        while (assembler.Feed(p, wire.data() + wire.size()))
            replies.push_back(qm::Decode(assembler.Frame()));
        QCOMPARE(replies.size(), std::size_t(1));
    };
    feed(kBase);
    feed(kRecharge1);
    feed(kValveClose);
    feed(kRecharge1);  // repeated: refused, but the meter still reports purchase 1 of 837
    // The reply to the refused repeat still carries a purchase record, and CheckRecharge matches
    // it against count "1" and amount "837".
    QVERIFY(replies[0].recharge);
    QCOMPARE(int(replies[0].recharge->count), 1);
    QCOMPARE(replies[0].recharge->amount, 837u);
    QVERIFY(qm::CheckRecharge(*replies[0].recharge, "1", "837").verified);
    meter.Tick(10);  // valve closed: nothing flows
    feed(kReadData);
    const qm::MeterReading& r = *replies[0].reading;
    // Usage comes from the base reading in kBase, and remaining equals the single purchase of 837
    // because nothing has flowed.
    QCOMPARE(r.usage, std::optional<std::uint32_t>(123456789));
    QCOMPARE(r.remaining, std::optional<std::int32_t>(837));
    QCOMPARE(r.purchased, std::optional<std::uint32_t>(837));
    QCOMPARE(r.purchases, std::optional<std::uint8_t>(1));
    QCOMPARE(r.valve(), std::optional<qm::ValveState>(qm::ValveState::Closed));
    // The decoded text lines begin with the usage figure taken from the same reply.
    QVERIFY(replies[0].lines.front() == "累计用量：123456789");
}

// No application object is created; the meter is driven by direct calls without an event loop.
QTEST_APPLESS_MAIN(TestVirtualMeter)
#include "tst_virtual_meter.moc"
