// The receive assembler under every way a stream can be cut, and the decoding of every
// kind of frame into what the window does with it.
#include <QTest>

#include "Frames.h"
#include "protocol/Recharge.h"

using namespace qmtest;

namespace {

const QString kCrLf = "\r\n";

QString Utf8(const char* s) {
    return QString::fromUtf8(s);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds `stream` in reads of `chunk` bytes (0: one read).
QStringList Run(const Bytes& stream, std::size_t chunk = 0) {
    Recorder recorder;
    if (chunk == 0) chunk = stream.size();
    for (std::size_t i = 0; i < stream.size(); i += chunk)
        recorder.Feed(stream.data() + i, std::min(chunk, stream.size() - i));
    return recorder.events;
}

QString Stamped(const char* label, const Bytes& frame, bool reply) {
    return "T:" + Utf8(label) + TextOf(frame) + (reply ? kCrLf : QString());
}

// The nine digit sets of a base reading, "234567890" -> "set EditTabBase0=2", ...
QStringList DigitSets(const char* digits) {
    QStringList sets;
    for (int d = 0; d < qm::kBaseDigits; ++d)
        sets << "set " + InputName(qm::BaseDigit(d)) + "=" + QChar::fromLatin1(digits[d]);
    return sets;
}

// The plain lines of the kMeterData reply.
QStringList MeterDataLines() {
    return {"P:" + Utf8("累计用量：1234567890"), "P:" + Utf8("剩余用量：-100"),
            "P:" + Utf8("总购买量：837"), "P:" + Utf8("购买次数：5"),
            "P:" + Utf8("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]") + kCrLf};
}

// All that the kMeterData reply does after its stamped line and the stop: the lines, then
// the digits and the valve.
QStringList MeterDataEvents() {
    return MeterDataLines() + DigitSets("234567890") + QStringList{"valve 0"};
}

QStringList DebugLines(bool withCardCount) {
    QStringList lines;
    for (const char* l : {"运行时间：12345", "复位次数：3", "复位标志：0x0A", "校准因子：100",
                          "时钟主频：8000000", "系统电压：3300", "告警标志：0x81", "寻卡宽度：500",
                          "读卡次数：7", "通信次数：256", "系统时钟：2022/07/30-14:05:09"})
        lines << "P:" + Utf8(l);
    if (withCardCount) lines << "P:" + Utf8("卡充次数：2") + kCrLf;
    return lines;
}

Bytes RechargeReply(int count, std::uint32_t amount, const qm::AddressBytes& address = kAddress) {
    const qm::RechargeData d = qm::ScrambleRecharge(address, count, amount);
    return MakeFrame(0x84, 0xA0, 0x13, Bytes(d.begin(), d.end()), false, address);
}

}  // namespace

class TestReceiver : public QObject {
    Q_OBJECT

  private slots:
    // An echo and its reply decode the same however the stream is cut into reads.
    void anySplit() {
        const Bytes echo = MakeFrame(0x01, 0x90, 0x1F);
        const Bytes reply = MakeFrame(0x81, 0x90, 0x1F, kMeterData);
        const Bytes stream = Cat({FromHex("FE FE FE"), echo, FromHex("FE FE"), reply});
        const QStringList whole = Run(stream);
        QStringList expected = {Stamped(" 读取数据命令回显：", echo, false),
                                Stamped("读取数据回码信息：", reply, true), "stop"};
        expected << MeterDataEvents();
        QCOMPARE(whole, expected);
        for (std::size_t chunk = 1; chunk <= 8; ++chunk) QCOMPARE(Run(stream, chunk), whole);
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            Recorder recorder;
            recorder.Feed(stream.data(), cut);
            recorder.Feed(stream.data() + cut, stream.size() - cut);
            QCOMPARE(recorder.events, whole);
        }
    }

    void emptyRead() {
        Recorder recorder;
        recorder.Feed(nullptr, 0);
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(recorder.assembler.position(), 0);
        QCOMPARE(recorder.assembler.state(), qm::Assembler::State::Hunting);
    }

