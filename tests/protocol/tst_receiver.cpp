// The receive assembler under every way a stream can be cut, and the decoding of every
// kind of frame into window operations.
#include <QTest>

#include "TestSupport.h"
#include "protocol/Receiver.h"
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
    RecordingWindow window;
    qm::Receiver receiver(window);
    if (chunk == 0) chunk = stream.size();
    for (std::size_t i = 0; i < stream.size(); i += chunk)
        receiver.ProcessRxdData(stream.data() + i,
                                std::uint32_t(std::min(chunk, stream.size() - i)));
    return window.events;
}

QString Stamped(const char* label, const Bytes& frame, bool reply) {
    return "T:" + Utf8(label) + TextOf(frame) + (reply ? kCrLf : QString());
}

const Bytes kMeterData =
    FromHex("49 96 02 D2  FF FF FF 9C  00 00 03 45  05  24");  // 1234567890, -100, 837, 5, status

const Bytes kDebugData = FromHex(
    "00 00 30 39  03  0A  64  00 7A 12 00  00 00 0C E4  81  01 F4  00 00 00 07  00 00 01 00"
    "  22 07 30 14 05 09  02");

QStringList MeterDataLines() {
    return {"P:" + Utf8("累计用量：1234567890"),
            "set EditTabBase0=2",
            "set EditTabBase1=3",
            "set EditTabBase2=4",
            "set EditTabBase3=5",
            "set EditTabBase4=6",
            "set EditTabBase5=7",
            "set EditTabBase6=8",
            "set EditTabBase7=9",
            "set EditTabBase8=0",
            "P:" + Utf8("剩余用量：-100"),
            "P:" + Utf8("总购买量：837"),
            "P:" + Utf8("购买次数：5"),
            "valve 0",
            "P:" + Utf8("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]") + kCrLf};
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
        expected << MeterDataLines();
        QCOMPARE(whole, expected);
        for (std::size_t chunk = 1; chunk <= 8; ++chunk) QCOMPARE(Run(stream, chunk), whole);
        for (std::size_t cut = 1; cut < stream.size(); ++cut) {
            RecordingWindow window;
            qm::Receiver receiver(window);
            receiver.ProcessRxdData(stream.data(), std::uint32_t(cut));
            receiver.ProcessRxdData(stream.data() + cut, std::uint32_t(stream.size() - cut));
            QCOMPARE(window.events, whole);
        }
    }

    void emptyRead() {
        RecordingWindow window;
        qm::Receiver receiver(window);
        receiver.ProcessRxdData(nullptr, 0);
        QVERIFY(window.events.isEmpty());
        QCOMPARE(receiver.assembler().RxdDataCont, 0);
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
        RecordingWindow window;
        qm::Receiver receiver(window);
        receiver.ProcessRxdData(stream.data(), std::uint32_t(stream.size()));
        QCOMPARE(window.events, QStringList{Stamped("读取表号命令回显：", frame, false)});
        QCOMPARE(receiver.assembler().RxdDataCont, 0);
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

    void endByteRightAfterStart() {
        // Whatever the sum left by an earlier frame, 68 16 does not end a frame.
        RecordingWindow window;
        qm::Receiver receiver(window);
        receiver.assembler().RXD_Checksum = 0x68;
        const Bytes bytes = FromHex("68 16");
        receiver.ProcessRxdData(bytes.data(), 2);
        QVERIFY(window.events.isEmpty());
        QCOMPARE(receiver.assembler().RxdDataCont, 5);
        QCOMPARE(window.awaitedAsked, 0);
    }

    void wrongChecksumSwallowsNextFrame() {
        Bytes bad = MakeFrame(0x01, 0x90, 0x1F);
        bad[17] ^= 0x01;
        const Bytes good = MakeFrame(0x81, 0x90, 0x1F, kMeterData);
        RecordingWindow window;
        qm::Receiver receiver(window);
        const Bytes stream = Cat({bad, good});
        receiver.ProcessRxdData(stream.data(), std::uint32_t(stream.size()));
        QVERIFY(window.events.isEmpty());
        QVERIFY(receiver.assembler().RxdDataCont > 0);
        // The reply timeout abandons the joined frame; the next frame decodes normally.
        receiver.Reset();
        receiver.ProcessRxdData(good.data(), std::uint32_t(good.size()));
        QCOMPARE(window.events.size(), 2 + MeterDataLines().size());
        QCOMPARE(window.events.first(), Stamped("读取数据回码信息：", good, true));
    }

    void wrongChecksumJoinsUntilASumMatches() {
        // The joined bytes are decoded as one frame, by the code at position 12.
        Bytes bad = MakeFrame(0x04, 0xA0, 0x17, {0x55});
        bad[18] ^= 0x01;
        Bytes joined = bad;
        joined.push_back(0x00);
        joined.push_back(qm::FrameChecksum(joined.data(), int(joined.size()) - 1));
        joined.push_back(0x16);
        QCOMPARE(Run(joined), QStringList{Stamped("阀门控制命令回显：", joined, false)});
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
        RecordingWindow window;
        qm::Receiver receiver(window);
        receiver.ProcessRxdData(tooLong.data(), 256);  // through the 252nd byte after 0x68
        QCOMPARE(receiver.assembler().RxdDataCont, 0);
        const Bytes rest = Cat({Bytes(tooLong.begin() + 256, tooLong.end()), next});
        receiver.ProcessRxdData(rest.data(), std::uint32_t(rest.size()));
        QCOMPARE(window.events, (QStringList{Stamped("写入表号回码信息：", next, true), "stop"}));
    }

    void droppedWhenNoReplyAwaited() {
        const Bytes echo = MakeFrame(0x01, 0x90, 0x1F);
        const Bytes reply = MakeFrame(0x81, 0x90, 0x1F, kMeterData);
        RecordingWindow window;
        window.awaited = false;
        qm::Receiver receiver(window);
        const Bytes stream = Cat({echo, reply});
        receiver.ProcessRxdData(stream.data(), std::uint32_t(stream.size()));
        QVERIFY(window.events.isEmpty());
        QCOMPARE(window.awaitedAsked, 2);  // once per completed frame
        QCOMPARE(receiver.assembler().RxdDataCont, 0);
    }

    void replyEndsTheWait() {
        // The window stops waiting at the reply: a second reply in the same read is dropped.
        const Bytes echo = MakeFrame(0x16, 0xA0, 0x16, Bytes(4, 0x00));
        const Bytes reply = MakeFrame(0x96, 0xA0, 0x16, Bytes(4, 0x00));
        RecordingWindow window;
        window.stopEndsWait = true;
        qm::Receiver receiver(window);
        const Bytes stream = Cat({echo, reply, reply});
        receiver.ProcessRxdData(stream.data(), std::uint32_t(stream.size()));
        QCOMPARE(window.events, (QStringList{Stamped("写表底数命令回显：", echo, false),
                                             Stamped("写表底数回码信息：", reply, true), "stop"}));
        QCOMPARE(window.awaitedAsked, 3);
    }

    void frameText() {
        const Bytes frame = FromHex("FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16");
        qm::Assembler assembler;
        bool completed = false;
        for (std::uint8_t b : frame) completed = assembler.Push(b);
        QVERIFY(completed);
        QCOMPARE(assembler.RxdDataCont, 18);
        assembler.Accept();
        QCOMPARE(QString::fromLatin1(assembler.FrameText().data(),
                                     qsizetype(assembler.FrameText().size())),
                 TextOf(frame));
        QCOMPARE(assembler.RxdDataBuff[18], std::uint8_t(0x16));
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
                MeterDataLines());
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
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("0x00") << 0x00
                              << QStringList{
                                     "valve 0",
                                     "P:" + Utf8("仪表状态：[阀门:打开][电压:正常][磁扰:正常]") +
                                         kCrLf};
        QTest::newRow("0x01") << 0x01
                              << QStringList{
                                     "valve 1",
                                     "P:" + Utf8("仪表状态：[阀门:关闭][电压:正常][磁扰:正常]") +
                                         kCrLf};
        QTest::newRow("0x24") << 0x24
                              << QStringList{
                                     "valve 0",
                                     "P:" + Utf8("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]") +
                                         kCrLf};
        QTest::newRow("0x03") << 0x03
                              << QStringList{"P:" + Utf8("仪表状态：[电压:正常][磁扰:正常]") +
                                             kCrLf};
        QTest::newRow("0xDA unused bits")
            << 0xDA << QStringList{"P:" + Utf8("仪表状态：[电压:正常][磁扰:正常]") + kCrLf};
    }
    void meterStatus() {
        QFETCH(int, status);
        QFETCH(QStringList, tail);
        Bytes data = kMeterData;
        data.back() = std::uint8_t(status);
        const QStringList events = Run(MakeFrame(0x81, 0x90, 0x1F, data));
        QCOMPARE(events.mid(events.size() - tail.size()), tail);
    }

    void meterDataValues() {
        Bytes data = FromHex("00 00 00 00  7F FF FF FF  FF FF FF FF  FF  00");
        const QStringList events = Run(MakeFrame(0x81, 0x90, 0x1F, data));
        QCOMPARE(events.mid(2, 10),
                 (QStringList{"P:" + Utf8("累计用量：0"), "set EditTabBase0=0",
                              "set EditTabBase1=0", "set EditTabBase2=0", "set EditTabBase3=0",
                              "set EditTabBase4=0", "set EditTabBase5=0", "set EditTabBase6=0",
                              "set EditTabBase7=0", "set EditTabBase8=0"}));
        QCOMPARE(events.mid(12, 3),
                 (QStringList{"P:" + Utf8("剩余用量：2147483647"),
                              "P:" + Utf8("总购买量：4294967295"), "P:" + Utf8("购买次数：255")}));
        data = FromHex("00 BC 61 4E  80 00 00 00  00 00 00 00  00  00");  // 12345678
        const QStringList more = Run(MakeFrame(0x81, 0x90, 0x1F, data));
        QCOMPARE(more.mid(3, 9),
                 (QStringList{"set EditTabBase0=0", "set EditTabBase1=1", "set EditTabBase2=2",
                              "set EditTabBase3=3", "set EditTabBase4=4", "set EditTabBase5=5",
                              "set EditTabBase6=6", "set EditTabBase7=7", "set EditTabBase8=8"}));
        QCOMPARE(more.at(12), "P:" + Utf8("剩余用量：-2147483648"));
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
        RecordingWindow window;
        window.fields[qm::Field::RechargeCountEdit] = count.toStdU16String();
        window.fields[qm::Field::RechargeDataEdit] = amount.toStdU16String();
        qm::Receiver receiver(window);
        const Bytes reply = RechargeReply(5, 837, replyFromOtherMeter ? other : kAddress);
        receiver.ProcessRxdData(reply.data(), std::uint32_t(reply.size()));
        QCOMPARE(window.events.mid(2), tail);
    }

    void rechargeAmountAboveInt() {
        RecordingWindow window;
        window.fields[qm::Field::RechargeDataEdit] = u"-1";
        qm::Receiver receiver(window);
        const Bytes reply = RechargeReply(5, 0xFFFFFFFFu);
        receiver.ProcessRxdData(reply.data(), std::uint32_t(reply.size()));
        QCOMPARE(window.events.mid(2),
                 (QStringList{"P:" + Utf8("表内充值次数：5"),
                              "P:" + Utf8("表内末次成功购买量：4294967295") + kCrLf}));
    }

    // A purchase field that no longer converts: the window reports it, the rest of that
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
        RecordingWindow window;
        window.fields[qm::Field::RechargeCountEdit] = count.toStdU16String();
        window.fields[qm::Field::RechargeDataEdit] = amount.toStdU16String();
        qm::Receiver receiver(window);
        const Bytes reply = RechargeReply(5, 837);
        const Bytes after = MakeFrame(0x84, 0xA0, 0x17, {0x55});
        const Bytes stream = Cat({reply, after});
        receiver.ProcessRxdData(stream.data(), std::uint32_t(stream.size()));
        QCOMPARE(window.events,
                 (QStringList{Stamped("写入充值回码信息：", reply, true), "stop", error,
                              Stamped("阀门控制回码信息：", after, true), "stop"}));
        QCOMPARE(receiver.assembler().RxdDataCont, 0);
    }

    // A reply shorter than its fields: only what it holds is shown, never bytes an earlier
    // frame left in the buffer, and one line says what is missing.
    void shortReplies_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QStringList>("tail");  // after the reply line and the stop
        const QString incomplete = "P:" + Utf8("回码数据不完整：缺少");
        QTest::newRow("meter data, usage and remaining only")
            << ToHex(MakeFrame(0x81, 0x90, 0x1F, Bytes(kMeterData.begin(), kMeterData.begin() + 9)))
            << (MeterDataLines().mid(0, 11)
                << incomplete + Utf8("总购买量、购买次数、仪表状态") + kCrLf);
        QTest::newRow("meter data, no data")
            << ToHex(MakeFrame(0x81, 0x90, 0x1F))
            << QStringList{incomplete + Utf8("累计用量、剩余用量、总购买量、购买次数、仪表状态") +
                           kCrLf};
        QTest::newRow("meter data, status missing")
            << ToHex(MakeFrame(0x81, 0x90, 0x1F, Bytes(kMeterData.begin(), kMeterData.end() - 1)))
            << (MeterDataLines().mid(0, 13) << incomplete + Utf8("仪表状态") + kCrLf);
        QTest::newRow("recharge, two data bytes")
            << ToHex(MakeFrame(0x84, 0xA0, 0x13, {0x98, 0xD8}))
            << QStringList{incomplete + Utf8("表内充值次数、表内末次成功购买量") + kCrLf};
        QTest::newRow("debug L 0x23 ends in the counters")
            << ToHex(
                   MakeFrame(0xFF, 0xFF, 0xFF, Bytes(kDebugData.begin(), kDebugData.begin() + 24)))
            << (DebugLines(false).mid(0, 9) << incomplete + Utf8("通信次数、系统时钟"));
        Bytes longDebug =
            MakeFrame(0xFF, 0xFF, 0xFF, Bytes(kDebugData.begin(), kDebugData.begin() + 30));
        longDebug[qm::kPosL] = 0x24;  // says more than it holds
        longDebug[longDebug.size() - 2] =
            qm::FrameChecksum(longDebug.data(), int(longDebug.size()) - 3);
        QTest::newRow("debug L 0x24 with clock cut short")
            << ToHex(longDebug)
            << (DebugLines(false).mid(0, 10) << incomplete + Utf8("系统时钟、卡充次数") + kCrLf);
    }
    void shortReplies() {
        QFETCH(QString, frame);
        QFETCH(QStringList, tail);
        RecordingWindow window;
        qm::Receiver receiver(window);
        // A long frame first, so that every buffer position holds something.
        const Bytes filler = MakeFrame(0xFF, 0xFF, 0xFF, Bytes(200, 0x33));
        receiver.ProcessRxdData(filler.data(), std::uint32_t(filler.size()));
        window.events.clear();
        const Bytes reply = FromHex(frame);
        receiver.ProcessRxdData(reply.data(), std::uint32_t(reply.size()));
        QCOMPARE(window.events.size(), tail.size() + 2);
        QCOMPARE(window.events.at(1), "stop");
        QCOMPARE(window.events.mid(2), tail);
    }

    // A frame too short to carry C, DI0, DI1 and SER is unknown, whatever the buffer held.
    void framesTooShortToDispatch_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("no identifier") << "FE FE FE 68 10 12 23 34 45 10 67 78 84 5E 16";
        QTest::newRow("no SER") << "FE FE FE 68 10 12 23 34 45 10 67 78 84 04 A0 17 9A 16";
        QTest::newRow("T only") << "FE FE FE 68 10 78 16";
    }
    void framesTooShortToDispatch() {
        QFETCH(QString, frame);
        RecordingWindow window;
        qm::Receiver receiver(window);
        const Bytes filler = MakeFrame(0x84, 0xA0, 0x17, {0x55});
        receiver.ProcessRxdData(filler.data(), std::uint32_t(filler.size()));
        window.events.clear();
        Bytes bytes = FromHex(frame);
        bytes[bytes.size() - 2] = qm::FrameChecksum(bytes.data(), int(bytes.size()) - 3);
        receiver.ProcessRxdData(bytes.data(), std::uint32_t(bytes.size()));
        QCOMPARE(window.events, QStringList{"T:" + Utf8("未知信息：") + TextOf(bytes)});
    }
};

QTEST_APPLESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
