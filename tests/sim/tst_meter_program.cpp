// The quillmere-meter program driven from outside: over its pseudo-terminal with a real
// QSerialPort, its options, its link and its shutdown.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "MeterProcess.h"
#include "protocol/Assembler.h"

namespace {

const QString kProgram = QStringLiteral(QM_METER_PROGRAM);

QByteArray FromHex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Address 000001 00000002.
const QByteArray kReadData = FromHex("FE FE FE 68 10 02 00 00 00 01 00 00 01 03 90 1F 00 2E 16");
const QByteArray kDataReply = FromHex(
    "FE FE FE 68 10 02 00 00 00 01 00 00 81 11 90 1F 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 BC 16");
const QByteArray kReadAddress = FromHex("FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16");
const QByteArray kAddressReply =
    FromHex("FE FE FE 68 10 02 00 00 00 01 00 00 83 03 81 0A 00 8C 16");

// Frames in a byte stream as the tool's receiver recognises them (noise between them skipped).
QList<QByteArray> Frames(const QByteArray& stream) {
    auto assembler = std::make_unique<qm::Assembler>();
    QList<QByteArray> frames;
    const auto* p = reinterpret_cast<const std::uint8_t*>(stream.constData());
    const auto* end = p + stream.size();
    while (assembler->Feed(p, end)) {
        const std::span<const std::uint8_t> frame = assembler->Frame();
        frames << QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
    }
    return frames;
}

// A running meter and the device path it printed.
using Meter = qm::test::MeterProcess;

struct Port {
    QSerialPort port;
    QByteArray received;

    bool Open(const QString& path) {
        port.setPortName(path);
        QObject::connect(&port, &QSerialPort::readyRead, &port,
                         [this] { received += port.readAll(); });
        return port.open(QIODevice::ReadWrite);
    }
};

}  // namespace

class TestMeterProgram : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void servesOverItsPty();
    void lineFaults();
    void noEcho();
    void sigintEnds();
    void badArguments_data();
    void badArguments();
    void setupFailures();
    void signalsEndCleanly_data();
    void signalsEndCleanly();
    void silentOn();
    void numbersByValue_data();
    void numbersByValue();
    void helpAndVersion();
};