    void preambles_data() {
        QTest::addColumn<int>("fe");
        for (int n = 0; n <= 4; ++n) QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void preambles() {
        QFETCH(int, fe);
        const Bytes frame = MakeFrame(0x03, 0x81, 0x0A, {}, true);
        Bytes stream(std::size_t(fe), 0xFE);
        stream.insert(stream.end(), frame.begin() + 3, frame.end());
        QCOMPARE(Run(stream), QStringList{Stamped("读取表号命令回显：", frame, false)});
    }

    void noiseAndStrayEndBytes() {
        const Bytes frame = MakeFrame(0x03, 0x81, 0x0A, {}, true);
        const Bytes stream = Cat({FromHex("16 00 16 FF 12 16"), frame, FromHex("16 16 55")});
        Recorder recorder;
        recorder.Feed(stream);
        QCOMPARE(recorder.events, QStringList{Stamped("读取表号命令回显：", frame, false)});
        QCOMPARE(recorder.assembler.position(), 0);
    }

    void startByteInsideData() {
        // An address byte 0x68 is data; it does not restart the frame.
        const qm::AddressBytes address = {0x68, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00};
        const Bytes frame = MakeFrame(0x84, 0xA0, 0x21, {0x68}, false, address);
        QCOMPARE(Run(frame, 1), (QStringList{Stamped("清零仪表回码信息：", frame, true), "stop"}));
    }

    void checksumByteIs16() {
        // Pick the data byte so that CS comes out as 0x16: it is stored as data and the
        // real end byte after it closes the frame.
        Bytes frame = MakeFrame(0x84, 0xA0, 0x17, {0x00});
        const std::uint8_t before = qm::FrameChecksum(frame.data(), 16);
        frame[17] = std::uint8_t(0x16 - before);
        frame[18] = qm::FrameChecksum(frame.data(), 17);
        QCOMPARE(frame[18], std::uint8_t(0x16));
        QVERIFY(frame[17] != before);  // the data byte does not look like a checksum
        QCOMPARE(Run(frame), (QStringList{Stamped("阀门控制回码信息：", frame, true), "stop"}));
    }

    // A 0x16 right after a byte equal to the sum so far is data until the position that L
    // gives the end: these correct frames hold such a pair and complete whole.
    void cutShortFramesCompleteWhole_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("reply");
        const auto address = [](const char* digits) { return qm::PackMeterAddress(digits); };
        // 68 10 29 00 00 00 22 22 22 96 03 sums to 0xA0: the identifier A0 16 meets it.
        QTest::newRow("base-reading reply, 222222 00000029")
            << ToHex(MakeFrame(0x96, 0xA0, 0x16, {}, false, address("22222200000029")))
            << Utf8("写表底数回码信息：") << true;
        QTest::newRow("base-reading reply, 727272 00000039")
            << ToHex(MakeFrame(0x96, 0xA0, 0x16, {}, false, address("72727200000039")))
            << Utf8("写表底数回码信息：") << true;
        // A recharge echo whose scrambled data holds the sum so far, then 0x16.
        Bytes recharge = MakeFrame(0x04, 0xA0, 0x13, {0x00, 0x16, 0x01});
        recharge =
            MakeFrame(0x04, 0xA0, 0x13, {qm::FrameChecksum(recharge.data(), 16), 0x16, 0x01});
        QTest::newRow("recharge echo, pair in the data")
            << ToHex(recharge) << Utf8("写入充值命令回显：") << false;
        // The longest frame, with such a pair just before its own end.
        Bytes longest = MakeFrame(0x96, 0xA0, 0x16, Bytes(237, 0x01));
        longest[252] = qm::FrameChecksum(longest.data(), 251);
        longest[253] = 0x16;
        longest = MakeFrame(0x96, 0xA0, 0x16, Bytes(longest.begin() + 17, longest.end() - 2));
        QTest::newRow("longest frame, pair before its end")
            << ToHex(longest) << Utf8("写表底数回码信息：") << true;
    }
    void cutShortFramesCompleteWhole() {
        QFETCH(QString, frame);
        QFETCH(QString, label);
        QFETCH(bool, reply);
        const Bytes bytes = FromHex(frame);
        // The pair is there: the rule of the checksum alone would have ended the frame early.
        bool pair = false;
        std::uint8_t sum = 0;
        for (std::size_t i = 3; i + 2 < bytes.size() && !pair; ++i) {
            pair = bytes[i + 1] == 0x16 && bytes[i] == sum;
            sum = std::uint8_t(sum + bytes[i]);
        }
        QVERIFY(pair);
        QStringList expected{"T:" + label + TextOf(bytes) + (reply ? kCrLf : QString())};
        if (reply) expected << "stop";
        QCOMPARE(Run(bytes), expected);
        QCOMPARE(Run(bytes, 1), expected);
    }

