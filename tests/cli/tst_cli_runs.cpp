// quillmere-cli send as scripts use it: several commands over one open port, commands from
// standard input, and a run that a signal or a closed stdout ends, which must leave the port
// as it found it (settings restored, lock file gone, free for the next program, also for an
// ordinary user).
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "CliRun.h"
#include "RandomAddress.h"

namespace {

using namespace qm::test;

const QString kCli = QStringLiteral(QM_CLI_PATH);
constexpr uid_t kNobody = 65534;

// The meter's address, drawn for each test; the commands are sent to it.
MeterAddressText gAddress;

// A virtual meter at this test's address.
class AddressedMeter : public Meter {
  public:
    explicit AddressedMeter(const QStringList& args = {}) : Meter(gAddress.args() + args) {}
};

// The program's arguments, addressed to this test's meter.
QStringList Addressed(const QStringList& args) {
    return args + gAddress.args();
}

Result Run(const QStringList& args, const QByteArray& input = {}) {
    return qm::test::Run(kCli, Addressed(args), input);
}

QString U(const char* s) {
    return QString::fromUtf8(s);
}

QList<QJsonObject> Events(const QByteArray& out, const char* event) {
    QList<QJsonObject> found;
    for (const QJsonObject& e : JsonLines(out))
        if (e.value("event") == event) found << e;
    return found;
}

QStringList Commands(const QList<QJsonObject>& events) {
    QStringList names;
    for (const QJsonObject& e : events) names << e.value("command").toString();
    return names;
}

// The sent-frame log lines: one per command that went out.
int SentCount(const QByteArray& out) {
    int n = 0;
    for (const QJsonObject& e : JsonLines(out))
        if (e.value("text").toString().startsWith(U("发送"))) ++n;
    return n;
}

// Qt's lock file for a device: /run/lock/LCK..pts_3 for /dev/pts/3.
QString LockFile(const QString& device) {
    return "/run/lock/LCK.." + device.mid(QStringLiteral("/dev/").size()).replace(u'/', u'_');
}

// A device's line settings, as the next program to open it finds them.
struct Termios {
    termios tio{};
    bool operator==(const Termios& o) const {
        return tio.c_iflag == o.tio.c_iflag && tio.c_oflag == o.tio.c_oflag &&
               tio.c_cflag == o.tio.c_cflag && tio.c_lflag == o.tio.c_lflag &&
               cfgetispeed(&tio) == cfgetispeed(&o.tio) &&
               cfgetospeed(&tio) == cfgetospeed(&o.tio) &&
               std::memcmp(tio.c_cc, o.tio.c_cc, sizeof tio.c_cc) == 0;
    }
};

Termios SettingsOf(int fd) {
    Termios t;
    tcgetattr(fd, &t.tio);
    return t;
}

// The program as `user` runs it: root as it is, nobody through setpriv.
void StartAs(QProcess& p, uid_t user, const QStringList& args) {
    if (user == 0) return p.start(kCli, Addressed(args));
    const QString id = QString::number(user);
    p.start(
        QStringLiteral("setpriv"),
        QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", kCli} + Addressed(args));
}

Result RunAs(uid_t user, const QStringList& args) {
    QProcess p;
    StartAs(p, user, args);
    if (!p.waitForFinished(60000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

}  // namespace

class TestCliRuns : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void severalCommands_data();
    void severalCommands();
    void timeoutInTheMiddle_data();
    void timeoutInTheMiddle();
    void stdinLines();
    void stdinEachResultBeforeTheNextLine();
    void interrupted_data();
    void interrupted();
    void interruptedBetweenLines_data();
    void interruptedBetweenLines();
    void closedOutput();
    void signalAtAnyMoment_data();
    void signalAtAnyMoment();

  private:
    QRandomGenerator random_{TestSeed()};
};

void TestCliRuns::initTestCase() {
    // Children inherit an ignored signal, and the program keeps it ignored (as nohup and
    // background jobs expect): the test itself may have been started that way.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

void TestCliRuns::init() {
    gAddress = DrawAddress(random_);
}

void TestCliRuns::cleanup() {
    ReportSeedOnFailure();
}

void TestCliRuns::severalCommands_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("json") << true;
    QTest::newRow("log") << false;
}

// Three commands in one run: each is sent after the one before has its reply, and each gets
// one reply.
void TestCliRuns::severalCommands() {
    QFETCH(bool, json);
    AddressedMeter meter;
    QVERIFY(!meter.device().isEmpty());
    QStringList args = {"send", "read-address", "read-data", "clock", "--port", meter.device()};
    if (json) args << "--json";
    const Result r = Run(args);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    if (!json) {
        const QString out = QString::fromUtf8(r.out);
        QCOMPARE(out.count(U("回码信息：")), 3);
        QCOMPARE(out.count(U("表号：") + gAddress.factory + u' ' + gAddress.meter), 1);
        QVERIFY(out.indexOf(U("读取表号回码信息")) < out.indexOf(U("发送读取数据命令")));
        QVERIFY(out.indexOf(U("读取数据回码信息")) < out.indexOf(U("发送校准时钟命令")));
        return;
    }
    const QList<QJsonObject> events = JsonLines(r.out);
    QStringList order;  // "sent" and "reply" events in the order they came
    for (const QJsonObject& e : events) {
        if (e.value("text").toString().startsWith(U("发送"))) order << "sent";
        if (e.value("event") == "reply") order << e.value("command").toString();
    }
    QCOMPARE(order, (QStringList{"sent", "read-address", "sent", "read-data", "sent", "clock"}));
    QCOMPARE(Events(r.out, "timer").size(), 6);  // armed and idle once per command
}

void TestCliRuns::timeoutInTheMiddle_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("keepGoing");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("sent");
    const QStringList threeCommands = {"read-address", "read-data", "clock"};
    QTest::newRow("stops at the timeout")
        << threeCommands << false << 3 << QStringList{"read-address"} << 2;
    QTest::newRow("--keep-going runs the rest")
        << threeCommands << true << 3 << QStringList{"read-address", "clock"} << 3;
    QTest::newRow("first command times out, --keep-going")
        << QStringList{"read-data", "read-address"} << true << 3 << QStringList{"read-address"}
        << 2;
    QTest::newRow("every reply, --keep-going") << QStringList{"read-address", "clock"} << true << 0
                                               << QStringList{"read-address", "clock"} << 2;
}

// The meter withholds its reply to read-data: the run's code is that of the first command
// without its reply.
void TestCliRuns::timeoutInTheMiddle() {
    QFETCH(QStringList, commands);
    QFETCH(bool, keepGoing);
    QFETCH(int, code);
    QFETCH(QStringList, replies);
    QFETCH(int, sent);
    AddressedMeter meter({"--silent-on", "read-data"});
    QVERIFY(!meter.device().isEmpty());
    QStringList args = QStringList{"send"} + commands +
                       QStringList{"--json", "--timeout-ms", "300", "--port", meter.device()};
    if (keepGoing) args << "--keep-going";
    const Result r = Run(args);
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(Commands(Events(r.out, "reply")), replies);
    QCOMPARE(SentCount(r.out), sent);
}

// Lines of stdin: each a command with field options of its own on top of the command line's;
// a bad line is reported by its number and skipped, and ends the run with 2.
void TestCliRuns::stdinLines() {
    AddressedMeter meter;
    QVERIFY(!meter.device().isEmpty());
    const QByteArray input =
        "read-address\n"
        "\n"
        "# the meter's own address comes from the command line\n"
        "read-data --meter 4534231x\n"
        "read-data\r\n"
        "clock --time \"2024-03-05 09:07:30\"";  // the last line without a line end
    const Result r = Run({"send", "--stdin", "--json", "--port", meter.device()}, input);
    QCOMPARE(r.code, 2);
    QCOMPARE(QString::fromUtf8(r.err),
             "quillmere-cli: line 4: --meter: '4534231x' is not 0 to 8 digits\n");
    QCOMPARE(Commands(Events(r.out, "reply")), (QStringList{"read-address", "read-data", "clock"}));
    const QList<QJsonObject> ends = Events(r.out, "end");
    const QList<QJsonObject> expected = {
        {{"event", "end"}, {"command", "read-address"}, {"code", 0}},
        {{"event", "end"}, {"code", 2}},
        {{"event", "end"}, {"command", "read-data"}, {"code", 0}},
        {{"event", "end"}, {"command", "clock"}, {"code", 0}},
    };
    QCOMPARE(ends, expected);
    // The clock line's own time went out.
    QVERIFY(r.out.contains("24 03 05 09 07 30"));
}

// A script can drive the program line by line: each result is out before the next line is
// written, and the port stays open in between.
void TestCliRuns::stdinEachResultBeforeTheNextLine() {
    AddressedMeter meter;
    QVERIFY(!meter.device().isEmpty());
    QProcess cli;
    cli.start(kCli, Addressed({"send", "--stdin", "--json", "--port", meter.device()}));
    QVERIFY(cli.waitForStarted(30000));
    QByteArray out;
    for (const char* command : {"read-address", "debug"}) {
        cli.write(QByteArray(command) + '\n');
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput())
                                     .contains(R"("command":")" + QByteArray(command) + R"("})"),
                                 30000);
        QCOMPARE(cli.state(), QProcess::Running);
    }
    cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 0);
    out += cli.readAllStandardOutput();
    QCOMPARE(Commands(Events(out, "end")), (QStringList{"read-address", "debug"}));
    // The end of input ends the run and frees the port.
    QVERIFY(!QFileInfo::exists(LockFile(meter.device())));
}

