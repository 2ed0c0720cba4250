// Decoding as values: which row a frame is, what the meter said in domain terms, what a
// short frame leaves absent, and the purchase check of a recharge reply.
#include <QTest>

#include "Frames.h"
#include "protocol/Recharge.h"

using namespace qmtest;

namespace {

// Labels are UTF-8 literals; converting them to QString lets them join frame text in comparisons.
QString Utf8(const char* s) {
    return QString::fromUtf8(s);
}

// Copies the first n bytes; n must not exceed the size.
Bytes Prefix(const Bytes& bytes, int n) {
    return Bytes(bytes.begin(), bytes.begin() + n);
}

// Scrambles the count and amount with the same address the frame carries, since the decoder
// unscrambles with the address found in the reply.
Bytes RechargeReply(int count, std::uint32_t amount, const qm::AddressBytes& address = kAddress) {
    const qm::RechargeData d = qm::ScrambleRecharge(address, count, amount);
    return MakeFrame(0x84, 0xA0, 0x13, Bytes(d.begin(), d.end()), false, address);
}

}  // namespace

class TestDecode : public QObject {
    Q_OBJECT

  private slots:
    // These codes belong to one command whatever identifier the frame carries.
    void anyIdentifier_data() {
        // In these rows, codes with bit 0x80 set decode as final replies and those without it as
        // echoes.
        QTest::addColumn<int>("c");
        QTest::addColumn<bool>("final");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("label");
        QTest::newRow("0x15") << 0x15 << false << int(qm::Command::WriteAddress)
                              << Utf8("写入表号命令回显：");
        QTest::newRow("0x16") << 0x16 << false << int(qm::Command::BaseReading)
                              << Utf8("写表底数命令回显：");
        QTest::newRow("0xEF") << 0xEF << false << int(qm::Command::Debug)
                              << Utf8("调试信息命令回显：");
        QTest::newRow("0x83") << 0x83 << true << int(qm::Command::ReadAddress)
                              << Utf8("读取表号回码信息：");
        QTest::newRow("0x95") << 0x95 << true << int(qm::Command::WriteAddress)
                              << Utf8("写入表号回码信息：");
        QTest::newRow("0x96") << 0x96 << true << int(qm::Command::BaseReading)
                              << Utf8("写表底数回码信息：");
        QTest::newRow("0xFF") << 0xFF << true << int(qm::Command::Debug)
                              << Utf8("调试信息回码信息：");
    }
    void anyIdentifier() {
        QFETCH(int, c);
        QFETCH(bool, final);
        QFETCH(int, command);
        QFETCH(QString, label);
        // Two unrelated identifiers per code show that the command comes from the code alone.
        for (const auto& [di0, di1] : {std::pair{0x12, 0x34}, std::pair{0x00, 0x00}}) {
            const Bytes frame = MakeFrame(std::uint8_t(c), std::uint8_t(di0), std::uint8_t(di1));
            const qm::Reply reply = qm::Decode(frame);
            QCOMPARE(reply.kind, final ? qm::FrameKind::Reply : qm::FrameKind::Echo);
            QVERIFY(reply.command);
            QCOMPARE(int(*reply.command), command);
            // Only final replies end their log text with CR LF.
            QCOMPARE(Q(reply.logText), label + TextOf(frame) + (final ? "\r\n" : ""));
            // Of these codes, only 0x83 yields an address and only 0xFF yields debug counters.
            QCOMPARE(reply.address.has_value(), c == 0x83);
            QCOMPARE(reply.debug.has_value(), c == 0xFF);
            QVERIFY(!reply.reading && !reply.recharge);
        }
    }

    // A known code with an identifier of no command is consumed without a word.
    void foreignIdentifier_data() {
        QTest::addColumn<QString>("frame");
        // Each code is known, but the identifiers A0 99, A0 31 and 90 10 match no command. The
        // reading test uses 90 1F with 0x81.
        QTest::newRow("0x84 A0 99") << ToHex(MakeFrame(0x84, 0xA0, 0x99, {0x00}));
        QTest::newRow("0x04 A0 31") << ToHex(MakeFrame(0x04, 0xA0, 0x31, {0x00}));
        QTest::newRow("0x81 other id") << ToHex(MakeFrame(0x81, 0x90, 0x10, kMeterData));
    }
    void foreignIdentifier() {
        QFETCH(QString, frame);
        const qm::Reply reply = qm::Decode(FromHex(frame));
        QCOMPARE(reply.kind, qm::FrameKind::Foreign);
        QVERIFY(!reply.command);
        QVERIFY(reply.logText.empty());
        QVERIFY(reply.lines.empty());
        QVERIFY(!reply.reading);
        QVERIFY(!reply.final());
    }