    // Where L puts the end and where a 0x16 meets the sum disagree: no frame completes, and
    // what follows is collected into it until the reply timeout, as after a wrong checksum.
    void lengthDisagrees_data() {
        QTest::addColumn<QString>("frame");
        // L says 3, but CS and 0x16 stand where SER should.
        QTest::newRow("L past the end") << "FE FE FE 68 AA AA AA AA AA AA AA AA 95 03 A0 18 08 16";
        // L says 3, but a data byte follows SER: the sum is met one byte late.
        Bytes late = MakeFrame(0x84, 0xA0, 0x17, {0x55});
        late[qm::kPosL] = 0x03;
        late[18] = qm::FrameChecksum(late.data(), 17);
        QTest::newRow("L before the end") << ToHex(late);
        // L says 0, the 0x16 meets the sum after DI0.
        Bytes early = FromHex("FE FE FE 68 10 12 23 34 45 10 67 78 84 00 A0 00 16");
        early[15] = qm::FrameChecksum(early.data(), 14);
        QTest::newRow("L short of the sum") << ToHex(early);
    }
    void lengthDisagrees() {
        QFETCH(QString, frame);
        const Bytes bytes = FromHex(frame);
        QCOMPARE(bytes[bytes.size() - 2], qm::FrameChecksum(bytes.data(), int(bytes.size()) - 3));
        const Bytes good = MakeFrame(0x81, 0x90, 0x1F, kMeterData);
        Recorder recorder;
        recorder.Feed(Cat({bytes, good}));
        QVERIFY(recorder.events.isEmpty());
        QVERIFY(recorder.assembler.position() > 0);
        recorder.assembler.Reset();
        recorder.Feed(good);
        QCOMPARE(recorder.events.first(), Stamped("读取数据回码信息：", good, true));
    }

    void endByteRightAfterStart() {
        // Whatever the sum left by an earlier frame, 68 16 does not end a frame: here an
        // abandoned frame leaves the sum 0x68, equal to the start byte the 0x16 follows.
        Recorder recorder;
        recorder.Feed(FromHex("68 68"));
        recorder.assembler.Reset();
        QCOMPARE(recorder.assembler.checksum(), std::uint8_t(0x68));
        recorder.Feed(FromHex("68 16"));
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(recorder.assembler.position(), 5);
        QCOMPARE(recorder.awaitedAsked, 0);
    }

    void wrongChecksumSwallowsNextFrame() {
        Bytes bad = MakeFrame(0x01, 0x90, 0x1F);
        bad[17] ^= 0x01;
        const Bytes good = MakeFrame(0x81, 0x90, 0x1F, kMeterData);
        Recorder recorder;
        recorder.Feed(Cat({bad, good}));
        QVERIFY(recorder.events.isEmpty());
        QVERIFY(recorder.assembler.position() > 0);
        // The reply timeout abandons the joined frame; the next frame decodes normally.
        recorder.assembler.Reset();
        recorder.Feed(good);
        QCOMPARE(recorder.events.size(), 2 + MeterDataEvents().size());
        QCOMPARE(recorder.events.first(), Stamped("读取数据回码信息：", good, true));
    }