void TestMeterProgram::initTestCase() {
    // A signal ignored when the meter starts stays ignored (nohup, background jobs); the
    // test itself may have been started with them ignored, and children inherit that.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

// Echo and reply through the real pty; a stale link is replaced; SIGTERM ends it cleanly and
// removes the link.
void TestMeterProgram::servesOverItsPty() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("meter");
    QVERIFY(QFile::link(dir.filePath("gone"), link));  // left behind by an earlier run

    Meter meter(kProgram, QStringList{"--link", link, "--factory", "1", "--meter", "2"});
    QVERIFY(!meter.device().isEmpty());
    QVERIFY(meter.device().startsWith("/dev/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), meter.device());

    Port port;
    QVERIFY2(port.Open(link), qPrintable(port.port.errorString()));
    port.port.write(kReadData);
    QTRY_VERIFY_WITH_TIMEOUT(port.received.size() >= kReadData.size() + kDataReply.size(), 10000);
    QCOMPARE(port.received.toHex(' '), (kReadData + kDataReply).toHex(' '));

    // The port can be closed and opened again: the meter keeps serving.
    port.port.close();
    port.received.clear();
    QVERIFY(port.port.open(QIODevice::ReadWrite));
    port.port.write(kReadAddress);
    QTRY_VERIFY_WITH_TIMEOUT(port.received.size() >= kReadAddress.size() + kAddressReply.size(),
                             10000);
    QCOMPARE(port.received.toHex(' '), (kReadAddress + kAddressReply).toHex(' '));

    meter.process().terminate();
    QVERIFY(meter.process().waitForFinished(10000));
    QCOMPARE(meter.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(meter.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    const QByteArray log = meter.process().readAllStandardError();
    QVERIFY2(log.contains("81 11 90 1F"), log.constData());  // the reply is in its log
}

// Split, delayed replies with noise between frames still carry the echo and the reply intact.
void TestMeterProgram::lineFaults() {
    Meter meter(kProgram, QStringList({"--factory", "1", "--meter", "2", "--split", "--noise", "1",
                                       "--delay", "200"}));
    QVERIFY(!meter.device().isEmpty());
    Port port;
    QVERIFY(port.Open(meter.device()));
    QElapsedTimer sent;
    sent.start();
    port.port.write(kReadData);
    QTRY_VERIFY_WITH_TIMEOUT(Frames(port.received).size() >= 2, 10000);
    QVERIFY(sent.elapsed() >= 200);
    QCOMPARE(Frames(port.received), (QList<QByteArray>{kReadData, kDataReply}));
    // Stray bytes came along, and none of them is a 0x68 (echo and reply hold one each).
    QVERIFY(port.received.size() > kReadData.size() + kDataReply.size());
    QCOMPARE(port.received.count('\x68'), 2);
}

void TestMeterProgram::noEcho() {
    Meter meter(kProgram, QStringList{"--no-echo", "--factory", "1", "--meter", "2"});
    QVERIFY(!meter.device().isEmpty());
    Port port;
    QVERIFY(port.Open(meter.device()));
    port.port.write(kReadData);
    QTRY_VERIFY_WITH_TIMEOUT(port.received.size() >= kDataReply.size(), 10000);
    QCOMPARE(port.received.toHex(' '), kDataReply.toHex(' '));
}

void TestMeterProgram::sigintEnds() {
    Meter meter(kProgram, QStringList{});
    QVERIFY(!meter.device().isEmpty());
    QCOMPARE(::kill(pid_t(meter.process().processId()), SIGINT), 0);
    QVERIFY(meter.process().waitForFinished(10000));
    QCOMPARE(meter.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(meter.process().exitCode(), 0);
}

void TestMeterProgram::badArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown option") << QStringList{"--parity", "E"};
    QTest::newRow("stray argument") << QStringList{"meter"};
    QTest::newRow("missing value") << QStringList{"--factory"};
    QTest::newRow("factory too long") << QStringList{"--factory", "1234567"};
    QTest::newRow("factory not digits") << QStringList{"--factory", "12a"};
    QTest::newRow("factory empty") << QStringList{"--factory="};
    QTest::newRow("meter too long") << QStringList{"--meter", "123456789"};
    QTest::newRow("flow negative") << QStringList{"--flow", "-1"};
    QTest::newRow("flow not an integer") << QStringList{"--flow", "2.5"};
    QTest::newRow("flow too large") << QStringList{"--flow", "4294967296"};
    QTest::newRow("noise above 1") << QStringList{"--noise", "1.5"};
    QTest::newRow("noise not a number") << QStringList{"--noise", "nan"};
    QTest::newRow("delay negative") << QStringList{"--delay", "-3"};
    QTest::newRow("flag with a value") << QStringList{"--split=yes"};
    QTest::newRow("delay with a sign") << QStringList{"--delay", "+5"};
    QTest::newRow("delay with a blank") << QStringList{"--delay", " 5"};
    QTest::newRow("delay above an hour") << QStringList{"--delay", "3600001"};
    QTest::newRow("noise with an exponent") << QStringList{"--noise", "1e0"};
    QTest::newRow("noise with a sign") << QStringList{"--noise", "+0.5"};
    QTest::newRow("silent on an unknown command") << QStringList{"--silent-on", "read"};
    QTest::newRow("ambiguous abbreviation") << QStringList{"--m", "1"};
    QTest::newRow("baud zero") << QStringList{"--baud", "0"};
    QTest::newRow("baud too high") << QStringList{"--baud", "4000001"};
    QTest::newRow("baud not a number") << QStringList{"--baud", "fast"};
}

void TestMeterProgram::badArguments() {
    QFETCH(QStringList, args);
    QProcess p;
    p.start(kProgram, args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(p.readAllStandardError().startsWith("quillmere-meter: "));
}

// A link that cannot be made ends the program with code 1 before anything is served; a file
// in the link's place is left as it was.
void TestMeterProgram::setupFailures() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        QProcess p;
        p.start(kProgram, {"--link", dir.filePath("missing/meter")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY(!p.readAllStandardError().isEmpty());
    }
    const QString file = dir.filePath("file");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    QProcess p;
    p.start(kProgram, {"--link", file});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
}

void TestMeterProgram::signalsEndCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
}

// Each of the three ends it with code 0, after it has removed its link; a port open on its
// device at the time makes no difference.
void TestMeterProgram::signalsEndCleanly() {
    QFETCH(int, signal);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("meter");
    Meter meter(kProgram, QStringList{"--link", link});
    QVERIFY(!meter.device().isEmpty());
    QVERIFY(QFileInfo(link).isSymLink());
    Port port;
    QVERIFY(port.Open(link));

    QCOMPARE(::kill(pid_t(meter.process().processId()), signal), 0);
    QVERIFY(meter.process().waitForFinished(10000));
    QCOMPARE(meter.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(meter.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    const QByteArray log = meter.process().readAllStandardError();
    QVERIFY2(log.contains("stopping on " + name.toLatin1()), log.constData());
}

// --silent-on: the command is echoed and acted on, its reply never comes; other commands are
// answered as before.
void TestMeterProgram::silentOn() {
    Meter meter(kProgram,
                QStringList{"--factory", "1", "--meter", "2", "--silent-on", "read-data"});
    QVERIFY(!meter.device().isEmpty());
    Port port;
    QVERIFY(port.Open(meter.device()));
    port.port.write(kReadData);
    QTRY_COMPARE_WITH_TIMEOUT(port.received.size(), kReadData.size(), 10000);
    QTest::qWait(300);
    QCOMPARE(port.received.toHex(' '), kReadData.toHex(' '));  // the echo alone

    port.received.clear();
    port.port.write(kReadAddress);
    QTRY_VERIFY_WITH_TIMEOUT(port.received.size() >= kReadAddress.size() + kAddressReply.size(),
                             10000);
    QCOMPARE(port.received.toHex(' '), (kReadAddress + kAddressReply).toHex(' '));
}

void TestMeterProgram::numbersByValue_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("described");  // in the first line of its log
    QTest::newRow("delay, leading zeros")
        << QStringList{"--delay", "0005"} << QByteArray("delay 5 ms");
    QTest::newRow("flow, more than 20 digits")
        << QStringList{"--flow=0000000000000000000000042"} << QByteArray("flow 42,");
    QTest::newRow("noise without a leading 0")
        << QStringList{"--noise", ".5"} << QByteArray("noise 0.5");
}

// Numbers are decimal digits read by their value.
void TestMeterProgram::numbersByValue() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, described);
    Meter meter(kProgram, QStringList(args));
    QVERIFY(!meter.device().isEmpty());
    meter.process().setReadChannel(QProcess::StandardError);
    QTRY_VERIFY_WITH_TIMEOUT(meter.process().canReadLine(), 10000);
    const QByteArray first = meter.process().readLine();
    QVERIFY2(first.contains(described), first.constData());
}

void TestMeterProgram::helpAndVersion() {
    QProcess help;
    help.start(kProgram, {"--help"});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    const QByteArray text = help.readAllStandardOutput();
    for (const char* option :
         {"--link", "--factory", "--meter", "--flow", "--no-echo", "--split", "--noise", "--delay",
          "--low-voltage", "--magnetic", "--silent-on", "--help", "--version"})
        QVERIFY2(text.contains(option), option);

    QProcess version;
    version.start(kProgram, {"--version"});
    QVERIFY(version.waitForFinished(10000));
    QCOMPARE(version.exitCode(), 0);
    QVERIFY(QRegularExpression("^quillmere-meter \\d+\\.\\d+\\.\\d+\n$")
                .match(QString::fromLatin1(version.readAllStandardOutput()))
                .hasMatch());
}

QTEST_GUILESS_MAIN(TestMeterProgram)
#include "tst_meter_program.moc"
