// quillmere-cli against meters behind a real serial-device server: ser2net, started by the
// test, bridges a raw tcp port and a Telnet COM port control (RFC 2217) port on loopback to
// the virtual meter's pseudo-terminal. The nine commands over both; the rate asked for over
// RFC 2217 reaching the line (the meter answers only on its rate); a 0xFF crossing both ways;
// the server ended while a reply is awaited; nothing listening; malformed addresses; IPv6.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "CliRun.h"
#include "Ser2net.h"

using namespace qm::test;

namespace {

const QString kCli = QStringLiteral(QM_CLI_PATH);

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString AddressOf(const Ser2net& server, const QString& scheme) {
    return scheme == u"tcp" ? server.tcpAddress() : server.rfc2217Address();
}

// The output rate of the pseudo-terminal, read as the meter reads it.
speed_t LineRate(const QString& device) {
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return speed_t(-1);
    termios tio{};
    const bool ok = ::tcgetattr(fd, &tio) == 0;
    ::close(fd);
    return ok ? ::cfgetospeed(&tio) : speed_t(-1);
}

// ser2net lets the device go a moment after the connection that held it ends, and turns a
// new connection away meanwhile: a run right after another is tried again until it is let in.
Result RunWhenLetIn(const QStringList& args) {
    Result r;
    for (int i = 0; i < 50; ++i) {
        r = Run(kCli, args);
        if (r.code != 1 || !r.err.contains("the server closed the connection")) break;
        QTest::qWait(100);
    }
    return r;
}

quint16 UnusedPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}  // namespace

class TestNetCli : public QObject {
    Q_OBJECT

  private slots:
    void allCommands_data();
    void allCommands();
    void rateReachesTheLine();
    void byte0xFFBothWays_data();
    void byte0xFFBothWays();
    void serverEndedMidReply_data();
    void serverEndedMidReply();
    void nothingListening_data();
    void nothingListening();
    void badAddresses_data();
    void badAddresses();
    void ipv6Literal();
};

void TestNetCli::allCommands_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rfc2217") << "rfc2217";
}

// The nine commands in one run, each answered; the records keep the address as the port.
void TestNetCli::allCommands() {
    QFETCH(QString, scheme);
    Meter meter;
    QVERIFY(!meter.device().isEmpty());
    Ser2net server(meter.device());
    QVERIFY2(server.ready(), server.output().constData());
    QTemporaryDir dir;
    const QString records = dir.filePath(QStringLiteral("records.sqlite3"));
    const QString address = AddressOf(server, scheme);

    const Result r = Run(
        kCli, {"send",         "read-address", "write-address", "valve",     "recharge", "clear",
               "base-reading", "read-data",    "clock",         "debug",     "--port",   address,
               "--factory",    "123456",       "--meter",       "87654321",  "--count",  "1",
               "--amount",     "500",          "--reading",     "000012345", "--valve",  "close",
               "--records",    records});
    QVERIFY2(r.code == 0, r.err.constData());
    const QString out = QString::fromUtf8(r.out);
    QCOMPARE(out.count(U("回码信息：")), 9);
    QCOMPARE(out.count(U("命令回显：")), 9);
    QVERIFY(out.contains(U("充值成功")));
    QVERIFY(out.contains(U("累计用量：12345")));
    QVERIFY(out.contains(U("[阀门:关闭]")));

    const Result rows = Run(kCli, {"records", "--records", records, "--json"});
    QCOMPARE(rows.code, 0);
    const QList<QJsonObject> lines = JsonLines(rows.out);
    QCOMPARE(lines.size(), 9);
    for (const QJsonObject& row : lines) QCOMPARE(row.value("port").toString(), address);
}

// The rate asked for over RFC 2217 reaches the line: a meter listening at 4800 answers and
// the pseudo-terminal reads 4800 while the port is open; left at 2400 it hears noise.
void TestNetCli::rateReachesTheLine() {
    Meter meter({"--baud", "4800"});
    QVERIFY(!meter.device().isEmpty());
    Ser2net server(meter.device());
    QVERIFY2(server.ready(), server.output().constData());

    QProcess cli;
    cli.start(kCli, {"send", "--stdin", "--baud", "4800", "--port", server.rfc2217Address()});
    QVERIFY(cli.waitForStarted(30000));
    cli.write("read-address\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += cli.readAllStandardOutput()).contains(U("读取表号回码信息").toUtf8()), 30000);
    QCOMPARE(LineRate(meter.device()), speed_t(B4800));
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);

    for (const QString& address : {server.rfc2217Address(), server.tcpAddress()}) {
        const Result r =
            RunWhenLetIn({"send", "read-address", "--timeout-ms", "1500", "--port", address});
        QVERIFY2(r.code == 3, r.err.constData());
        QVERIFY(QString::fromUtf8(r.out).contains(U("命令超时请检查线路！")));
    }
    QVERIFY(meter.waitForLog("line at 2400 baud, the meter listens at 4800: heard noise", 2));
}

void TestNetCli::byte0xFFBothWays_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("tcp") << "tcp";
}