    void wrongChecksumNeverCompletes() {
        // Past the end L gives, a 0x16 that meets the sum is data too: joined bytes are never
        // decoded as one frame by the code at position 12.
        Bytes bad = MakeFrame(0x04, 0xA0, 0x17, {0x55});
        bad[18] ^= 0x01;
        Bytes joined = bad;
        joined.push_back(0x00);
        joined.push_back(qm::FrameChecksum(joined.data(), int(joined.size()) - 1));
        joined.push_back(0x16);
        Recorder recorder;
        recorder.Feed(joined);
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(recorder.assembler.position(), int(joined.size()));
    }

    void sizeLimit() {
        // 237 data bytes: T through CS are 251 bytes, the 0x16 lands on position 255.
        const Bytes longest = MakeFrame(0x96, 0xA0, 0x16, Bytes(237, 0x01));
        QCOMPARE(longest.size(), std::size_t(256));
        QCOMPARE(Run(longest), (QStringList{Stamped("写表底数回码信息：", longest, true), "stop"}));

        // One byte more and the frame is never completed; what follows up to the next
        // 0x68 is discarded, and that frame decodes.
        const Bytes tooLong = MakeFrame(0x96, 0xA0, 0x16, Bytes(238, 0x01));
        const Bytes next = MakeFrame(0x95, 0xA0, 0x18, Bytes(7, 0x00));
        Recorder recorder;
        recorder.Feed(tooLong.data(), 256);  // through the 252nd byte after 0x68
        QCOMPARE(recorder.assembler.position(), 0);
        recorder.Feed(Cat({Bytes(tooLong.begin() + 256, tooLong.end()), next}));
        QCOMPARE(recorder.events, (QStringList{Stamped("写入表号回码信息：", next, true), "stop"}));
    }

    void droppedWhenNoReplyAwaited() {
        const Bytes echo = MakeFrame(0x01, 0x90, 0x1F);
        const Bytes reply = MakeFrame(0x81, 0x90, 0x1F, kMeterData);
        Recorder recorder;
        recorder.awaited = false;
        recorder.Feed(Cat({echo, reply}));
        QVERIFY(recorder.events.isEmpty());
        QCOMPARE(recorder.awaitedAsked, 2);  // once per completed frame
        QCOMPARE(recorder.assembler.position(), 0);
    }

    void replyEndsTheWait() {
        // The window stops waiting at the reply: a second reply in the same read is dropped.
        const Bytes echo = MakeFrame(0x16, 0xA0, 0x16, Bytes(4, 0x00));
        const Bytes reply = MakeFrame(0x96, 0xA0, 0x16, Bytes(4, 0x00));
        Recorder recorder;
        recorder.stopEndsWait = true;
        recorder.Feed(Cat({echo, reply, reply}));
        QCOMPARE(recorder.events,
                 (QStringList{Stamped("写表底数命令回显：", echo, false),
                              Stamped("写表底数回码信息：", reply, true), "stop"}));
        QCOMPARE(recorder.awaitedAsked, 3);
    }

    void frameText() {
        const Bytes frame = FromHex("FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16");
        qm::Assembler assembler;
        bool completed = false;
        for (const std::uint8_t& b : frame) {
            QVERIFY(!completed);  // only the last byte completes it
            const std::uint8_t* p = &b;
            completed = assembler.Feed(p, p + 1);
            QCOMPARE(p, &b + 1);
        }
        QVERIFY(completed);
        QCOMPARE(assembler.state(), qm::Assembler::State::Hunting);
        const auto got = assembler.Frame();
        QCOMPARE(Bytes(got.begin(), got.end()), frame);
        QCOMPARE(Q(qm::Decode(got).frameText), TextOf(frame));
    }

    void decodeRows_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QStringList>("events");  // "%T" stands for the frame text

