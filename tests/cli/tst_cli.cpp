// quillmere-cli from the outside: frames, decoding as log lines and JSON events, and the
// errors of a bad command line.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "CliRun.h"

namespace {

using namespace qm::test;

// Runs the CLI at the build-time path QM_CLI_PATH through the shared helper. The result's code is
// -1 when the program did not start, crashed, or ran past the helper's timeouts, so a QCOMPARE on
// the code fails instead of the test hanging.
Result Run(const QStringList& args, const QByteArray& input = {}) {
    return qm::test::Run(QStringLiteral(QM_CLI_PATH), args, input);
}

// Builds a QString from UTF-8 bytes. It is used for the Chinese texts the CLI is expected to
// print.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Frames for commands run without --factory or --meter carry these eight address bytes. The "short
// address" and "empty address" rows show the bytes change once those options are given.
const QString kAddr = "10 12 23 34 45 10 67 78";
// Used both as an expected frame and as decoder input. Echo and reply differ only in the control
// byte (03 against 83) and the checksum (49 against C9).
const QString kReadAddressEcho = "FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16";
const QString kReadAddressReply = "FE FE FE 68 AA AA AA AA AA AA AA AA 83 03 81 0A 00 C9 16";
// Reply to read meter data: usage 1234567890, remaining -100, purchased 837, count 5,
// status 0x24.
const QString kMeterDataReply =
    "FE FE FE 68 10 12 23 34 45 10 67 78 81 11 90 1F 00 "
    "49 96 02 D2 FF FF FF 9C 00 00 03 45 05 24 13 16";
// Its data bytes "98 D8 9D 9D 9E" are the same ones the plain "recharge" row of frame_data sends
// with the default count and amount. This is why the "defaults match" row of decodeRecharge
// expects a verified recharge.
const QString kRechargeReply =
    "FE FE FE 68 10 12 23 34 45 10 67 78 84 08 A0 13 00 98 D8 9D 9D 9E 9C 16";

// In JSON mode, every decoded reply is followed by this idle timer event, right after the reply's
// stamped log line.
const QJsonObject kTimer = Timer("idle");

}  // namespace