    // A frame of 15 to 18 bytes is told by its control code and, where it holds one, its
    // identifier; whatever L says (the decoder is also handed frames directly).
    void shortFrames_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("command");  // -1: none
        QTest::addColumn<QString>("label");
        const int reply = int(qm::FrameKind::Reply);
        // The AA address and the missing identifier still decode by code alone, as 0x95 does in
        // anyIdentifier.
        QTest::newRow("15 bytes, code only")
            << "FE FE FE 68 AA AA AA AA AA AA AA AA 95 ?? 16" << reply
            << int(qm::Command::WriteAddress) << Utf8("写入表号回码信息：");
        QTest::newRow("18 bytes, L 3 but no SER")
            << "FE FE FE 68 AA AA AA AA AA AA AA AA 95 03 A0 18 ?? 16" << reply
            << int(qm::Command::WriteAddress) << Utf8("写入表号回码信息：");
        QTest::newRow("16 bytes, echo")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 EF 00 ?? 16" << int(qm::FrameKind::Echo)
            << int(qm::Command::Debug) << Utf8("调试信息命令回显：");
        QTest::newRow("18 bytes, 0x84 by its identifier")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 84 02 A0 21 ?? 16" << reply
            << int(qm::Command::Clear) << Utf8("清零仪表回码信息：");
        // With only one identifier byte, 0x84 cannot be resolved to a command, so the frame counts
        // as foreign and logs nothing.
        QTest::newRow("17 bytes, 0x84 without its identifier")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 84 01 A0 ?? 16" << int(qm::FrameKind::Foreign)
            << -1 << QString();
        QTest::newRow("15 bytes, unknown code")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 C4 ?? 16" << int(qm::FrameKind::Unknown) << -1
            << Utf8("未知信息：");
        QTest::newRow("14 bytes, no code")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 ?? 16" << int(qm::FrameKind::Unknown) << -1
            << Utf8("未知信息：");
    }
    void shortFrames() {
        QFETCH(QString, frame);
        QFETCH(int, kind);
        QFETCH(int, command);
        QFETCH(QString, label);
        Bytes bytes = FromHex(frame.replace("??", "00"));
        bytes[bytes.size() - 2] = qm::FrameChecksum(bytes.data(), int(bytes.size()) - 3);
        const qm::Reply reply = qm::Decode(bytes);
        QCOMPARE(int(reply.kind), kind);
        QCOMPARE(reply.command ? int(*reply.command) : -1, command);
        const QString crlf = reply.final() ? "\r\n" : "";
        QCOMPARE(Q(reply.logText), label.isEmpty() ? QString() : label + TextOf(bytes) + crlf);
        QVERIFY(reply.lines.empty());
    }

    void address() {
        // Fields are taken in reverse byte order. From kAddress 12 23 34 45 10 67 78, bytes 0–3
        // reversed give meter 45342312 and bytes 4–6 reversed give factory 786710.
        const qm::Reply reply = qm::Decode(MakeFrame(0x83, 0x81, 0x0A));
        QVERIFY(reply.address);
        QCOMPARE(Q(reply.address->factory), QString("786710"));
        QCOMPARE(Q(reply.address->meter), QString("45342312"));
        QVERIFY(reply.lines.empty());
        // Bytes that are not packed decimal come out as their hexadecimal digits.
        const qm::Reply other =
            qm::Decode(MakeFrame(0x83, 0x81, 0x0A, {}, false, {0xAA, 1, 2, 3, 4, 5, 0xAB}));
        // Traced the same way: AA 01 02 03 04 05 AB gives factory AB 05 04 and meter 03 02 01 AA,
        // with the non-decimal bytes printed as hex.
        QCOMPARE(Q(other.address->factory), QString("AB0504"));
        QCOMPARE(Q(other.address->meter), QString("030201AA"));
    }

    void reading() {
        const qm::Reply reply = qm::Decode(MakeFrame(0x81, 0x90, 0x1F, kMeterData));
        QCOMPARE(reply.kind, qm::FrameKind::Reply);
        QVERIFY(reply.reading);
        const qm::MeterReading& r = *reply.reading;
        QCOMPARE(r.usage, std::optional<std::uint32_t>(1234567890));
        QCOMPARE(r.remaining, std::optional<std::int32_t>(-100));
        QCOMPARE(r.purchased, std::optional<std::uint32_t>(837));
        QCOMPARE(r.purchases, std::optional<std::uint8_t>(5));
        QCOMPARE(r.status, std::optional<std::uint8_t>(0x24));
        // One log line per field: usage, remaining, purchased, purchases and status.
        QCOMPARE(reply.lines.size(), std::size_t(5));
        QVERIFY(!reply.address && !reply.debug && !reply.recharge);
    }

    void status_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("valve");
        QTest::addColumn<bool>("lowVoltage");
        QTest::addColumn<bool>("magnetic");
        // Going by the rows, the low two bits give the valve state (0 open, 1 closed, others
        // unknown), and 0x24 sets both flags.
        QTest::newRow("0x00") << 0x00 << int(qm::ValveState::Open) << false << false;
        QTest::newRow("0x01") << 0x01 << int(qm::ValveState::Closed) << false << false;
        QTest::newRow("0x24") << 0x24 << int(qm::ValveState::Open) << true << true;
        QTest::newRow("0x03") << 0x03 << int(qm::ValveState::Unknown) << false << false;
        // 0xDA shares no bit with 0x24, so both flags stay false, and its low bits are 2, which is
        // unknown like 3.
        QTest::newRow("0x02 with unused bits")
            << 0xDA << int(qm::ValveState::Unknown) << false << false;
    }
    void status() {
        QFETCH(int, status);
        QFETCH(int, valve);
        QFETCH(bool, lowVoltage);
        QFETCH(bool, magnetic);
        Bytes data = kMeterData;
        // The status byte is the last byte of the meter data.
        data.back() = std::uint8_t(status);
        const qm::MeterReading r = *qm::Decode(MakeFrame(0x81, 0x90, 0x1F, data)).reading;
        QCOMPARE(r.valve(), std::optional<qm::ValveState>(static_cast<qm::ValveState>(valve)));
        QCOMPARE(r.lowVoltage(), std::optional<bool>(lowVoltage));
        QCOMPARE(r.magnetic(), std::optional<bool>(magnetic));
    }

    // Every length of meter data: a value is there exactly when all its bytes are.
    void shortReading() {
        // The offsets follow the field widths: usage 4, remaining 4, purchased 4, purchases 1,
        // status 1. Every cut from 0 to the full 14 bytes is tried.
        const int ends[] = {4, 8, 12, 13, 14};  // where usage .. status end in the data
        for (int n = 0; n <= int(kMeterData.size()); ++n) {
            const qm::Reply reply = qm::Decode(MakeFrame(0x81, 0x90, 0x1F, Prefix(kMeterData, n)));
            QVERIFY(reply.reading);
            const qm::MeterReading& r = *reply.reading;
            QCOMPARE(r.usage.has_value(), n >= ends[0]);
            QCOMPARE(r.remaining.has_value(), n >= ends[1]);
            QCOMPARE(r.purchased.has_value(), n >= ends[2]);
            QCOMPARE(r.purchases.has_value(), n >= ends[3]);
            QCOMPARE(r.status.has_value(), n >= ends[4]);
            QCOMPARE(r.valve().has_value(), n >= ends[4]);
            QCOMPARE(r.lowVoltage().has_value(), n >= ends[4]);
        }
        // Nine bytes: usage and remaining, the rest named as missing.
        const qm::MeterReading r =
            *qm::Decode(MakeFrame(0x81, 0x90, 0x1F, Prefix(kMeterData, 9))).reading;
        QCOMPARE(r.usage, std::optional<std::uint32_t>(1234567890));
        QCOMPARE(r.remaining, std::optional<std::int32_t>(-100));
        QVERIFY(!r.purchased && !r.purchases && !r.status);
    }

    void debugCounters() {
        const qm::Reply reply = qm::Decode(MakeFrame(0xFF, 0xFF, 0xFF, kDebugData));
        QVERIFY(reply.debug);
        const qm::DebugCounters& d = *reply.debug;
        QCOMPARE(d.runningTime, std::optional<std::uint32_t>(12345));
        QCOMPARE(d.resets, std::optional<std::uint8_t>(3));
        QCOMPARE(d.resetFlags, std::optional<std::uint8_t>(0x0A));
        QCOMPARE(d.calibration, std::optional<std::uint8_t>(100));
        QCOMPARE(d.clockHz, std::optional<std::uint32_t>(8000000));
        QCOMPARE(d.voltage, std::optional<std::uint32_t>(3300));
        QCOMPARE(d.alarmFlags, std::optional<std::uint8_t>(0x81));
        QCOMPARE(d.cardSearchWidth, std::optional<std::uint16_t>(500));
        QCOMPARE(d.cardReads, std::optional<std::uint32_t>(7));
        QCOMPARE(d.communications, std::optional<std::uint32_t>(256));
        QCOMPARE(d.clock, std::optional<std::string>("2022/07/30-14:05:09"));
        QCOMPARE(d.cardRecharges, std::optional<std::uint8_t>(2));
        // Cut inside the counters: what lies past the end is absent.
        const qm::DebugCounters cut =
            *qm::Decode(MakeFrame(0xFF, 0xFF, 0xFF, Prefix(kDebugData, 24))).debug;
        // A cut at 24 bytes keeps cardReads and loses communications, so the latter starts at or
        // after that offset.
        QCOMPARE(cut.cardReads, std::optional<std::uint32_t>(7));
        QVERIFY(!cut.communications && !cut.clock && !cut.cardRecharges);
    }

    // Only L 0x24 carries the card recharge count, and only then does the block close with
    // CR LF; any other L ends the block at the clock line, open.
    void debugLength_data() {
        QTest::addColumn<int>("dataBytes");
        QTest::addColumn<bool>("cardCount");
        QTest::addColumn<QString>("lastLine");
        const QString clock = Utf8("系统时钟：2022/07/30-14:05:09");
        QTest::newRow("L 0x23") << 32 << false << clock;
        QTest::newRow("L 0x24") << 33 << true << Utf8("卡充次数：2") + "\r\n";
        QTest::newRow("L 0x25") << 34 << false << clock;
        QTest::newRow("L 0x40") << 61 << false << clock;
    }
    void debugLength() {
        QFETCH(int, dataBytes);
        QFETCH(bool, cardCount);
        QFETCH(QString, lastLine);
        // resize truncates or pads with 0x02 to the row's length, and L becomes 3 plus the data
        // length. For example, 0x24 is 36, which gives 33 data bytes.
        Bytes data = kDebugData;
        data.resize(std::size_t(dataBytes), 0x02);
        const Bytes frame = MakeFrame(0xFF, 0xFF, 0xFF, data);
        QCOMPARE(int(frame[qm::kPosL]), 3 + dataBytes);
        const qm::Reply reply = qm::Decode(frame);
        QCOMPARE(reply.lines.size(), std::size_t(cardCount ? 12 : 11));
        QCOMPARE(Q(reply.lines.back()), lastLine);
        QCOMPARE(reply.debug->cardRecharges.has_value(), cardCount);
        QCOMPARE(reply.debug->clock, std::optional<std::string>("2022/07/30-14:05:09"));
    }

    // A debug reply whose L says more than it holds (handed to the decoder directly: the
    // assembler never completes such a frame): the fields past its end are named as missing.
    void debugLengthSaysMore() {
        // The frame holds 30 data bytes but L is raised to 0x24, which claims 33. The checksum is
        // recomputed so only the length disagrees.
        Bytes frame = MakeFrame(0xFF, 0xFF, 0xFF, Prefix(kDebugData, 30));
        frame[qm::kPosL] = 0x24;
        frame[frame.size() - 2] = qm::FrameChecksum(frame.data(), int(frame.size()) - 3);
        const qm::Reply reply = qm::Decode(frame);
        QCOMPARE(reply.lines.size(), std::size_t(11));
        QCOMPARE(Q(reply.lines[9]), Utf8("通信次数：256"));
        QCOMPARE(Q(reply.lines.back()), Utf8("回码数据不完整：缺少系统时钟、卡充次数") + "\r\n");
        QVERIFY(!reply.debug->clock && !reply.debug->cardRecharges);
    }

    void recharge() {
        const qm::Reply reply = qm::Decode(RechargeReply(5, 837));
        QVERIFY(reply.recharge);
        QCOMPARE(int(reply.recharge->count), 5);
        QCOMPARE(reply.recharge->amount, 837u);
        // Unscrambled with the address the reply carries.
        const qm::AddressBytes other = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99};
        // 0xDEADBEEF uses all 32 bits, and a different address checks that the key comes from the
        // reply itself.
        const qm::Reply fromOther = qm::Decode(RechargeReply(200, 0xDEADBEEFu, other));
        QCOMPARE(int(fromOther.recharge->count), 200);
        QCOMPARE(fromOther.recharge->amount, 0xDEADBEEFu);
        // Four data bytes cannot carry it.
        const qm::Reply cut = qm::Decode(MakeFrame(0x84, 0xA0, 0x13, FromHex("98 D8 9D 9D")));
        QVERIFY(!cut.recharge);
        QCOMPARE(cut.lines.size(), std::size_t(1));
    }

    void checkRecharge_data() {
        QTest::addColumn<uint>("meterAmount");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("error");
        // The meter count is fixed at 5 in the call below. The rows show that the counts are
        // compared first: when they differ, the amount is never parsed, so "garbage" raises no
        // error.
        QTest::newRow("match") << 837u << "5"
                               << "837" << true << "";
        QTest::newRow("count differs, amount not converted") << 837u << "6"
                                                             << "garbage" << false << "";
        QTest::newRow("amount differs") << 837u << "5"
                                        << "838" << false << "";
        QTest::newRow("negative amount") << 837u << "5"
                                         << "-837" << false << "";
        // The meter amount 0xFFFFFFFF has the same bits as -1, yet they do not match.
        QTest::newRow("amount above the signed range") << 0xFFFFFFFFu << "5"
                                                       << "-1" << false << "";
        QTest::newRow("count not a number") << 837u << "x"
                                            << "837" << false << "'x' is not a valid integer value";
        QTest::newRow("count empty") << 837u << ""
                                     << "garbage" << false << "'' is not a valid integer value";
        QTest::newRow("amount not a number when the counts agree")
            << 837u << "5"
            << "8x" << false << "'8x' is not a valid integer value";
    }
    void checkRecharge() {
        QFETCH(uint, meterAmount);
        QFETCH(QString, count);
        QFETCH(QString, amount);
        QFETCH(bool, verified);
        QFETCH(QString, error);
        const qm::RechargeCheck check =
            qm::CheckRecharge({5, meterAmount}, count.toStdString(), amount.toStdString());
        QCOMPARE(check.verified, verified);
        QCOMPARE(Q(check.error), error);
    }

    void appliedLines() {
        const qm::Reply reply = qm::Decode(RechargeReply(5, 837));
        // A verified check adds the success line in front of the reply's lines. An unverified
        // check without an error shows the lines unchanged, and one with an error shows nothing.
        const std::vector<std::string> lines = qm::AppliedLines(reply, {true, ""});
        QCOMPARE(lines.size(), reply.lines.size() + 1);
        QCOMPARE(Q(lines.front()), Utf8("充值成功"));
        QCOMPARE(qm::AppliedLines(reply, {false, ""}), reply.lines);
        QVERIFY(qm::AppliedLines(reply, {false, "'x' is not a valid integer value"}).empty());
        // Any other reply shows its lines whatever the check says.
        const qm::Reply data = qm::Decode(MakeFrame(0x81, 0x90, 0x1F, kMeterData));
        QCOMPARE(qm::AppliedLines(data, {false, "error"}), data.lines);
    }

    void baseReadingDigits_data() {
        QTest::addColumn<uint>("usage");
        QTest::addColumn<QString>("digits");
        // The result is always nine digits: zero-padded when shorter, and only the last nine kept
        // when longer. For example, 4294967295 becomes 294967295.
        QTest::newRow("0") << 0u << "000000000";
        QTest::newRow("12345678") << 12345678u << "012345678";
        QTest::newRow("ten digits keep the last nine") << 1234567890u << "234567890";
        QTest::newRow("max") << 0xFFFFFFFFu << "294967295";
    }
    void baseReadingDigits() {
        QFETCH(uint, usage);
        QFETCH(QString, digits);
        QCOMPARE(Q(qm::BaseReadingDigits(usage)), digits);
    }
};

QTEST_APPLESS_MAIN(TestDecode)
#include "tst_decode.moc"