void TestCliRuns::interrupted_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<uint>("user");
    for (const uid_t user : {uid_t(0), kNobody}) {
        const char* who = user == 0 ? "root" : "nobody";
        QTest::addRow("SIGINT, %s", who) << int(SIGINT) << uint(user);
        QTest::addRow("SIGTERM, %s", who) << int(SIGTERM) << uint(user);
        QTest::addRow("SIGHUP, %s", who) << int(SIGHUP) << uint(user);
    }
}

// A signal while the reply is awaited: the port is closed in order, so that the next program
// finds it free and as it was. As root, a lock file left behind or a device left exclusive
// would go unnoticed; as nobody, the next open would fail.
void TestCliRuns::interrupted() {
    QFETCH(int, signal);
    QFETCH(uint, user);
    if (user != 0 && geteuid() != 0) QSKIP("running as another user needs root");

    AddressedMeter meter({"--silent-on", "read-data"});
    const QString device = meter.device();
    QVERIFY(!device.isEmpty());
    if (user != 0) QCOMPARE(::chown(device.toLocal8Bit().constData(), user, user), 0);
    // Held open here to read its settings before and after; the meter set them raw.
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const Termios before = SettingsOf(fd);

    QProcess cli;
    StartAs(cli, user, {"send", "read-data", "--timeout-ms", "60000", "--port", device});
    QVERIFY(cli.waitForStarted(30000));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains(U("发送").toUtf8()),
                             30000);
    // While it waits, the port is locked and set up as the program wants it.
    QVERIFY(QFileInfo::exists(LockFile(device)));
    QVERIFY(!(SettingsOf(fd) == before));

    QCOMPARE(::kill(pid_t(cli.processId()), signal), 0);
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
             QStringLiteral("quillmere-cli: interrupted by %1; the port was closed\n")
                 .arg(QLatin1String(signal == SIGINT    ? "SIGINT"
                                    : signal == SIGTERM ? "SIGTERM"
                                                        : "SIGHUP")));
    QVERIFY(!QFileInfo::exists(LockFile(device)));
    QVERIFY(SettingsOf(fd) == before);
    ::close(fd);

    // At once, the same user opens the port again and gets a reply.
    const Result next = RunAs(user, {"send", "read-address", "--port", device});
    QVERIFY2(next.code == 0, next.err.constData());
}

