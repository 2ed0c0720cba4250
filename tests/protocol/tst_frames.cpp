// Character conversion, address packing, checksum, the nine command frames and the
// recharge scrambling, against known answers.
#include <QTest>

#include "Frames.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Recharge.h"
#include "protocol/Text.h"

using namespace qmtest;
// Registers qm::Command with Qt's meta-type system, which QTest::addColumn<qm::Command> and QFETCH
// need before any data row can carry a command.
Q_DECLARE_METATYPE(qm::Command)

namespace {

// QString::toStdString gives UTF-8, so a character outside ASCII becomes several bytes; the
// character-counting tests depend on receiving exactly those bytes.
std::string U(const QString& s) {
    return s.toStdString();
}

// Hexes only the first count bytes of the buffer, so two frames match whenever their used parts
// match, whatever lies beyond count.
QString HexOf(const qm::BuiltFrame& frame) {
    return ToHex(Bytes(frame.buffer.begin(), frame.buffer.begin() + frame.count));
}

// Applies "<input>=<text>" (the input by number) and "valve=<i>" (-1 none, 0 open, 1 close).
void Apply(qm::CommandInputs& inputs, const QStringList& changes) {
    // Each change is split at its first '=' only, and section(1) keeps everything after it, so
    // "0=" sets input 0 to empty text. A key that is neither "valve" nor a number becomes input 0,
    // because QString::toInt returns 0 when it fails.
    for (const QString& change : changes) {
        const QString key = change.section('=', 0, 0);
        const QString value = change.section('=', 1);
        if (key == "valve")
            inputs.valve = static_cast<qm::ValveChoice>(value.toInt());
        else
            inputs[static_cast<qm::Input>(key.toInt())] = U(value);
    }
}

}  // namespace

// QTest runs each private slot as one test, in declaration order. A slot ending in _data fills a
// table, the slot of the same name runs once per row, and QFETCH reads that row's columns by name.
class TestFrames : public QObject {
    Q_OBJECT