class TestCli : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives the arguments after "frame" and the one hex line expected on stdout.
    void frame_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("frame");
        // A fixed time keeps the clock frame reproducible. In the "clock" row, 2024-03-05 09:07:30
        // shows up as "24 03 05 09 07 30", and the "clock 2100" row shows that only the year's
        // last two digits are kept (00).
        const QStringList at = {"--time", "2024-03-05 09:07:30"};
        QTest::newRow("read-address") << QStringList{"read-address"} << kReadAddressEcho;
        QTest::newRow("write-address")
            << QStringList{"write-address"}
            << "FE FE FE 68 AA AA AA AA AA AA AA AA 15 0A A0 18 00 12 23 34 45 10 67 78 2C 16";
        QTest::newRow("valve") << QStringList{"valve"}
                               << "FE FE FE 68 " + kAddr + " 04 04 A0 17 00 55 29 16";
        QTest::newRow("valve close") << QStringList{"valve", "--valve", "close"}
                                     << "FE FE FE 68 " + kAddr + " 04 04 A0 17 00 99 6D 16";
        QTest::newRow("recharge") << QStringList{"recharge"}
                                  << "FE FE FE 68 " + kAddr +
                                         " 04 08 A0 13 00 98 D8 9D 9D 9E 1C 16";
        QTest::newRow("recharge count 29")
            << QStringList{"recharge", "--count", "29"}
            << "FE FE FE 68 " + kAddr + " 04 08 A0 13 00 80 9D 9D 9E D8 04 16";
        // A count above 255 is clamped rather than rejected. Only a count longer than three digits
        // is an error, as "count too long" in frameErrors_data shows.
        QTest::newRow("recharge count 999 is 255")
            << QStringList{"recharge", "--count", "999", "--amount", "0"}
            << "FE FE FE 68 " + kAddr + " 04 08 A0 13 00 62 76 76 76 76 0E 16";
        // Checks both the separate-value form and the "--amount=" form with an empty value. Empty
        // count and amount texts encode the same as 0.
        QTest::newRow("recharge empty texts are 0")
            << QStringList{"recharge", "--count", "", "--amount="}
            << "FE FE FE 68 " + kAddr + " 04 08 A0 13 00 9D B3 B3 B3 B3 3D 16";
        QTest::newRow("clear") << QStringList{"clear"}
                               << "FE FE FE 68 " + kAddr + " 04 04 A0 21 00 A5 83 16";
        // The reading must have exactly nine digits: "reading short" (eight) and "reading empty"
        // in frameErrors_data are rejected. When --reading is left out, the data is four zero
        // bytes.
        QTest::newRow("base-reading")
            << QStringList{"base-reading", "--reading", "123456789"}
            << "FE FE FE 68 " + kAddr + " 16 07 A0 16 00 07 5B CD 15 2C 16";
        QTest::newRow("base-reading default")
            << QStringList{"base-reading"}
            << "FE FE FE 68 " + kAddr + " 16 07 A0 16 00 00 00 00 00 E8 16";
        QTest::newRow("read-data")
            << QStringList{"read-data"} << "FE FE FE 68 " + kAddr + " 01 03 90 1F 00 C8 16";
        QTest::newRow("clock") << (QStringList{"clock"} + at)
                               << "FE FE FE 68 " + kAddr +
                                      " 04 09 A0 FF 00 24 03 05 09 07 30 2D 16";
        QTest::newRow("clock 2100")
            << QStringList{"clock", "--time=2100-12-31 23:59:05"}
            << "FE FE FE 68 " + kAddr + " 04 09 A0 FF 00 00 12 31 23 59 05 85 16";
        QTest::newRow("debug") << QStringList{"debug"}
                               << "FE FE FE 68 " + kAddr + " EF 03 FF FF 00 05 16";
        // Short factory and meter texts are padded out to the full eight address bytes, giving "10
        // 02 00 00 00 01 00 00" for factory 1 and meter 2.
        QTest::newRow("short address")
            << QStringList{"read-data", "--factory", "1", "--meter", "2"}
            << "FE FE FE 68 10 02 00 00 00 01 00 00 01 03 90 1F 00 2E 16";
        // Options are accepted before the subcommand as well as after it. Empty texts give an
        // all-zero address after the leading 10 byte.
        QTest::newRow("empty address")
            << QStringList{"--factory", "", "read-data", "--meter", ""}
            << "FE FE FE 68 10 00 00 00 00 00 00 00 01 03 90 1F 00 2B 16";
    }
    // The frame must be the only output: exactly one line with its newline, and nothing on stderr.
    void frame() {
        QFETCH(QStringList, args);
        QFETCH(QString, frame);
        const Result r = Run(QStringList{"frame"} + args);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(QString::fromLatin1(r.out), frame + "\n");
    }

    // Without --time the clock frame uses the current date. The frame has 25 bytes: 4 of preamble,
    // 8 of address and 5 of header come before the date bytes.
    void clockDefaultsToNow() {
        const Result r = Run({"frame", "clock"});
        QCOMPARE(r.code, 0);
        const QStringList bytes = QString::fromLatin1(r.out).trimmed().split(' ');
        QCOMPARE(bytes.size(), 25);
        // Month and day as packed decimal, against today's (read twice around midnight).
        const QDate before = QDate::currentDate();
        // Indices 18 and 19 are the month and day. In the fixed "clock" row they are "03 05" for
        // March 5, so the two strings read as the MMdd text.
        const QString day = bytes.at(18) + bytes.at(19);
        // The date is read before and after the run, so a run that crosses midnight still matches
        // one of the two days.
        QVERIFY2(day == before.toString("MMdd") || day == QDate::currentDate().toString("MMdd"),
                 qPrintable(day));
    }

    // The "names" column is text that stderr must contain, usually the argument being rejected, so
    // each error is known to point at the right input.
    void frameErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("names");
        QTest::newRow("no command") << QStringList{} << "COMMAND";
        QTest::newRow("unknown command") << QStringList{"open-valve"} << "open-valve";
        // With two subcommands the error names the second one, the one that was not expected.
        QTest::newRow("two commands") << QStringList{"valve", "clear"} << "clear";
        QTest::newRow("unknown option") << QStringList{"valve", "--port", "x"} << "--port";
        QTest::newRow("missing value") << QStringList{"valve", "--factory"} << "--factory";
        // Seven factory digits are rejected. Together with the meter rows, this pins the longest
        // accepted lengths from the error side.
        QTest::newRow("factory too long")
            << QStringList{"read-data", "--factory", "1234567"} << "--factory";
        QTest::newRow("meter non-digit")
            << QStringList{"read-data", "--meter", "1234x"} << "--meter";
        QTest::newRow("meter too long")
            << QStringList{"read-data", "--meter", "123456789"} << "--meter";
        // 1000 is rejected by its length, while 999 is accepted and clamped (see frame_data).
        QTest::newRow("count too long") << QStringList{"recharge", "--count", "1000"} << "--count";
        QTest::newRow("count negative") << QStringList{"recharge", "--count", "-1"} << "--count";
        QTest::newRow("amount too long")
            << QStringList{"recharge", "--amount", "1234567890"} << "--amount";
        // A leading blank makes the amount invalid; the value is not trimmed.
        QTest::newRow("amount blank") << QStringList{"recharge", "--amount", " 1"} << "--amount";
        QTest::newRow("reading short")
            << QStringList{"base-reading", "--reading", "12345678"} << "--reading";
        QTest::newRow("reading empty")
            << QStringList{"base-reading", "--reading", ""} << "--reading";
        // Full-width digits are not accepted as digits, even though the count of nine is right.
        QTest::newRow("reading full-width")
            << QStringList{"base-reading", "--reading", U("１２３４５６７８９")} << "--reading";
        QTest::newRow("valve word") << QStringList{"valve", "--valve", "shut"} << "--valve";
        QTest::newRow("time shape")
            << QStringList{"clock", "--time", "2024-3-5 9:07:30"} << "--time";
        // 2023 is not a leap year, so February 29 fails even though the text has the right shape.
        QTest::newRow("time date")
            << QStringList{"clock", "--time", "2023-02-29 10:00:00"} << "--time";
        QTest::newRow("time hour")
            << QStringList{"clock", "--time", "2024-03-05 24:00:00"} << "--time";
        // --json is not among frame's options (see subcommandHelp_data), so it is rejected here.
        QTest::newRow("flag value") << QStringList{"valve", "--json"} << "--json";
    }
    // Bad arguments must end with exit code 2 and no partial frame on stdout.
    void frameErrors() {
        QFETCH(QStringList, args);
        QFETCH(QString, names);
        const Result r = Run(QStringList{"frame"} + args);
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(QString::fromUtf8(r.err).contains(names), r.err.constData());
    }

    // Checks the top level: no subcommand, an unknown subcommand (named on stderr), and --help.
    // --help succeeds and mentions the decode subcommand.
    void programErrors() {
        Result r = Run({});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QByteArray());
        QVERIFY(!r.err.isEmpty());
        r = Run({"transmit"});
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QByteArray());
        QVERIFY(r.err.contains("transmit"));
        r = Run({"--help"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("decode"));
    }

    // The frame option list is reused inside send's list, since send takes the frame fields plus
    // the port and output options.
    void subcommandHelp_data() {
        QTest::addColumn<QString>("subcommand");
        QTest::addColumn<QStringList>("options");
        const QStringList fields = {"--factory", "--meter", "--count", "--amount", "--reading",
                                    "--valve",   "--time",  "--help",  "--version"};
        QTest::newRow("frame") << "frame" << fields;
        QTest::newRow("decode") << "decode"
                                << QStringList{"--json", "--count", "--amount", "--help",
                                               "--version"};
        QTest::newRow("send") << "send"
                              << (fields + QStringList{"--port", "--baud", "--data-bits",
                                                       "--parity", "--stop-bits", "--timeout-ms",
                                                       "--json", "--keep-going", "--stdin"});
        QTest::newRow("produce") << "produce"
                                 << QStringList{"--port",       "--baud",        "--data-bits",
                                                "--parity",     "--stop-bits",   "--timeout-ms",
                                                "--factory",    "--first-meter", "--continue",
                                                "--count",      "--steps",       "--records",
                                                "--no-records", "--json",        "--help",
                                                "--version"};
        QTest::newRow("records") << "records"
                                 << QStringList{"--meter",  "--factory", "--command", "--since",
                                                "--until",  "--outcome", "--limit",   "--records",
                                                "--lang",   "--json",    "--csv",     "--help",
                                                "--version"};
    }
    // Each subcommand's --help lists every option it takes; --version names the program.
    void subcommandHelp() {
        QFETCH(QString, subcommand);
        QFETCH(QStringList, options);
        const Result r = Run({subcommand, "--help"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        // The help must open with the usage line for this subcommand. Each expected option must
        // then start a line after two spaces, optionally after a short form such as "-h, ". The \b
        // keeps a prefix of a longer word from counting as a match.
        const QString help = QString::fromUtf8(r.out);
        QVERIFY2(help.startsWith("Usage: quillmere-cli [options] " + subcommand + " "),
                 qPrintable(help));
        // Each option at the start of a line of the option list.
        for (const QString& option : options)
            QVERIFY2(QRegularExpression("^  (-\\w, )?" + option + "\\b",
                                        QRegularExpression::MultilineOption)
                         .match(help)
                         .hasMatch(),
                     qPrintable(option));
        // --version must give the same single line whether it follows the subcommand or stands
        // alone.
        for (const QStringList& args : {QStringList{subcommand, "--version"}, {"--version"}}) {
            const Result v = Run(args);
            QCOMPARE(v.code, 0);
            QVERIFY2(QRegularExpression("^quillmere-cli \\d+\\.\\d+\\.\\d+\n$")
                         .match(QString::fromLatin1(v.out))
                         .hasMatch(),
                     v.out.constData());
        }
    }

    // Every subcommand the program's help names answers --help and --version with exit 0.
    void everySubcommandHelps() {
        // Subcommand names are collected from the lines of the top-level help that start with "
        // quillmere-cli <name>".
        const Result usage = Run({"--help"});
        QCOMPARE(usage.code, 0);
        QStringList names;
        auto it =
            QRegularExpression("^  quillmere-cli ([a-z]+)\\b", QRegularExpression::MultilineOption)
                .globalMatch(QString::fromUtf8(usage.out));
        while (it.hasNext()) names << it.next().captured(1);
        // A subcommand may appear on several usage lines, so duplicates are dropped before each
        // name is run.
        names.removeDuplicates();
        // The lower bound makes the loop fail when the regex finds nothing, instead of passing
        // with no names at all.
        QVERIFY2(names.size() >= 6, qPrintable(names.join(' ')));
        for (const QString& name : names) {
            for (const char* option : {"--help", "--version"}) {
                const Result r = Run({name, option});
                QVERIFY2(r.code == 0 && !r.out.isEmpty(),
                         qPrintable(name + ' ' + option + ": " + r.err));
            }
        }
    }

    // Four ways of giving the same two frames must all decode alike. They cover one byte per
    // argument, one argument without blanks in lower case, and stdin either on one line or split
    // into lines with mixed case.
    void decodeLog_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        const QString both = kReadAddressEcho + " " + kReadAddressReply;
        QTest::newRow("arguments") << both.split(' ') << QByteArray();
        QTest::newRow("one argument without blanks")
            << QStringList{QString(both).remove(' ').toLower()} << QByteArray();
        QTest::newRow("stdin") << QStringList{} << both.toLatin1();
        QTest::newRow("stdin, lines and mixed case")
            << QStringList{}
            << (kReadAddressEcho.toLower().remove(' ') + "\n" + kReadAddressReply + "\n")
                   .toLatin1();
    }
    void decodeLog() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        const Result r = Run(QStringList{"decode"} + args, input);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        const QStringList lines = QString::fromUtf8(r.out).split('\n');
        QCOMPARE(lines.size(), 4);  // the reply line ends in CR LF: an empty line follows
        // The bracketed stamp varies from run to run, so it is checked once on the first line and
        // then stripped before the texts are compared.
        const QRegularExpression stamp(QStringLiteral("^\\[[^\\]]+\\] "));
        QVERIFY(stamp.match(lines[0]).hasMatch());
        // The hex text in a log line ends with a trailing space after the last byte.
        QCOMPARE(QString(lines[0]).remove(stamp), U("读取表号命令回显：") + kReadAddressEcho + " ");
        QCOMPARE(QString(lines[1]).remove(stamp),
                 U("读取表号回码信息：") + kReadAddressReply + " ");
        QCOMPARE(lines[2], QString());
        QCOMPARE(lines[3], QString());
    }

    void decodeLogDataLines() {
        const Result r = Run({"decode", kMeterDataReply});
        QCOMPARE(r.code, 0);
        const QStringList lines = QString::fromUtf8(r.out).split('\n');
        // Only the lines from the third on are compared: the five decoded values and then two
        // empty lines at the end. The status byte 0x24 shows as valve open, low voltage and a
        // magnetic fault.
        QCOMPARE(lines.mid(2),
                 (QStringList{U("累计用量：1234567890"), U("剩余用量：-100"), U("总购买量：837"),
                              U("购买次数：5"), U("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]"),
                              "", ""}));
    }

    void decodeJson() {
        // Two replies are passed as arguments. For read-address the reply event directly follows
        // the timer. For read-data, unstamped value log lines come between the timer and the
        // event.
        const Result r = Run({"decode", "--json", kReadAddressReply, kMeterDataReply});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        const QList<QJsonObject> expected = {
            Log(true, U("读取表号回码信息：") + kReadAddressReply + " \r\n"),
            kTimer,
            ReplyEvent("read-address", {{"factory", "AAAAAA"}, {"meter", "AAAAAAAA"}}),
            Log(true, U("读取数据回码信息：") + kMeterDataReply + " \r\n"),
            kTimer,
            Log(false, U("累计用量：1234567890")),
            Log(false, U("剩余用量：-100")),
            Log(false, U("总购买量：837")),
            Log(false, U("购买次数：5")),
            Log(false, U("仪表状态：[阀门:打开][电压:欠压][磁扰:异常]\r\n")),
            ReplyEvent("read-data", {{"usage", 1234567890},
                                     {"remaining", -100},
                                     {"purchased", 837},
                                     {"purchases", 5},
                                     {"valve", "open"},
                                     {"low_voltage", true},
                                     {"magnetic", true}}),
        };
        // QJsonObject comparison ignores key order, which is why the raw text is also checked
        // below for "event" and "command" leading the reply object.
        QCOMPARE(JsonLines(r.out), expected);
        // The reply event leads with its name, like every other event.
        QVERIFY(r.out.contains(R"({"event":"reply","command":"read-address","factory":"AAAAAA")"));
        // A CR LF travels as escapes, never raw inside a line.
        QVERIFY(r.out.contains(" \\r\\n\"}"));
        // A raw CR must not appear anywhere in the output, so each event stays on one line and
        // JsonLines can split on '\n'.
        QVERIFY(!r.out.contains('\r'));
    }

    // The "tail" column holds the events between the reply's log and timer and its recharge reply
    // event. "verified" tells whether the meter's count and amount matched the ones the CLI was
    // given.
    void decodeRecharge_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<QJsonObject>>("tail");
        QTest::addColumn<bool>("verified");
        const QJsonObject count = Log(false, U("表内充值次数：5"));
        const QJsonObject amount = Log(false, U("表内末次成功购买量：837\r\n"));
        // The CLI defaults equal the meter's 5 and 837, so a "充值成功" line comes first and verified
        // is true. With amount 838 only the two value lines remain.
        QTest::newRow("defaults match")
            << QStringList{} << QList<QJsonObject>{Log(false, U("充值成功")), count, amount}
            << true;
        QTest::newRow("other amount")
            << QStringList{"--amount", "838"} << QList<QJsonObject>{count, amount} << false;
        // When a given count or amount is not a number, an error event replaces the value lines.
        // The reply event still carries the meter's 5 and 837, with verified false.
        QTest::newRow("count not a number")
            << QStringList{"--count", ""}
            << QList<QJsonObject>{{{"event", "error"}, {"text", "'' is not a valid integer value"}}}
            << false;
        // A quote, a backslash, a control character, a tab and a CJK character must all survive
        // JSON escaping. If one did not, JsonLines would fail to parse the error event.
        const QString odd = U("a\"\\\x01\t五");
        QTest::newRow("escaped text")
            << QStringList{"--count", "5", "--amount", odd}
            << QList<QJsonObject>{{{"event", "error"},
                                   {"text", "'" + odd + "' is not a valid integer value"}}}
            << false;
    }
    void decodeRecharge() {
        QFETCH(QStringList, options);
        QFETCH(QList<QJsonObject>, tail);
        QFETCH(bool, verified);
        // A valve reply follows in the same input: it is decoded whatever happened before.
        const QString valve = "FE FE FE 68 10 12 23 34 45 10 67 78 84 04 A0 17 00 55 A9 16";
        const Result r =
            Run(QStringList{"decode", "--json"} + options + QStringList{kRechargeReply, valve});
        QCOMPARE(r.code, 0);
        const QList<QJsonObject> events = JsonLines(r.out);
        // The expected total is the recharge reply's log and timer (2), the tail, the recharge
        // reply event (1), and the valve reply's log, timer and event (3).
        QCOMPARE(events.size(), 2 + tail.size() + 1 + 3);
        QCOMPARE(events.mid(2, tail.size()), tail);
        QCOMPARE(events.at(2 + tail.size()),
                 ReplyEvent("recharge", {{"count", 5}, {"amount", 837}, {"verified", verified}}));
        QCOMPARE(events.last(), ReplyEvent("valve"));
    }

    void decodeConversionErrorInLogMode() {
        // In log mode the conversion error goes to stderr and the exit code stays 0. The reply
        // line is still printed, but the meter's count and amount lines are left out.
        const Result r = Run({"decode", "--count", "x", kRechargeReply});
        QCOMPARE(r.code, 0);
        QVERIFY(r.err.contains("'x' is not a valid integer value"));
        QVERIFY(r.out.contains(U("写入充值回码信息：").toUtf8()));
        QVERIFY(!r.out.contains(U("表内充值次数").toUtf8()));
    }

    void decodeNothing() {
        // Empty stdin decodes to nothing and exits 0.
        Result r = Run({"decode"}, QByteArray());
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray());
        // The bytes 16 and FE do not make up a complete frame, so not even a timer event is
        // written.
        r = Run({"decode", "--json", "16", "FE"});  // no frame completes
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray());
    }

    // Input longer than one 4097-byte read: frames cut at a read's end are assembled whole.
    void decodeLongInput() {
        QString input;
        int frames = 0;
        // At three characters per byte this reaches three reads' worth (36873 characters). Each
        // pass adds 156 characters (57 for the echo, 99 for the data reply), so 237 passes and 474
        // frames are built.
        while (input.size() < 3 * 4097 * 3) {  // "XX " per byte
            input += kReadAddressEcho + ' ' + kMeterDataReply + ' ';
            frames += 2;
        }
        const Result r = Run({"decode"}, input.toUtf8());
        QCOMPARE(r.code, 0);
        const QString out = QString::fromUtf8(r.out);
        // Each kind of frame must be decoded exactly frames/2 times, so none is lost or doubled
        // where a read ends.
        QCOMPARE(int(out.count(U("读取表号命令回显："))), frames / 2);
        QCOMPARE(int(out.count(U("读取数据回码信息："))), frames / 2);
        QCOMPARE(int(out.count(U("累计用量：1234567890"))), frames / 2);
        // No "未知信息" text means no frame was cut apart into pieces the decoder could not recognize.
        QVERIFY(!out.contains(U("未知信息")));
    }

    // A frame shorter than SER is decoded by its control code, its missing values named.
    void decodeShortFrame() {
        // This 18-byte write-address reply gives three events: the log, the timer, and a
        // write-address reply event with no values.
        Result r = Run({"decode", "--json", "FEFEFE68AAAAAAAAAAAAAAAA9502A0180716"});
        QCOMPARE(r.code, 0);
        QList<QJsonObject> events = JsonLines(r.out);
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0].value("text").toString(),
                 U("写入表号回码信息：FE FE FE 68 AA AA AA AA AA AA AA AA 95 02 A0 18 07 16 \r\n"));
        QCOMPARE(events[2], ReplyEvent("write-address"));
        // The debug reply lacks the runtime. The third event is a log naming what is missing, and
        // the reply event comes last, with no values.
        r = Run({"decode", "--json", "FEFEFE681012233445106778FF01FF1416"});
        QCOMPARE(r.code, 0);
        events = JsonLines(r.out);
        QCOMPARE(events.last(), ReplyEvent("debug"));  // no values: none is in the frame
        QVERIFY(events[2].value("text").toString().startsWith(U("回码数据不完整：缺少运行时间")));
    }

    // Each row is one bad input: a non-hex token, an odd digit count (named in quotes), a 0x
    // prefix, a bad token on stdin after a valid frame, an unknown option, and an option without
    // its value.
    void decodeErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("names");
        QTest::newRow("not hex") << QStringList{kReadAddressEcho, "GG"} << QByteArray() << "GG";
        QTest::newRow("odd digits") << QStringList{"FE", "F"} << QByteArray() << "'F'";
        QTest::newRow("prefix") << QStringList{"0x68"} << QByteArray() << "0x68";
        QTest::newRow("stdin") << QStringList{} << (kReadAddressEcho + " 6Z\n").toLatin1() << "6Z";
        QTest::newRow("unknown option") << QStringList{"--jason"} << QByteArray() << "--jason";
        QTest::newRow("count without value") << QStringList{"--count"} << QByteArray() << "--count";
    }
    void decodeErrors() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QString, names);
        const Result r = Run(QStringList{"decode"} + args, input);
        // Bad decode input exits with 2, the same code as bad frame arguments.
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QByteArray());  // nothing decoded when the input is bad
        QVERIFY2(QString::fromUtf8(r.err).contains(names), r.err.constData());
    }
};

// No GUI is needed, since every test only starts the CLI as a separate process and reads its
// output.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