void TestCliRuns::interruptedBetweenLines_data() {
    QTest::addColumn<bool>("endOfInput");
    QTest::newRow("waiting for a line") << false;
    // Both may come in the same turn of the event loop; the signal still counts.
    QTest::newRow("with the end of input") << true;
}

// A signal while --stdin waits for the next line ends the run the same way.
void TestCliRuns::interruptedBetweenLines() {
    QFETCH(bool, endOfInput);
    AddressedMeter meter;
    QVERIFY(!meter.device().isEmpty());
    QProcess cli;
    cli.start(kCli, Addressed({"send", "--stdin", "--json", "--port", meter.device()}));
    QVERIFY(cli.waitForStarted(30000));
    cli.write("read-address\n");
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains(R"("event":"end")"),
                             30000);
    QVERIFY(QFileInfo::exists(LockFile(meter.device())));
    QCOMPARE(::kill(pid_t(cli.processId()), SIGHUP), 0);
    if (endOfInput) cli.closeWriteChannel();
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
    QCOMPARE(cli.readAllStandardError(),
             QByteArray("quillmere-cli: interrupted by SIGHUP; the port was closed\n"));
    QVERIFY(!QFileInfo::exists(LockFile(meter.device())));
}

// A reader that goes away: the run ends as a port failure would, with its port closed,
// instead of dying of SIGPIPE.
void TestCliRuns::closedOutput() {
    AddressedMeter meter;
    QVERIFY(!meter.device().isEmpty());
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);  // nobody will ever read
    QProcess cli;
    cli.setChildProcessModifier([&pipeFds] { ::dup2(pipeFds[1], STDOUT_FILENO); });
    cli.start(kCli, Addressed({"send", "read-address", "read-data", "--port", meter.device()}));
    QVERIFY(cli.waitForFinished(30000));
    ::close(pipeFds[1]);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(cli.readAllStandardError(),
             QByteArray("quillmere-cli: standard output could not be written; the port was "
                        "closed\n"));
    QVERIFY(!QFileInfo::exists(LockFile(meter.device())));
    QCOMPARE(Run({"send", "read-address", "--port", meter.device()}).code, 0);
}