// A base reading of 0xFFFFFF: three 0xFF go out (the line gets each once), come back in the
// echo, and again in the meter-data reply.
void TestNetCli::byte0xFFBothWays() {
    QFETCH(QString, scheme);
    Meter meter;
    Ser2net server(meter.device());
    QVERIFY2(server.ready(), server.output().constData());
    const Result r = Run(kCli, {"send", "base-reading", "read-data", "--reading", "016777215",
                                "--port", AddressOf(server, scheme)});
    QVERIFY2(r.code == 0, r.err.constData());
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n');
    QString sent;
    QString echo;
    for (const QString& line : lines) {
        if (line.contains(U("发送写表底数命令："))) sent = line.section(U("命令："), 1);
        if (line.contains(U("写表底数命令回显："))) echo = line.section(U("回显："), 1);
    }
    QVERIFY2(sent.contains(U("00 FF FF FF ")), qPrintable(sent));
    QCOMPARE(echo, sent);
    QVERIFY(meter.waitForLog(("in  " + sent.trimmed()).toUtf8()));
    QVERIFY(QString::fromUtf8(r.out).contains(U("累计用量：16777215")));
}

void TestNetCli::serverEndedMidReply_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("tcp") << "tcp";
}

// ser2net ends while a reply is awaited: the port is lost, the run ends at once.
void TestNetCli::serverEndedMidReply() {
    QFETCH(QString, scheme);
    Meter meter({"--delay", "3000"});
    Ser2net server(meter.device());
    QVERIFY2(server.ready(), server.output().constData());
    const QString address = AddressOf(server, scheme);
    QProcess cli;
    cli.start(kCli, {"send", "read-data", "--timeout-ms", "60000", "--port", address});
    QVERIFY(cli.waitForStarted(30000));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains(U("命令回显").toUtf8()),
                             30000);
    server.KillNow();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cli.waitForFinished(30000));
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 1);  // a lost port, as on a local line
    out += cli.readAllStandardOutput();
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("port lost: ") + address +
                          QStringLiteral(": the server closed the connection")),
             qPrintable(err));
    QVERIFY(!QString::fromUtf8(out).contains(U("命令超时")));
}

void TestNetCli::nothingListening_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    const quint16 port = UnusedPort();
    QTest::newRow("tcp") << QStringLiteral("tcp://127.0.0.1:%1").arg(port) << "refused";
    QTest::newRow("rfc2217") << QStringLiteral("rfc2217://127.0.0.1:%1").arg(port) << "refused";
    // TEST-NET-1 (RFC 5737): never routed; refused by the network or not answering.
    QTest::newRow("unreachable") << QStringLiteral("rfc2217://192.0.2.1:4001") << "";
}

// Nothing listening, or a host that never answers: exit 1 within the connect period, the
// address and the reason in the message, nothing on stdout.
void TestNetCli::nothingListening() {
    QFETCH(QString, address);
    QFETCH(QString, reason);
    QElapsedTimer clock;
    clock.start();
    const Result r = Run(kCli, {"send", "read-address", "--port", address});
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(r.code, 1);
    // The open gives up after 5 s; the rest is the program starting under load.
    QVERIFY2(elapsed < 9000, qPrintable(QString::number(elapsed)));
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.startsWith(U("quillmere-cli: 串口打开失败! ") + address + QStringLiteral(": ")),
             qPrintable(err));
    QVERIFY2(err.contains(reason, Qt::CaseInsensitive), qPrintable(err));
    QCOMPARE(r.out, QByteArray());
}

void TestNetCli::badAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    QTest::newRow("no port") << "tcp://127.0.0.1"
                             << "a port from 1 to 65535";
    QTest::newRow("port too large") << "rfc2217://127.0.0.1:70000"
                                    << "";
    QTest::newRow("no host") << "rfc2217://:4001"
                             << "";
    QTest::newRow("IPv6 without brackets") << "tcp://::1:4001"
                                           << "";
    QTest::newRow("a path") << "tcp://127.0.0.1:4001/ttyS0"
                            << "only HOST:PORT";
    QTest::newRow("user") << "rfc2217://op@127.0.0.1:4001"
                          << "only HOST:PORT";
}

// A malformed address is bad input: exit 2 before anything is opened.
void TestNetCli::badAddresses() {
    QFETCH(QString, address);
    QFETCH(QString, why);
    const Result r = Run(kCli, {"send", "read-address", "--port", address});
    QCOMPARE(r.code, 2);
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(
        err.startsWith(QStringLiteral("quillmere-cli: --port: ") + address + QStringLiteral(": ")),
        qPrintable(err));
    QVERIFY2(err.contains(why), qPrintable(err));
    QCOMPARE(r.out, QByteArray());
}

// An IPv6 literal in brackets.
void TestNetCli::ipv6Literal() {
    Meter meter;
    Ser2net server(meter.device(), QStringLiteral("::1"));
    if (!server.ready()) QSKIP("no IPv6 loopback here");
    for (const QString& address : {server.rfc2217Address(), server.tcpAddress()}) {
        QVERIFY(address.contains(u"[::1]:"));
        const Result r = RunWhenLetIn({"send", "read-address", "--port", address});
        QVERIFY2(r.code == 0, r.err.constData());
    }
}

QTEST_GUILESS_MAIN(TestNetCli)
#include "tst_net_cli.moc"