        auto row = [](const char* name, const Bytes& f, const QStringList& events) {
            QStringList ev;
            for (QString e : events) ev << e.replace("%T", TextOf(f));
            QTest::newRow(name) << ToHex(f) << ev;
        };
        auto echo = [&](const char* name, const char* label, const Bytes& f) {
            row(name, f, {"T:" + Utf8(label) + "%T"});
        };
        auto reply = [&](const char* name, const char* label, const Bytes& f) {
            row(name, f, {"T:" + Utf8(label) + "%T" + kCrLf, "stop"});
        };
        echo("echo read data", " 读取数据命令回显：", MakeFrame(0x01, 0x90, 0x1F));
        echo("echo read address", "读取表号命令回显：", MakeFrame(0x03, 0x81, 0x0A, {}, true));
        echo("echo read address other id", "读取表号命令回显：", MakeFrame(0x03, 0x12, 0x34));
        echo("echo clock", "校准时钟命令回显：",
             MakeFrame(0x04, 0xA0, 0xFF, FromHex("24 03 05 09 07 30")));
        echo("echo valve", "阀门控制命令回显：", MakeFrame(0x04, 0xA0, 0x17, {0x55}));
        echo("echo clear", "清零仪表命令回显：", MakeFrame(0x04, 0xA0, 0x21, {0xA5}));
        echo("echo recharge", "写入充值命令回显：",
             MakeFrame(0x04, 0xA0, 0x13, FromHex("98 D8 9D 9D 9E")));
        echo("echo write address", "写入表号命令回显：",
             MakeFrame(0x15, 0xA0, 0x18, FromHex("12 23 34 45 10 67 78"), true));
        echo("echo base reading", "写表底数命令回显：",
             MakeFrame(0x16, 0xA0, 0x16, FromHex("07 5B CD 15")));
        echo("echo debug", "调试信息命令回显：", MakeFrame(0xEF, 0xFF, 0xFF));
        reply("reply clock", "校准时钟回码信息：",
              MakeFrame(0x84, 0xA0, 0xFF, FromHex("24 03 05 09 07 30")));
        reply("reply valve", "阀门控制回码信息：", MakeFrame(0x84, 0xA0, 0x17, {0x99}));
        reply("reply clear", "清零仪表回码信息：", MakeFrame(0x84, 0xA0, 0x21, {0xA5}));
        reply("reply write address", "写入表号回码信息：",
              MakeFrame(0x95, 0xA0, 0x18, FromHex("12 23 34 45 10 67 78"), true));
        reply("reply base reading", "写表底数回码信息：",
              MakeFrame(0x96, 0xA0, 0x16, FromHex("07 5B CD 15")));

        row("reply address", MakeFrame(0x83, 0x81, 0x0A),
            {"set EditFactoryAdd=786710", "set EditTabAdd=45342312",
             "T:" + Utf8("读取表号回码信息：") + "%T" + kCrLf, "stop"});
        row("reply address not decimal",
            MakeFrame(0x83, 0x81, 0x0A, {}, false, {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0xAA}),
            {"set EditFactoryAdd=AA0504", "set EditTabAdd=030201AA",
             "T:" + Utf8("读取表号回码信息：") + "%T" + kCrLf, "stop"});
        row("reply meter data", MakeFrame(0x81, 0x90, 0x1F, kMeterData),
            QStringList{"T:" + Utf8("读取数据回码信息：") + "%T" + kCrLf, "stop"} +
                MeterDataEvents());
        row("reply recharge", RechargeReply(5, 837),
            {"T:" + Utf8("写入充值回码信息：") + "%T" + kCrLf, "stop", "P:" + Utf8("充值成功"),
             "P:" + Utf8("表内充值次数：5"), "P:" + Utf8("表内末次成功购买量：837") + kCrLf});
        row("reply debug L 0x24", MakeFrame(0xFF, 0xFF, 0xFF, kDebugData),
            QStringList{"T:" + Utf8("调试信息回码信息：") + "%T" + kCrLf, "stop"} +
                DebugLines(true));
        row("reply debug L 0x23",
            MakeFrame(0xFF, 0xFF, 0xFF, Bytes(kDebugData.begin(), kDebugData.end() - 1)),
            QStringList{"T:" + Utf8("调试信息回码信息：") + "%T" + kCrLf, "stop"} +
                DebugLines(false));