QTEST_GUILESS_MAIN(TestCliRuns)
void TestCliRuns::signalAtAnyMoment_data() {
    QTest::addColumn<int>("delayUs");  // after the handlers are in place; -1: after the reply
    QTest::addColumn<int>("signal");
    for (const int delay : {0, 1000, 5000, 20000, -1})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            QTest::addRow("%d us, %s", delay, sigabbrev_np(signal)) << delay << signal;
}

namespace {

// Whether the process catches SIGINT, SIGTERM and SIGHUP (its SigCgt mask). Before that the
// dynamic loader is still at work and no program code has run.
bool Catches(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
        const quint64 wanted =
            (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
        return (mask & wanted) == wanted;
    }
    return false;
}

}  // namespace

// A signal from the moment the program's code runs to its end ends send with exit 130 (or,
// had it ended before the signal, 0), never by the signal itself.
void TestCliRuns::signalAtAnyMoment() {
    QFETCH(int, delayUs);
    QFETCH(int, signal);
    AddressedMeter meter;
    QVERIFY(!meter.device().isEmpty());
    for (int round = 0; round < 4; ++round) {
        QProcess cli;
        cli.start(kCli, Addressed({"send", "read-address", "--json", "--port", meter.device()}));
        QVERIFY(cli.waitForStarted(30000));
        const qint64 pid = cli.processId();
        QDeadlineTimer deadline(30000);
        while (!Catches(pid) && cli.state() == QProcess::Running && !deadline.hasExpired())
            ::usleep(100);
        if (delayUs >= 0) {
            ::usleep(useconds_t(delayUs));
        } else {
            QByteArray out;
            QTRY_VERIFY_WITH_TIMEOUT(
                (out += cli.readAllStandardOutput()).contains(R"("event":"reply")"), 30000);
        }
        ::kill(pid_t(pid), signal);
        QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(30000));
        QVERIFY2(cli.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("round %1: ended by the signal").arg(round)));
        QVERIFY2(cli.exitCode() == 130 || (delayUs != 0 && cli.exitCode() == 0),
                 qPrintable(QStringLiteral("round %1: exit %2: %3")
                                .arg(round)
                                .arg(cli.exitCode())
                                .arg(QString::fromUtf8(cli.readAllStandardError()))));
        // The port is never left locked.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(LockFile(meter.device())), 5000);
    }
}

#include "tst_cli_runs.moc"