  private slots:
    // AsciiToHex takes exactly two characters, high nibble first, each a hex digit of either case
    // or a blank counted as 0: "1a" gives 0x1A and " 5" gives 0x05. Any other length, and any
    // other character including non-ASCII ones, gives -1.
    void asciiToHex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("digits") << "42" << 0x42;
        QTest::newRow("lower letters") << "1a" << 0x1A;
        QTest::newRow("upper letters") << "1A" << 0x1A;
        QTest::newRow("blank counts as 0") << " 5" << 0x05;
        QTest::newRow("two blanks") << "  " << 0x00;
        QTest::newRow("FF") << "ff" << 0xFF;
        QTest::newRow("bad high") << "x5" << -1;
        QTest::newRow("bad low") << "5g" << -1;
        QTest::newRow("one char") << "5" << -1;
        QTest::newRow("three chars") << "123" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("full-width digit") << QString::fromUtf8("１2") << -1;
        QTest::newRow("one chinese character") << QString::fromUtf8("中") << -1;
        QTest::newRow("digit and chinese character") << QString::fromUtf8("5中") << -1;
    }
    void asciiToHex() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(qm::AsciiToHex(U(text)), value);
    }

    // hex() maps a single char32_t: a blank to 0, digits and a–f of either case to their values,
    // and anything else to -1, including NUL and U+0660.
    void hexChar() {
        QCOMPARE(qm::hex(U' '), 0);
        QCOMPARE(qm::hex(U'9'), 9);
        QCOMPARE(qm::hex(U'f'), 15);
        QCOMPARE(qm::hex(U'F'), 15);
        QCOMPARE(qm::hex(U'G'), -1);
        QCOMPARE(qm::hex(U'\0'), -1);
        QCOMPARE(qm::hex(U'\u0660'), -1);
        QCOMPARE(qm::hex(U'\U00010031'), -1);  // not '1' in a wider type
    }

    // ComposeMeterAddress left-pads factory with '0' to six characters and meter to eight, then
    // joins them: "1","2" gives "000001"+"00000002". PackMeterAddress reads that text in
    // two-character pairs from the start and stores them in reverse order, each through
    // AsciiToHex, so pairs 78 67 10 45 34 23 12 become 12 23 34 45 10 67 78. A rejected pair shows
    // as FF.
    void address_data() {
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("meter");
        QTest::addColumn<QString>("composed");
        QTest::addColumn<QString>("packed");
        QTest::newRow("initial") << "786710"
                                 << "45342312"
                                 << "78671045342312"
                                 << "12 23 34 45 10 67 78";
        QTest::newRow("empty") << ""
                               << ""
                               << "00000000000000"
                               << "00 00 00 00 00 00 00";
        QTest::newRow("short") << "1"
                               << "2"
                               << "00000100000002"
                               << "02 00 00 00 01 00 00";
        // "x0" is the third pair from the start, so it lands as FF in the fifth packed byte.
        QTest::newRow("bad pair") << "7867x0"
                                  << "45342312"
                                  << "7867x045342312"
                                  << "12 23 34 45 FF 67 78";
        // "1a" and "1A" both pack to 0x1A, so the case kept in the composed text is lost in the
        // bytes.
        QTest::newRow("hex letters") << "1a1A00"
                                     << "00000000"
                                     << "1a1A0000000000"
                                     << "00 00 00 00 00 1A 1A";
        // " 50000" already has six characters and gets no padding; its first pair " 5" packs to 05
        // because a blank counts as 0.
        QTest::newRow("blank") << " 50000"
                               << "00000000"
                               << " 5000000000000"
                               << "00 00 00 00 00 00 05";
        // A character outside ASCII is one character, however many bytes it takes.
        QTest::newRow("chinese character pads as one")
            << QString::fromUtf8("7867中") << "45342312" << QString::fromUtf8("07867中45342312")
            << "12 23 34 45 FF 86 07";
        // U+1F600 takes four UTF-8 bytes but counts as one character, so "786" plus it pads with
        // two zeros. The pair "6" plus the emoji fails and becomes FF.
        QTest::newRow("character beyond 16 bits pads as one")
            << QString::fromUtf8("786\U0001F600") << "45342312"
            << QString::fromUtf8("00786\U0001F60045342312") << "12 23 34 45 FF 78 00";
        // The meter text is eight characters ending in 中, so the last pair "1中" fails. Being last,
        // it becomes the first packed byte, FF.
        QTest::newRow("meter number with a chinese character")
            << "786710" << QString::fromUtf8("4534231中") << QString::fromUtf8("7867104534231中")
            << "FF 23 34 45 10 67 78";
    }
    // The row's text is composed and checked, then that same text is packed, so one row checks
    // both steps in sequence.
    void address() {
        QFETCH(QString, factory);
        QFETCH(QString, meter);
        QFETCH(QString, composed);
        QFETCH(QString, packed);
        const std::string address = qm::ComposeMeterAddress(U(factory), U(meter));
        QCOMPARE(QString::fromStdString(address), composed);
        const qm::AddressBytes bytes = qm::PackMeterAddress(address);
        QCOMPARE(ToHex(Bytes(bytes.begin(), bytes.end())), packed);
    }

    // For "123", the pair "12" fills the last byte, while the lone "3" and the five pairs past the
    // end each give FF. Thirteen digits leave only the seventh pair short. For the wide text, the
    // first pair "中2" fails as well, so FF appears at both ends.
    void packShortAddress() {
        // A text shorter than 14 characters rejects the pairs it cannot fill.
        const qm::AddressBytes bytes = qm::PackMeterAddress("123");
        QCOMPARE(ToHex(Bytes(bytes.begin(), bytes.end())), QString("FF FF FF FF FF FF 12"));
        const qm::AddressBytes one = qm::PackMeterAddress("1234567890123");
        QCOMPARE(ToHex(Bytes(one.begin(), one.end())), QString("FF 12 90 78 56 34 12"));
        // Thirteen characters in more than fourteen bytes are still thirteen characters.
        const qm::AddressBytes wide = qm::PackMeterAddress("中234567890123");
        QCOMPARE(ToHex(Bytes(wide.begin(), wide.end())), QString("FF 12 90 78 56 34 FF"));
    }

    // FrameChecksum sums the bytes from index 3 (the 0x68) through the index given, modulo 256.
    // With 16: 0x68 + 8×0xAA + 0x03 + 0x03 + 0x81 + 0x0A + 0x00 = 1609, and 1609 − 6×256 = 73 =
    // 0x49. With 3, only 0x68 is summed. The three FE bytes are left out in both cases.
    void checksumWraps() {
        const Bytes frame = FromHex("FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00");
        QCOMPARE(qm::FrameChecksum(frame.data(), 16), std::uint8_t(0x49));
        QCOMPARE(qm::FrameChecksum(frame.data(), 3), std::uint8_t(0x68));
    }

    // Every frame row has the same layout. It has three FE, 0x68, eight address bytes, the C byte,
    // a length L, L further bytes, the checksum and 0x16, so the frame is L + 16 bytes long. The
    // data starts at index 17, after the three bytes that L counts beyond it.
    void commandFrames_data() {
        QTest::addColumn<qm::Command>("command");
        QTest::addColumn<QStringList>("changes");  // see Apply
        QTest::addColumn<QString>("frame");
        // Commands other than the two address commands send 0x10 followed by the packed initial
        // address, 786710 with 45342312. The two address commands send eight AA bytes instead.
        const QString addr = "10 12 23 34 45 10 67 78";
        QTest::newRow("read address") << qm::Command::ReadAddress << QStringList{}
                                      << "FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16";
        QTest::newRow("write address")
            << qm::Command::WriteAddress << QStringList{}
            << "FE FE FE 68 AA AA AA AA AA AA AA AA 15 0A A0 18 00 12 23 34 45 10 67 78 2C 16";
        // Open and close differ only in the data byte, 0x55 against 0x99, and the checksum moves
        // by the same 0x44: 0x29 + 0x44 = 0x6D.
        QTest::newRow("valve open") << qm::Command::Valve << QStringList{}
                                    << "FE FE FE 68 " + addr + " 04 04 A0 17 00 55 29 16";
        QTest::newRow("valve close") << qm::Command::Valve << QStringList{"valve=1"}
                                     << "FE FE FE 68 " + addr + " 04 04 A0 17 00 99 6D 16";
        QTest::newRow("recharge") << qm::Command::Recharge << QStringList{}
                                  << "FE FE FE 68 " + addr + " 04 08 A0 13 00 98 D8 9D 9D 9E 1C 16";
        QTest::newRow("clear") << qm::Command::Clear << QStringList{}
                               << "FE FE FE 68 " + addr + " 04 04 A0 21 00 A5 83 16";
        // The nine digits read as 123456789 = 0x075BCD15, written most significant byte first. L =
        // 0x07 is 3 plus the 4 data bytes.
        QTest::newRow("base reading 123456789")
            << qm::Command::BaseReading
            << QStringList{"4=1", "5=2", "6=3", "7=4", "8=5", "9=6", "10=7", "11=8", "12=9"}
            << "FE FE FE 68 " + addr + " 16 07 A0 16 00 07 5B CD 15 2C 16";
        // Checksum worked out: 0x68 + 0x10 + (0x12+0x23+0x34+0x45+0x10+0x67+0x78 = 413) + 0x01 +
        // 0x03 + 0x90 + 0x1F + 0x00 = 712, and 712 − 512 = 200 = 0xC8.
        QTest::newRow("read data") << qm::Command::ReadData << QStringList{}
                                   << "FE FE FE 68 " + addr + " 01 03 90 1F 00 C8 16";
        // The data is the time passed to BuildFrame, two decimal digits per byte written as hex
        // digits: 2024 gives 24 and 30 seconds gives 30.
        QTest::newRow("clock") << qm::Command::Clock << QStringList{}
                               << "FE FE FE 68 " + addr + " 04 09 A0 FF 00 24 03 05 09 07 30 2D 16";
        QTest::newRow("debug") << qm::Command::Debug << QStringList{}
                               << "FE FE FE 68 " + addr + " EF 03 FF FF 00 05 16";
        QTest::newRow("read address ignores the typed address")
            << qm::Command::ReadAddress << QStringList{"0=", "1=x"}
            << "FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16";
        // Two empty address inputs compose to fourteen zeros and pack to seven zero bytes, but the
        // 0x10 stays. The checksum drops to 0x68+0x10+0x01+0x03+0x90+0x1F = 299, and 299 − 256 =
        // 0x2B.
        QTest::newRow("empty address")
            << qm::Command::ReadData << QStringList{"0=", "1="}
            << "FE FE FE 68 10 00 00 00 00 00 00 00 01 03 90 1F 00 2B 16";
    }
    // The checks below tie the frame to the table. The C byte must equal info.c, and count must
    // equal L + 16: read data with L = 0x03 gives 19 bytes.
    void commandFrames() {
        QFETCH(qm::Command, command);
        QFETCH(QStringList, changes);
        QFETCH(QString, frame);
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        Apply(inputs, changes);
        const qm::BuiltFrame built = qm::BuildFrame(command, inputs, {2024, 3, 5, 9, 7, 30});
        QVERIFY(built.error.empty());
        QCOMPARE(ToHex(Bytes(built.buffer.begin(), built.buffer.begin() + built.count)), frame);
        const qm::CommandInfo& info = qm::Info(command);
        QCOMPARE(built.buffer[qm::kPosC], info.c);
        QCOMPARE(built.count, built.buffer[qm::kPosL] + 16);
    }

    // The table is ordered by Command value, and each cliName leads FindCommand back to the same
    // entry. Matching is exact, so a capitalised or empty name finds nothing, and CommandNames
    // joins the names with single blanks in table order.
    void commandTable() {
        const auto& table = qm::CommandTable();
        QStringList names;
        for (std::size_t i = 0; i < table.size(); ++i) {
            QCOMPARE(int(table[i].command), int(i));
            names << QString::fromUtf8(table[i].cliName.data(), qsizetype(table[i].cliName.size()));
            QCOMPARE(qm::FindCommand(table[i].cliName), &table[i]);
        }
        QCOMPARE(names.join(' '), QString("read-address write-address valve recharge clear "
                                          "base-reading read-data clock debug"));
        QVERIFY(!qm::FindCommand("Read-Address"));
        QVERIFY(!qm::FindCommand(""));
        // Captions are UTF-8 text, compared byte for byte as string_views.
        QCOMPARE(qm::Info(qm::Command::ReadData).caption, std::string_view("读取数据命令："));
        QCOMPARE(QString::fromStdString(qm::CommandNames()), names.join(' '));

        // Each command's echo and reply rows lead back to it, and to no other.
        for (const qm::CommandInfo& info : table) {
            // known is an output of FindRow; only the echo lookup checks that it was set.
            bool known = false;
            const qm::RowMatch echo = qm::FindRow(info.c, info.di0, info.di1, known);
            QVERIFY(known);
            QCOMPARE(echo.info, &info);
            QCOMPARE(echo.row, qm::Row::Echo);
            // The reply row is looked up with replyC in place of c, using the same di0 and di1.
            const qm::RowMatch reply = qm::FindRow(info.replyC, info.di0, info.di1, known);
            QCOMPARE(reply.info, &info);
            QCOMPARE(reply.row, qm::Row::Reply);
            // The frame built for it is as long as its data, and decodes as its echo.
            const qm::BuiltFrame built =
                qm::BuildFrame(info.command, qm::CommandInputs::Initial(), {2024, 3, 5, 9, 7, 30});
            QCOMPARE(built.command, info.command);
            // dataLength counts the bytes from index 17 up to the checksum: none for read address
            // gives 19 bytes, and five for recharge gives 24.
            QCOMPARE(built.count, 19 + info.dataLength);
            // Decode takes the frame just built as a received one and must classify it as the echo
            // of its own command.
            const qm::Reply decoded = qm::Decode({built.buffer.data(), std::size_t(built.count)});
            QCOMPARE(decoded.kind, qm::FrameKind::Echo);
            QCOMPARE(decoded.command, std::optional(info.command));
        }
    }

    // What a built frame tells the meter, as values: what the records keep of it.
    void sentValues() {
        // With these inputs, factory "12" is recorded padded as "000012" and a count of 300 keeps
        // 300 & 0xFF = 44. The amount "-1" is kept as 0xFFFFFFFF, and Digit0 "1" ahead of the
        // initial digits gives 100000000.
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        inputs[qm::Input::Factory] = "12";
        inputs[qm::Input::PurchaseCount] = "300";  // the frame carries the low byte
        inputs[qm::Input::PurchaseAmount] = "-1";
        inputs[qm::Input::Digit0] = "1";
        const qm::LocalTime now{2024, 3, 5, 9, 7, 30};
        const auto values = [&](qm::Command c) { return qm::BuildFrame(c, inputs, now).values; };
        // ReadAddress records no address. WriteAddress records the address it writes only as
        // newAddress, while ReadData records the current one as address and nothing else.
        QVERIFY(!values(qm::Command::ReadAddress).address);
        const qm::CommandValues write = values(qm::Command::WriteAddress);
        QVERIFY(!write.address);
        QCOMPARE(Q(write.newAddress->factory), QString("000012"));
        QCOMPARE(Q(write.newAddress->meter), QString("45342312"));
        const qm::CommandValues data = values(qm::Command::ReadData);
        QCOMPARE(Q(data.address->factory), QString("000012"));
        QVERIFY(!data.newAddress && !data.baseReading && !data.purchaseCount && !data.valveOpen &&
                !data.clock);
        QCOMPARE(values(qm::Command::BaseReading).baseReading, std::optional(100000000u));
        const qm::CommandValues recharge = values(qm::Command::Recharge);
        QCOMPARE(recharge.purchaseCount, std::optional<std::uint8_t>(300 & 0xFF));
        QCOMPARE(recharge.purchaseAmount, std::optional<std::uint32_t>(0xFFFFFFFFu));
        QCOMPARE(values(qm::Command::Valve).valveOpen, std::optional(true));
        // With no valve choice the frame closes, so valveOpen is false rather than empty.
        inputs.valve = qm::ValveChoice::None;
        QCOMPARE(values(qm::Command::Valve).valveOpen, std::optional(false));
        QCOMPARE(Q(*values(qm::Command::Clock).clock), QString("2024-03-05 09:07:30"));
        // Only the year's last two digits are sent, so 123 becomes 23 and is shown as 2023.
        QCOMPARE(Q(*qm::BuildFrame(qm::Command::Clock, inputs, {123, 1, 2, 3, 4, 5}).values.clock),
                 QString("2023-01-02 03:04:05"));
    }

    // built.valve reports a choice BuildFrame made itself. With none given it closes, putting 0x99
    // at index 17; with a choice given it reports nothing.
    void valveNoItem() {
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        inputs.valve = qm::ValveChoice::None;
        const qm::BuiltFrame built = qm::BuildFrame(qm::Command::Valve, inputs, {});
        QCOMPARE(built.valve, std::optional<qm::ValveChoice>(qm::ValveChoice::Close));
        QCOMPARE(built.buffer[17], std::uint8_t(0x99));
        inputs.valve = qm::ValveChoice::Open;
        QVERIFY(!qm::BuildFrame(qm::Command::Valve, inputs, {}).valve);
    }

    // Digit i takes the i-th character, most significant first. The value fills indexes 17–20
    // big-endian: 999999999 = 0x3B9AC9FF.
    void baseReadingData_data() {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("data");
        QTest::newRow("zeros") << "000000000"
                               << "00 00 00 00";
        QTest::newRow("nines") << "999999999"
                               << "3B 9A C9 FF";
        QTest::newRow("one hundredth") << "000000001"
                                       << "00 00 00 01";
    }
    void baseReadingData() {
        QFETCH(QString, digits);
        QFETCH(QString, data);
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        for (int i = 0; i < qm::kBaseDigits; ++i) inputs[qm::BaseDigit(i)] = U(digits.mid(i, 1));
        const qm::BuiltFrame built = qm::BuildFrame(qm::Command::BaseReading, inputs, {});
        QCOMPARE(ToHex(Bytes(built.buffer.begin() + 17, built.buffer.begin() + 21)), data);
    }

    // Day 5, hour 9 and minute 7 are fixed, so the middle bytes are always 05 09 07. The year
    // keeps two digits, so 2100 gives 00 and 7 gives 07. A clock frame is 25 bytes: L = 9, with
    // six data bytes at 17–22.
    void clockFields_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("data");
        QTest::newRow("2024") << 2024 << 3 << 30 << "24 03 05 09 07 30";
        QTest::newRow("year 2100") << 2100 << 3 << 30 << "00 03 05 09 07 30";
        QTest::newRow("month 12 second 5") << 2024 << 12 << 5 << "24 12 05 09 07 05";
        QTest::newRow("year 7") << 7 << 1 << 0 << "07 01 05 09 07 00";
    }
    void clockFields() {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, second);
        QFETCH(QString, data);
        const qm::BuiltFrame built = qm::BuildFrame(
            qm::Command::Clock, qm::CommandInputs::Initial(), {year, month, 5, 9, 7, second});
        QCOMPARE(built.count, 25);
        QCOMPARE(ToHex(Bytes(built.buffer.begin() + 17, built.buffer.begin() + 23)), data);
    }

    // Count and amount are parsed as integers, so "005" and "0837" give the same five bytes as 5
    // and 837. Those bytes sit at 17–21 of a 24-byte frame.
    void rechargeData_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("data");
        QTest::newRow("initial") << "5"
                                 << "837"
                                 << "98 D8 9D 9D 9E";
        QTest::newRow("no rotation") << "29"
                                     << "837"
                                     << "80 9D 9D 9E D8";
        QTest::newRow("amount 0") << "255"
                                  << "0"
                                  << "62 76 76 76 76";
        QTest::newRow("leading zeros") << "005"
                                       << "0837"
                                       << "98 D8 9D 9D 9E";
    }
    void rechargeData() {
        QFETCH(QString, count);
        QFETCH(QString, amount);
        QFETCH(QString, data);
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        inputs[qm::Input::PurchaseCount] = U(count);
        inputs[qm::Input::PurchaseAmount] = U(amount);
        const qm::BuiltFrame built = qm::BuildFrame(qm::Command::Recharge, inputs, {});
        QCOMPARE(built.count, 24);
        QCOMPARE(ToHex(Bytes(built.buffer.begin() + 17, built.buffer.begin() + 22)), data);
    }

    // Any input that does not parse as an int stops the build, leaving count 0 and an error that
    // quotes the text. "9999999999" is beyond int range, and "-" is a sign with no digits.
    void conversionFailures_data() {
        QTest::addColumn<qm::Command>("command");
        QTest::addColumn<int>("input");
        QTest::addColumn<QString>("text");
        QTest::newRow("count") << qm::Command::Recharge << int(qm::Input::PurchaseCount) << "1x";
        QTest::newRow("amount") << qm::Command::Recharge << int(qm::Input::PurchaseAmount) << "";
        QTest::newRow("amount too big")
            << qm::Command::Recharge << int(qm::Input::PurchaseAmount) << "9999999999";
        QTest::newRow("digit") << qm::Command::BaseReading << int(qm::Input::Digit8) << "-";
        QTest::newRow("chinese") << qm::Command::BaseReading << int(qm::Input::Digit0)
                                 << QString::fromUtf8("五");
    }
    void conversionFailures() {
        QFETCH(qm::Command, command);
        QFETCH(int, input);
        QFETCH(QString, text);
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        inputs[static_cast<qm::Input>(input)] = U(text);
        const qm::BuiltFrame built = qm::BuildFrame(command, inputs, {});
        QCOMPARE(built.count, 0);
        QCOMPARE(QString::fromStdString(built.error),
                 QString("'%1' is not a valid integer value").arg(text));
    }

    // PrepareInputs rewrites inputs and lists each change as an InputSet, in order; input 2 shows
    // as RechargeCountEdit, 3 as RechargeDataEdit, 4–12 as EditTabBase0–8. Recharge clamps counts
    // above 255 to 255 and fills an empty amount, then an empty count, with 0. Base reading zeroes
    // only empty digits, while read data resets every digit that is not "0".
    void prepareInputs_data() {
        QTest::addColumn<qm::Command>("command");
        QTest::addColumn<QStringList>("before");  // see Apply
        QTest::addColumn<QStringList>("sets");
        QTest::addColumn<QString>("error");
        QTest::newRow("read address empties meter, then factory")
            << qm::Command::ReadAddress << QStringList{}
            << QStringList{"EditTabAdd=", "EditFactoryAdd="} << "";
        QTest::newRow("read address, already empty")
            << qm::Command::ReadAddress << QStringList{"0=", "1="} << QStringList{} << "";
        QTest::newRow("recharge count 999") << qm::Command::Recharge << QStringList{"2=999"}
                                            << QStringList{"RechargeCountEdit=255"} << "";
        QTest::newRow("recharge count 256") << qm::Command::Recharge << QStringList{"2=256"}
                                            << QStringList{"RechargeCountEdit=255"} << "";
        QTest::newRow("recharge count 255")
            << qm::Command::Recharge << QStringList{"2=255"} << QStringList{} << "";
        QTest::newRow("recharge empty fields")
            << qm::Command::Recharge << QStringList{"2=", "3="}
            << QStringList{"RechargeDataEdit=0", "RechargeCountEdit=0"} << "";
        // The amount is still filled with 0 before the bad count is reported as the error.
        QTest::newRow("recharge bad count")
            << qm::Command::Recharge << QStringList{"2=1 2", "3="}
            << QStringList{"RechargeDataEdit=0"} << "'1 2' is not a valid integer value";
        QTest::newRow("base reading empties")
            << qm::Command::BaseReading << QStringList{"4=", "5=7", "12="}
            << QStringList{"EditTabBase0=0", "EditTabBase8=0"} << "";
        QTest::newRow("read data zeroes changed digits")
            << qm::Command::ReadData << QStringList{"4=1", "11=", "12=9"}
            << QStringList{"EditTabBase0=0", "EditTabBase7=0", "EditTabBase8=0"} << "";
        QTest::newRow("valve nothing")
            << qm::Command::Valve << QStringList{"2="} << QStringList{} << "";
    }
    void prepareInputs() {
        QFETCH(qm::Command, command);
        QFETCH(QStringList, before);
        QFETCH(QStringList, sets);
        QFETCH(QString, error);
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        Apply(inputs, before);
        const qm::Preparation prep = qm::PrepareInputs(command, inputs);
        QStringList got;
        // Each listed set must already be applied to inputs, so the inputs and the list agree.
        for (const qm::InputSet& set : prep.sets) {
            got << InputName(set.input) + "=" + QString::fromStdString(set.text);
            QCOMPARE(inputs[set.input], set.text);  // the inputs follow the sets
        }
        QCOMPARE(got, sets);
        QCOMPARE(QString::fromStdString(prep.error), error);
    }

    // The two steps as one: what happens between them, the clock asked by the clock command
    // only, the valve chosen kept in the inputs, a preparation's error as the frame's.
    void prepareAndBuild_data() {
        // A frame of "*" means the result must equal a fresh build from the initial inputs at the
        // fixed time. The valve column uses -1, 0 and 1 as in Apply.
        QTest::addColumn<qm::Command>("command");
        QTest::addColumn<QStringList>("before");   // see Apply
        QTest::addColumn<bool>("goOn");            // what the face answers between the steps
        QTest::addColumn<QStringList>("between");  // inputs the face shows again meanwhile
        QTest::addColumn<QString>("frame");        // hex, "" for none
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("valve");  // the inputs' valve afterwards
        QTest::addColumn<int>("clockAsked");
        // With no choice, the frame closes and PrepareAndBuild writes Close (1) back into the
        // inputs. When the callback returns false, the inputs keep -1 and nothing is returned.
        QTest::newRow("valve none chosen: close shows chosen")
            << qm::Command::Valve << QStringList{"valve=-1"} << true << QStringList{}
            << "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 17 00 99 6D 16"
            << "" << 1 << 0;
        QTest::newRow("valve open") << qm::Command::Valve << QStringList{} << true << QStringList{}
                                    << "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 17 00 55 29 16"
                                    << "" << 0 << 0;
        QTest::newRow("stopped between: nothing built, valve as it was")
            << qm::Command::Valve << QStringList{"valve=-1"} << false << QStringList{} << ""
            << "" << -1 << 0;
        // What the callback puts into shown is what gets built: switching to open between the
        // steps yields the open frame.
        QTest::newRow("built from the inputs read again")
            << qm::Command::Valve << QStringList{"valve=-1"} << true << QStringList{"valve=0"}
            << "FE FE FE 68 10 12 23 34 45 10 67 78 04 04 A0 17 00 55 29 16"
            << "" << 0 << 0;
        // A preparation error still yields a frame, with count 0 and that error, and the callback
        // has already seen the same error.
        QTest::newRow("preparation fails: its error, nothing built")
            << qm::Command::Recharge << QStringList{"2=1 2"} << true << QStringList{} << ""
            << "'1 2' is not a valid integer value" << 0 << 0;
        QTest::newRow("building fails: its error")
            << qm::Command::BaseReading << QStringList{"12=x"} << true << QStringList{} << ""
            << "'x' is not a valid integer value" << 0 << 0;
        QTest::newRow("clock asks the time once")
            << qm::Command::Clock << QStringList{} << true << QStringList{} << "*"
            << "" << 0 << 1;
    }
    // now is counted through asked; only the clock row expects it to be called, once. The callback
    // gets the preparation and the inputs, and its bool decides whether building goes on.
    void prepareAndBuild() {
        QFETCH(qm::Command, command);
        QFETCH(QStringList, before);
        QFETCH(bool, goOn);
        QFETCH(QStringList, between);
        QFETCH(QString, frame);
        QFETCH(QString, error);
        QFETCH(int, valve);
        QFETCH(int, clockAsked);
        qm::CommandInputs inputs = qm::CommandInputs::Initial();
        Apply(inputs, before);
        int asked = 0;
        std::string errorBetween;
        const auto now = [&asked] {
            ++asked;
            return qm::LocalTime{2024, 3, 5, 9, 7, 30};
        };
        const std::optional<qm::BuiltFrame> built = qm::PrepareAndBuild(
            command, inputs, now, [&](const qm::Preparation& prep, qm::CommandInputs& shown) {
                errorBetween = prep.error;
                Apply(shown, between);
                return goOn;
            });
        QCOMPARE(asked, clockAsked);
        QCOMPARE(int(inputs.valve), valve);
        if (!goOn) {
            QVERIFY(!built);
            return;
        }
        QVERIFY(built);
        QCOMPARE(QString::fromStdString(built->error), error);
        if (error.isEmpty() && frame == "*") {
            qm::CommandInputs initial = qm::CommandInputs::Initial();
            // This call to now() raises asked only after it was compared with clockAsked, so the
            // count stays unaffected.
            const qm::BuiltFrame expected = qm::BuildFrame(command, initial, now());
            QCOMPARE(HexOf(*built), HexOf(expected));
        } else if (error.isEmpty()) {
            QCOMPARE(HexOf(*built), frame);
        } else {
            QCOMPARE(built->count, 0);
        }
        // A preparation's error is seen between the steps as well.
        if (command == qm::Command::Recharge) QCOMPARE(QString::fromStdString(errorBetween), error);
    }

    // StrToInt accepts optional leading blanks, one sign, then decimal digits to the end, within
    // int range. A trailing blank, letters, non-ASCII digits, overflow, or no digits at all give
    // no value.
    void strToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "837" << true << 837;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("leading blanks") << "  12" << true << 12;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("minus") << "-100" << true << -100;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("above max") << "2147483648" << false << 0;
        QTest::newRow("below min") << "-2147483649" << false << 0;
        QTest::newRow("huge") << "99999999999999999999" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("blank only") << "  " << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("trailing blank") << "12 " << false << 0;
        QTest::newRow("letters") << "1a" << false << 0;
        QTest::newRow("arabic digit") << QString::fromUtf8("١") << false << 0;
    }
    void strToInt() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto got = qm::StrToInt(U(text));
        QCOMPARE(got.has_value(), ok);
        if (ok) QCOMPARE(*got, value);
    }

    // Utf8Characters decodes UTF-8 into one char32_t per character, and the control byte 0x01
    // passes through unchanged.
    void utf8Characters() {
        const std::string text = "读取表号 A\x01\xF0\x9F\x98\x80";
        QCOMPARE(qm::Utf8Characters(text), std::u32string(U"读取表号 A\x01\U0001F600"));
        // Broken sequences become one replacement character each.
        QCOMPARE(qm::Utf8Characters("a\xE8\xAF"
                                    "b\xFF"),
                 std::u32string(U"a\uFFFDb\uFFFD"));
        // An encoded surrogate and an overlong form are not characters either.
        QCOMPARE(qm::Utf8Characters("\xED\xA0\x80"), std::u32string(U"\uFFFD"));
        // Both of the invalid forms here become a single U+FFFD each, not one per byte: the two
        // bytes C0 80 give one, as do the three bytes of the encoded surrogate.
        QCOMPARE(qm::Utf8Characters("\xC0\x80"), std::u32string(U"\uFFFD"));
        QVERIFY(qm::Utf8Characters("").empty());
    }

    // SentLogText puts a fixed prefix before the caption, then writes every byte as upper-case hex
    // followed by one blank, so the text ends with a blank after 16.
    void sentLogText() {
        const Bytes frame = FromHex("FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16");
        QCOMPARE(
            QString::fromStdString(qm::SentLogText("读取表号命令：", frame.data(), frame.size())),
            QString::fromUtf8("发送读取表号命令：") +
                "FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16 ");
    }

    // Each row scrambles count and amount with a key taken from the seven address bytes, then must
    // unscramble back to them. The first three rows match the recharge frames built with the
    // initial address.
    void scramble_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("count");
        QTest::addColumn<uint>("amount");
        QTest::addColumn<QString>("data");
        const QString a = "12 23 34 45 10 67 78";
        QTest::newRow("5, 837") << a << 5 << 837u << "98 D8 9D 9D 9E";
        QTest::newRow("29, 837 no rotation") << a << 29 << 837u << "80 9D 9D 9E D8";
        QTest::newRow("255, 0") << a << 255 << 0u << "62 76 76 76 76";
        QTest::newRow("zero key") << "00 00 00 00 00 00 00" << 1 << 0x80000001u << "01 00 00 00 03";
        // The key source may hold FF bytes from a rejected address pair.
        QTest::newRow("bad pair key") << "12 23 34 45 FF 67 78" << 5 << 837u << "89 19 1F 93 19";
        QTest::newRow("max amount") << a << 200 << 0xFFFFFFFFu << "55 4C 4C 4C 4C";
    }
    void scramble() {
        QFETCH(QString, address);
        QFETCH(int, count);
        QFETCH(uint, amount);
        QFETCH(QString, data);
        const Bytes ab = FromHex(address);
        qm::AddressBytes addr;
        std::copy(ab.begin(), ab.end(), addr.begin());
        const qm::RechargeData scrambled = qm::ScrambleRecharge(addr, count, amount);
        QCOMPARE(ToHex(Bytes(scrambled.begin(), scrambled.end())), data);
        const qm::RechargeValues back = qm::UnscrambleRecharge(addr, scrambled);
        QCOMPARE(int(back.count), count);
        QCOMPARE(back.amount, amount);
    }

    // Raising only the last address byte from 0x78 to 0x79 raises the key from 0x9D to 0x9E and
    // changes the scrambled bytes.
    void scrambleKeyDependsOnAddress() {
        const qm::AddressBytes other = {0x12, 0x23, 0x34, 0x45, 0x10, 0x67, 0x79};
        QCOMPARE(qm::RechargeKey(kAddress), std::uint8_t(0x9D));
        QCOMPARE(qm::RechargeKey(other), std::uint8_t(0x9E));
        QVERIFY(qm::ScrambleRecharge(kAddress, 5, 837) != qm::ScrambleRecharge(other, 5, 837));
        // Only the low eight bits of the count are used.
        QCOMPARE(qm::ScrambleRecharge(kAddress, 256 + 5, 837),
                 qm::ScrambleRecharge(kAddress, 5, 837));
        // Unscrambling with another address gives other values.
        const qm::RechargeValues v =
            qm::UnscrambleRecharge(other, qm::ScrambleRecharge(kAddress, 5, 837));
        // Only one of the two values needs to differ for the check to pass.
        QVERIFY(v.count != 5 || v.amount != 837);
    }

    // The round trip must hold for every 8-bit count with each of six amounts, including the
    // values on both sides of the top bit, 0x7FFFFFFF and 0x80000000.
    void scrambleRoundTripAllCounts() {
        for (int count = 0; count < 256; ++count) {
            for (std::uint32_t amount : {0u, 1u, 837u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu}) {
                const qm::RechargeValues v =
                    qm::UnscrambleRecharge(kAddress, qm::ScrambleRecharge(kAddress, count, amount));
                QCOMPARE(int(v.count), count);
                QCOMPARE(v.amount, amount);
            }
        }
    }
};

// QTEST_APPLESS_MAIN creates main without a QApplication, so these tests run without an event
// loop.
QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