        row("silent 0x84 A0 99", MakeFrame(0x84, 0xA0, 0x99, {0x00}), {});
        row("silent 0x04 A0 99", MakeFrame(0x04, 0xA0, 0x99, {0x00}), {});
        row("silent 0x01 other id", MakeFrame(0x01, 0x1F, 0x90), {});
        row("silent 0x81 other id", MakeFrame(0x81, 0x90, 0x10, kMeterData), {});
        row("unknown 0xC1", MakeFrame(0xC1, 0x90, 0x1F), {"T:" + Utf8("未知信息：") + "%T"});
        row("unknown 0x00", MakeFrame(0x00, 0x00, 0x00), {"T:" + Utf8("未知信息：") + "%T"});
        row("unknown 0x85", MakeFrame(0x85, 0xA0, 0x17, {0x55}),
            {"T:" + Utf8("未知信息：") + "%T"});
    }
    void decodeRows() {
        QFETCH(QString, frame);
        QFETCH(QStringList, events);
        QCOMPARE(Run(FromHex(frame)), events);
    }

    void meterStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("valve");  // empty: the valve choice is left alone
        QTest::newRow("0x00") << 0x00 << Utf8("仪表状态：[阀门:打开][电压:正常][磁扰:正常]")
                              << "valve 0";
        QTest::newRow("0x01") << 0x01 << Utf8("仪表状态：[阀门:关闭][电压:正常][磁扰:正常]")
                              << "valve 1";
        QTest::newRow("0x24") << 0x24 << Utf8("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]")
                              << "valve 0";
        QTest::newRow("0x03") << 0x03 << Utf8("仪表状态：[电压:正常][磁扰:正常]") << "";
        QTest::newRow("0xDA unused bits") << 0xDA << Utf8("仪表状态：[电压:正常][磁扰:正常]") << "";
    }
    void meterStatus() {
        QFETCH(int, status);
        QFETCH(QString, line);
        QFETCH(QString, valve);
        Bytes data = kMeterData;
        data.back() = std::uint8_t(status);
        const QStringList events = Run(MakeFrame(0x81, 0x90, 0x1F, data));
        // The status line closes the block; the digits and the valve follow it.
        QStringList tail = QStringList{"P:" + line + kCrLf} + DigitSets("234567890");
        if (!valve.isEmpty()) tail << valve;
        QCOMPARE(events.mid(6), tail);
    }

    void meterDataValues() {
        Bytes data = FromHex("00 00 00 00  7F FF FF FF  FF FF FF FF  FF  00");
        const QStringList events = Run(MakeFrame(0x81, 0x90, 0x1F, data));
        QCOMPARE(events.mid(2, 4),
                 (QStringList{"P:" + Utf8("累计用量：0"), "P:" + Utf8("剩余用量：2147483647"),
                              "P:" + Utf8("总购买量：4294967295"), "P:" + Utf8("购买次数：255")}));
        QCOMPARE(events.mid(7, 9), DigitSets("000000000"));
        data = FromHex("00 BC 61 4E  80 00 00 00  00 00 00 00  00  00");  // 12345678
        const QStringList more = Run(MakeFrame(0x81, 0x90, 0x1F, data));
        QCOMPARE(more.at(3), "P:" + Utf8("剩余用量：-2147483648"));
        QCOMPARE(more.mid(7, 9), DigitSets("012345678"));
    }

    void rechargeCheck_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("replyFromOtherMeter");
        QTest::addColumn<QStringList>("tail");
        const QString countLine = "P:" + Utf8("表内充值次数：5");
        const QString amountLine = "P:" + Utf8("表内末次成功购买量：837") + kCrLf;
        const QString ok = "P:" + Utf8("充值成功");
        QTest::newRow("match") << "5"
                               << "837" << false << QStringList{ok, countLine, amountLine};
        QTest::newRow("leading zeros match")
            << " 005"
            << "+0837" << false << QStringList{ok, countLine, amountLine};
        QTest::newRow("count differs, amount not read")
            << "6"
            << "not a number" << false << QStringList{countLine, amountLine};
        QTest::newRow("amount differs") << "5"
                                        << "838" << false << QStringList{countLine, amountLine};
        QTest::newRow("negative amount") << "5"
                                         << "-837" << false << QStringList{countLine, amountLine};
        QTest::newRow("reply carries another address")
            << "5"
            << "837" << true << QStringList{ok, countLine, amountLine};
    }
    void rechargeCheck() {
        QFETCH(QString, count);
        QFETCH(QString, amount);
        QFETCH(bool, replyFromOtherMeter);
        QFETCH(QStringList, tail);
        const qm::AddressBytes other = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99};
        Recorder recorder;
        recorder.count = count.toStdString();
        recorder.amount = amount.toStdString();
        recorder.Feed(RechargeReply(5, 837, replyFromOtherMeter ? other : kAddress));
        QCOMPARE(recorder.events.mid(2), tail);
    }

    void rechargeAmountAboveInt() {
        Recorder recorder;
        recorder.amount = "-1";
        recorder.Feed(RechargeReply(5, 0xFFFFFFFFu));
        QCOMPARE(recorder.events.mid(2),
                 (QStringList{"P:" + Utf8("表内充值次数：5"),
                              "P:" + Utf8("表内末次成功购买量：4294967295") + kCrLf}));
    }

    // A purchase text that no longer converts: the window reports it, the rest of that
    // reply is skipped, and the bytes after it in the same read are still decoded.
    void rechargeConversionFailure_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("error");
        QTest::newRow("count emptied") << ""
                                       << "837"
                                       << "error RechargeCountEdit";
        QTest::newRow("amount pasted") << "5"
                                       << "8x"
                                       << "error RechargeDataEdit";
    }
    void rechargeConversionFailure() {
        QFETCH(QString, count);
        QFETCH(QString, amount);
        QFETCH(QString, error);
        Recorder recorder;
        recorder.count = count.toStdString();
        recorder.amount = amount.toStdString();
        const Bytes reply = RechargeReply(5, 837);
        const Bytes after = MakeFrame(0x84, 0xA0, 0x17, {0x55});
        recorder.Feed(Cat({reply, after}));
        QCOMPARE(recorder.events,
                 (QStringList{Stamped("写入充值回码信息：", reply, true), "stop", error,
                              Stamped("阀门控制回码信息：", after, true), "stop"}));
        QCOMPARE(recorder.assembler.position(), 0);
    }

    // A reply shorter than its fields: only what it holds is shown, never bytes an earlier
    // frame left in the buffer, and one line says what is missing.
    void shortReplies_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QStringList>("tail");  // after the reply line and the stop
        const QString incomplete = "P:" + Utf8("回码数据不完整：缺少");
        QTest::newRow("meter data, usage and remaining only")
            << ToHex(MakeFrame(0x81, 0x90, 0x1F, Bytes(kMeterData.begin(), kMeterData.begin() + 9)))
            << (MeterDataLines().mid(0, 2)
                << incomplete + Utf8("总购买量、购买次数、仪表状态") + kCrLf) +
                   DigitSets("234567890");
        QTest::newRow("meter data, no data")
            << ToHex(MakeFrame(0x81, 0x90, 0x1F))
            << QStringList{incomplete + Utf8("累计用量、剩余用量、总购买量、购买次数、仪表状态") +
                           kCrLf};
        QTest::newRow("meter data, status missing")
            << ToHex(MakeFrame(0x81, 0x90, 0x1F, Bytes(kMeterData.begin(), kMeterData.end() - 1)))
            << (MeterDataLines().mid(0, 4) << incomplete + Utf8("仪表状态") + kCrLf) +
                   DigitSets("234567890");
        QTest::newRow("recharge, two data bytes")
            << ToHex(MakeFrame(0x84, 0xA0, 0x13, {0x98, 0xD8}))
            << QStringList{incomplete + Utf8("表内充值次数、表内末次成功购买量") + kCrLf};
        QTest::newRow("debug L 0x23 ends in the counters")
            << ToHex(
                   MakeFrame(0xFF, 0xFF, 0xFF, Bytes(kDebugData.begin(), kDebugData.begin() + 24)))
            << (DebugLines(false).mid(0, 9) << incomplete + Utf8("通信次数、系统时钟"));
    }
    void shortReplies() {
        QFETCH(QString, frame);
        QFETCH(QStringList, tail);
        Recorder recorder;
        // A long frame first, so that every buffer position holds something.
        recorder.Feed(MakeFrame(0xFF, 0xFF, 0xFF, Bytes(200, 0x33)));
        recorder.events.clear();
        recorder.Feed(FromHex(frame));
        QCOMPARE(recorder.events.size(), tail.size() + 2);
        QCOMPARE(recorder.events.at(1), "stop");
        QCOMPARE(recorder.events.mid(2), tail);
    }

    // A frame shorter than SER whose L agrees with its end is decoded by its control code
    // and, where it holds one, its identifier; fields past its end are named as absent and
    // never read from what the buffer held.
    void shortFrames_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QStringList>("events");  // "%T" stands for the frame text
        const QString incomplete = "P:" + Utf8("回码数据不完整：缺少");
        QTest::newRow("write-address reply, L 2")
            << "FE FE FE 68 AA AA AA AA AA AA AA AA 95 02 A0 18 07 16"
            << QStringList{"T:" + Utf8("写入表号回码信息：") + "%T" + kCrLf, "stop"};
        QTest::newRow("address reply, L 0")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 83 00 ?? 16"
            << QStringList{"set EditFactoryAdd=786710", "set EditTabAdd=45342312",
                           "T:" + Utf8("读取表号回码信息：") + "%T" + kCrLf, "stop"};
        QTest::newRow("debug reply, L 1")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 FF 01 FF ?? 16"
            << QStringList{"T:" + Utf8("调试信息回码信息：") + "%T" + kCrLf, "stop",
                           incomplete + Utf8("运行时间、复位次数、复位标志、校准因子、时钟主频、"
                                             "系统电压、告警标志、寻卡宽度、读卡次数、通信次数、"
                                             "系统时钟")};
        QTest::newRow("meter-data reply, L 2")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 81 02 90 1F ?? 16"
            << QStringList{
                   "T:" + Utf8("读取数据回码信息：") + "%T" + kCrLf, "stop",
                   incomplete + Utf8("累计用量、剩余用量、总购买量、购买次数、仪表状态") + kCrLf};
        QTest::newRow("0x84 without its identifier, L 1")
            << "FE FE FE 68 10 12 23 34 45 10 67 78 84 01 A0 ?? 16" << QStringList{};
        QTest::newRow("unknown code, L 0") << "FE FE FE 68 10 12 23 34 45 10 67 78 C4 00 ?? 16"
                                           << QStringList{"T:" + Utf8("未知信息：") + "%T"};
    }
    void shortFrames() {
        QFETCH(QString, frame);
        QFETCH(QStringList, events);
        Bytes bytes = FromHex(frame.replace("??", "00"));
        bytes[bytes.size() - 2] = qm::FrameChecksum(bytes.data(), int(bytes.size()) - 3);
        for (QString& e : events) e.replace("%T", TextOf(bytes));
        Recorder recorder;
        // A long frame first, so that every buffer position holds something.
        recorder.Feed(MakeFrame(0xFF, 0xFF, 0xFF, Bytes(200, 0x33)));
        recorder.events.clear();
        recorder.Feed(bytes);
        QCOMPARE(recorder.events, events);
        QCOMPARE(recorder.assembler.position(), 0);
    }
};

QTEST_APPLESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
