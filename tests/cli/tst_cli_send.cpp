// quillmere-cli send from the outside, against the virtual meter on a pty: a decoded reply,
// the reply timeout, bad input that sends nothing, and a port that cannot be opened or is lost.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "CliRun.h"
#include "RandomAddress.h"

namespace {

using namespace qm::test;

// Passes the arguments through unchanged and with no input, so every test here adds its own --port
// and, where it matters, the drawn address options; callers read only the result's code, out and
// err.
Result Run(const QStringList& args) {
    return qm::test::Run(QStringLiteral(QM_CLI_PATH), args);
}

// Turns UTF-8 literals into QString so the Chinese captions of the program's log lines can be
// compared with QString output.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The frame that "frame" builds for the same command and field options.
QString FrameHex(const QStringList& commandArgs) {
    // Any non-zero exit gives an empty string, and callers follow with QVERIFY(!frame.isEmpty()),
    // so a frame command that fails stops the test instead of matching nothing; trimmed() drops
    // surrounding whitespace such as a trailing line end.
    const Result r = Run(QStringList{"frame"} + commandArgs);
    return r.code == 0 ? QString::fromUtf8(r.out).trimmed() : QString();
}

// The non-empty output lines; a time-stamped line without its "[…] " prefix.
QStringList Lines(const QByteArray& out, int* stamped = nullptr) {
    // Matches a bracketed stamp at the very start followed by exactly one blank, with anything but
    // ']' inside the brackets, so "[stamp] text" becomes "text"; static so it is built once for
    // all calls.
    static const QRegularExpression kStamp(QStringLiteral("^\\[[^\\]]+\\] "));
    QStringList lines;
    int count = 0;
    // SkipEmptyParts drops blank lines, including the empty piece after a final newline, so the
    // list holds only lines with text.
    for (QString line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts)) {
        // Because the pattern is anchored with '^', only a stamp at the start counts, and count
        // tallies those lines so replied can require exactly three stamped lines.
        if (line.contains(kStamp)) {
            line.remove(kStamp);
            ++count;
        }
        lines << line;
    }
    // The counter is optional: callers that want only the text pass nothing and the count is
    // discarded.
    if (stamped) *stamped = count;
    return lines;
}

// `wanted` appears in `lines` in this order, others may lie between.
bool InOrder(const QStringList& lines, const QStringList& wanted) {
    // at is the index just past the previous match, so each wanted line must be found later than
    // the one before; e.g. wanted {a, b} in lines {b, a, b} finds a at 1, then b at 2, and
    // succeeds, while {b, a, b} wanted in {a, b} fails. An empty wanted list is always in order.
    qsizetype at = 0;
    for (const QString& w : wanted) {
        at = lines.indexOf(w, at);
        if (at < 0) {
            // Names the first line that is missing or out of place, since the QVERIFY around the
            // call reports only false.
            qWarning() << "missing or out of order:" << w;
            return false;
        }
        // Stepping past the match means two equal wanted entries need two separate lines.
        ++at;
    }
    return true;
}

// A pty whose rate is locked at 2400 baud (TIOCSLCKTRMIOS, root only): it takes any other
// rate without an error and keeps its own, as a UART does with a rate it cannot divide down
// to. Nobody answers on it.
class LockedRatePty {
  public:
    LockedRatePty() {
        // On failure both descriptors stay -1 and path_ stays empty, so locked() is false and the
        // locked rows are skipped.
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        // The slave is made raw at 2400 before the lock is set, so 2400 is the rate that gets
        // frozen.
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B2400);
        ::tcsetattr(slave_, TCSANOW, &tio);
        termios lock{};
        // In the lock structure a set bit freezes that bit of the settings; only CBAUD and CIBAUD
        // are set, so the output and input rates are fixed while data bits, parity and stop bits
        // stay free to change.
        lock.c_cflag = CBAUD | CIBAUD;
        // Fails without CAP_SYS_ADMIN; that only leaves locked_ false, and the pty itself still
        // exists.
        locked_ = ::ioctl(slave_, TIOCSLCKTRMIOS, &lock) == 0;
        char name[128];
        // The slave's device path is what the program is pointed at with --port; if ttyname_r
        // fails, path_ stays empty and locked() is false.
        if (::ttyname_r(slave_, name, sizeof name) == 0) path_ = QString::fromLocal8Bit(name);
    }
    ~LockedRatePty() {
        // Each close is guarded, so an object whose openpty failed closes nothing.
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    // A locked row needs both a lock that took and a path to open.
    bool locked() const { return locked_ && !path_.isEmpty(); }
    QString path() const { return path_; }

  private:
    // Held open for the object's lifetime so the pty, with its locked rate, still exists while the
    // program opens the slave.
    int master_ = -1;
    int slave_ = -1;
    bool locked_ = false;
    QString path_;
};

// Printed when a command's reply timer runs out; plain output has it as a whole line, while JSON
// text has it followed by "\r\n", so both exact and startsWith checks are used below.
const QString kTimeoutLine = U("命令超时请检查线路！");
// An address other than the commands' default (786710 45342312), for the meter and the
// commands alike.
const QStringList kOtherAddress = {"--factory", "111111", "--meter", "22222222"};

}  // namespace

// Each test starts the program as a separate process against a Meter, whose device is a pty, and
// judges it only by its exit code, stdout and stderr.
class TestCliSend : public QObject {
    Q_OBJECT

  private slots:
    void replied_data();
    void replied();
    void repliedJson_data();
    void repliedJson();
    void timeout_data();
    void timeout();
    void badInput_data();
    void badInput();
    void portFailure_data();
    void portFailure();
    void strictOptions_data();
    void strictOptions();
    void meterKilledMidReply();
    void replyEvents_data();
    void replyEvents();
    void staleReplyIsNotTheNextCommands();
    void slowMeterAnswersNothingOfAnother();
    void lateReplyDuringTheNextRun();
    void cleanup();

  private:
    // Seeded once from TestSeed and shared by every test function of a run, so each address
    // DrawAddress returns depends on the seed and on how many addresses were drawn before it.
    QRandomGenerator random_{TestSeed()};
};

void TestCliSend::replyEvents_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QJsonObject>("reply");  // the reply event; keys only where values vary
    // factory and meter are empty placeholders; replyEvents sees the factory key and puts the
    // drawn address into both.
    QTest::newRow("read-address") << QStringList{"read-address"}
                                  << ReplyEvent("read-address",  // the drawn address
                                                {{"factory", ""}, {"meter", ""}});
    // These values are compared as they stand, so they must be what a freshly started meter
    // reports for read-data.
    QTest::newRow("read-data") << QStringList{"read-data"}
                               << ReplyEvent("read-data", {{"usage", 0},
                                                           {"remaining", 0},
                                                           {"purchased", 0},
                                                           {"purchases", 0},
                                                           {"valve", "open"},
                                                           {"low_voltage", false},
                                                           {"magnetic", false}});
    // The count and amount given on the command line must come back in the event, with verified
    // true.
    QTest::newRow("recharge") << QStringList{"recharge", "--count", "1", "--amount", "70"}
                              << ReplyEvent("recharge",
                                            {{"count", 1}, {"amount", 70}, {"verified", true}});
    // debug's values are never compared: replyEvents checks only its key list and the clock's
    // format, so these zeros and the empty clock just name the keys.
    QTest::newRow("debug") << QStringList{"debug"}
                           << ReplyEvent("debug", {{"running_time", 0},
                                                   {"resets", 0},
                                                   {"reset_flags", 0},
                                                   {"calibration", 0},
                                                   {"clock_hz", 0},
                                                   {"voltage", 0},
                                                   {"alarm_flags", 0},
                                                   {"card_search_width", 0},
                                                   {"card_reads", 0},
                                                   {"communications", 0},
                                                   {"clock", ""},
                                                   {"card_recharges", 0}});
    // Rows built from the command name alone, with no value fields passed to ReplyEvent, so their
    // reply event must hold nothing else.
    for (const char* name : {"write-address", "valve", "clear", "base-reading", "clock"})
        QTest::newRow(name) << QStringList{name} << ReplyEvent(name);
}

void TestCliSend::cleanup() {
    // Runs after every test function, whether it passed or failed.
    ReportSeedOnFailure();
}

// The command each event falls under: the last one sent before it.
QString SentCommandOf(const QString& text) {
    // Only the sent captions of the four commands that slowMeterAnswersNothingOfAnother sends are
    // mapped; any other text gives an empty string, which the caller treats as "no new command
    // sent".
    static const QList<std::pair<const char*, const char*>> kCaptions = {
        {"发送读取表号命令：", "read-address"},
        {"发送清零仪表命令：", "clear"},
        {"发送读取数据命令：", "read-data"},
        {"发送调试信息命令：", "debug"}};
    // A prefix match, so the frame hex that follows the caption does not matter.
    for (const auto& [caption, name] : kCaptions)
        if (text.startsWith(QString::fromUtf8(caption))) return QString::fromLatin1(name);
    return {};
}

// A meter slower than the reply timeout: each reply comes while a later command waits, is
// shown for what it is, and is never that command's reply.
void TestCliSend::slowMeterAnswersNothingOfAnother() {
    const MeterAddressText address = DrawAddress(random_);
    // A 2500 ms reply delay against the 1000 ms timeout below means every command times out, and a
    // reply can only come while a later command is waiting or after the run.
    Meter meter(address.args() + QStringList{"--delay", "2500"});
    QVERIFY(!meter.device().isEmpty());
    // --keep-going lets all four commands run despite their timeouts; --no-records is passed
    // through unchanged.
    const Result r = Run(QStringList{"send", "--json", "read-address", "clear", "read-data",
                                     "debug", "--timeout-ms", "1000", "--keep-going",
                                     "--no-records", "--port", meter.device()} +
                         address.args());
    QCOMPARE(r.code, 3);
    // Holds the command whose sent line came last, which is the one waiting for its reply when an
    // event arrives.
    QString waiting;
    int timeouts = 0;
    int unawaited = 0;
    for (const QJsonObject& e : JsonLines(r.out)) {
        const QString text = e.value("text").toString();
        if (!SentCommandOf(text).isEmpty()) waiting = SentCommandOf(text);
        if (text.startsWith(kTimeoutLine)) ++timeouts;
        // No event may be a reply: a frame arriving late must never be counted as the reply of the
        // command then waiting.
        QVERIFY2(e.value("event") != "reply", qPrintable(QJsonDocument(e).toJson()));
        if (e.value("event") != "unawaited") continue;
        ++unawaited;
        QVERIFY(!waiting.isEmpty());
        // An unawaited event must name a command other than the one waiting, so the late frame was
        // matched to the earlier command.
        QVERIFY2(e.value("command").toString() != waiting, qPrintable(waiting));
    }
    // One timeout line for each of the four commands sent.
    QCOMPARE(timeouts, 4);
    // At least one, not four: the fourth command goes out near 3000 ms and the run ends near 4000
    // ms, before that reply would come at about 5500 ms.
    QVERIFY(unawaited >= 1);  // the first reply comes while the third command waits
}

// A reply that comes after its program gave up, while the next program's command waits: it
// is that program's unawaited frame, and the command gets its own reply.
void TestCliSend::lateReplyDuringTheNextRun() {
    const MeterAddressText address = DrawAddress(random_);
    // With a 3000 ms delay the first run gives up after 300 ms, so its reply can arrive while the
    // second run waits up to 8000 ms.
    Meter meter(address.args() + QStringList{"--delay", "3000"});
    QVERIFY(!meter.device().isEmpty());
    // No address options here: read-address gets an answer whatever the meter's address, as the
    // read-address row of repliedJson also shows.
    const Result first = Run(QStringList{"send", "read-address", "--timeout-ms", "300",
                                         "--no-records", "--port", meter.device()});
    // 3 is the exit code of a run whose command timed out.
    QCOMPARE(first.code, 3);
    // 8000 ms leaves room for the late read-address reply and then for clear's own reply, which
    // also comes 3000 ms after it is sent.
    const Result next = Run(QStringList{"send", "--json", "clear", "--timeout-ms", "8000",
                                        "--no-records", "--port", meter.device()} +
                            address.args());
    QCOMPARE(next.code, 0);
    const QList<QJsonObject> events = JsonLines(next.out);
    QList<QJsonObject> replies;
    for (const QJsonObject& e : events)
        if (e.value("event") == "reply" || e.value("event") == "unawaited") replies << e;
    // clear's reply must come last and as a reply event, not as unawaited.
    QCOMPARE(replies.last(), ReplyEvent("clear"));
    // The read-address reply, if the next run was listening in time, is not clear's.
    for (const QJsonObject& e : replies.mid(0, replies.size() - 1)) {
        QCOMPARE(e.value("event"), QJsonValue("unawaited"));
        QCOMPARE(e.value("command"), QJsonValue("read-address"));
        QCOMPARE(e.value("factory"), QJsonValue(address.factory));
    }
}

// One reply event per command, after that frame's lines, with its values in the meter's terms.
void TestCliSend::replyEvents() {
    QFETCH(QStringList, command);
    QFETCH(QJsonObject, reply);
    const MeterAddressText address = DrawAddress(random_);
    // Only the read-address row has a factory key, so only it gets the drawn address put in for
    // its placeholders.
    if (reply.contains("factory")) {
        reply.insert("factory", address.factory);
        reply.insert("meter", address.meter);
    }
    Meter meter(address.args());
    QVERIFY(!meter.device().isEmpty());
    const Result r = Run(QStringList{"send", "--json"} + command +
                         QStringList{"--port", meter.device()} + address.args());
    QCOMPARE(r.code, 0);
    const QList<QJsonObject> events = JsonLines(r.out);
    QList<QJsonObject> replies;
    for (const QJsonObject& e : events)
        if (e.value("event") == "reply") replies << e;
    // A single-command run must produce exactly one reply event.
    QCOMPARE(replies.size(), 1);
    QCOMPARE(events.last(), replies.first());  // after the frame's lines
    const QJsonObject got = replies.first();
    // The key lists are compared first because debug's values are not: got must have exactly the
    // keys the row names.
    QCOMPARE(QStringList(got.keys()), QStringList(reply.keys()));
    // debug reports values that change from run to run, such as its clock; every other row is
    // compared whole.
    const bool varies = reply.value("command") == "debug";
    if (!varies) QCOMPARE(got, reply);
    // The clock must have the form 20YY/MM/DD-hh:mm:ss, e.g. "2024/03/05-09:07:30".
    if (varies)
        QVERIFY(QRegularExpression("^20\\d\\d/\\d\\d/\\d\\d-\\d\\d:\\d\\d:\\d\\d$")
                    .match(got.value("clock").toString())
                    .hasMatch());
}

// A reply that comes after its command gave up stays on a pty's line; the next program's
// command must not take it for its own.
void TestCliSend::staleReplyIsNotTheNextCommands() {
    const MeterAddressText address = DrawAddress(random_);
    // A 300 ms reply delay against a 50 ms timeout: read-data gives up, and its reply is written
    // after the program has already ended.
    Meter meter(address.args() + QStringList{"--delay", "300"});
    QVERIFY(!meter.device().isEmpty());
    // Three rounds, each of which leaves a fresh stale reply on the pty before the next run
    // starts.
    for (int round = 0; round < 3; ++round) {
        const Result late =
            Run(QStringList{"send", "read-data", "--timeout-ms", "50", "--port", meter.device()} +
                address.args());
        QCOMPARE(late.code, 3);
        QTest::qWait(600);  // the late reply is written meanwhile, with nobody listening
        // 2000 ms is well beyond the meter's 300 ms delay, so read-address must get its own reply.
        const Result next = Run(QStringList{"send", "--json", "read-address", "--timeout-ms",
                                            "2000", "--port", meter.device()} +
                                address.args());
        QCOMPARE(next.code, 0);
        const QList<QJsonObject> events = JsonLines(next.out);
        // No line of the second run may carry read-data's reply caption: the stale bytes must not
        // be shown as any reply of this run.
        for (const QJsonObject& e : events)
            QVERIFY2(!e.value("text").toString().contains(U("读取数据回码信息")),
                     qPrintable(e.value("text").toString()));
        // The run's last event names read-address, so it ended on its own command's reply.
        QCOMPARE(events.last().value("command"), QJsonValue("read-address"));
    }
}

void TestCliSend::replied_data() {
    // Extra meter options; a row that sets --factory here keeps its own address and is not given a
    // drawn one.
    QTest::addColumn<QStringList>("meterArgs");
    QTest::addColumn<QStringList>("command");  // the command and its field options
    QTest::addColumn<QString>("name");         // the command's name in the log
    QTest::addColumn<QStringList>("decoded");  // plain lines, in this order
    QTest::addColumn<QStringList>("absent");

    // The decoded lines of a fresh meter's read-data reply; the whole and the split rows share
    // them, so both ways of receiving the reply must decode alike.
    const QStringList dataLines = {U("累计用量：0"), U("剩余用量：0"), U("总购买量：0"),
                                   U("购买次数：0"),
                                   U("仪表状态：[阀门:打开][电压:正常][磁扰:正常]")};
    QTest::newRow("read-address") << QStringList{} << QStringList{"read-address"} << U("读取表号")
                                  << QStringList{U("表号：{address}")} << QStringList{};
    QTest::newRow("read-data") << QStringList{} << QStringList{"read-data"} << U("读取数据")
                               << dataLines << QStringList{};
    // --split makes the meter send its reply in pieces, and the decoded lines must match the
    // one-piece row.
    QTest::newRow("read-data, reply in pieces")
        << QStringList{"--split"} << QStringList{"read-data"} << U("读取数据") << dataLines
        << QStringList{};
    QTest::newRow("recharge taken")
        << QStringList{} << QStringList{"recharge", "--count", "1", "--amount", "500"}
        << U("写入充值")
        << QStringList{U("充值成功"), U("表内充值次数：1"), U("表内末次成功购买量：500")}
        << QStringList{};
    // The success line is listed under absent, and the meter's count and amount are expected to
    // read back as 0.
    QTest::newRow("recharge refused, count capped at 255")
        << QStringList{} << QStringList{"recharge", "--count", "999"} << U("写入充值")
        << QStringList{U("表内充值次数：0"), U("表内末次成功购买量：0")}
        << QStringList{U("充值成功")};
    // kOtherAddress is given to both the meter and the command, so replied does not draw an
    // address; the line options are stripped before the frame is built.
    QTest::newRow("valve close, other line settings")
        << kOtherAddress
        << (kOtherAddress + QStringList{"valve", "--valve", "close", "--baud", "9600",
                                        "--stop-bits", "1", "--data-bits", "8", "--parity", "N"})
        << U("阀门控制") << QStringList{} << QStringList{};
    // Only the sent, echo and reply lines are checked for this row, with no decoded lines.
    QTest::newRow("clock") << QStringList{} << QStringList{"clock", "--time", "2024-03-05 09:07:30"}
                           << U("校准时钟") << QStringList{} << QStringList{};
    // These counts hold only because debug is the first frame a new meter sees; badInput and
    // portFailure use the same line to prove nothing was sent before.
    QTest::newRow("debug, the meter's first frame")
        << QStringList{} << QStringList{"debug"} << U("调试信息")
        << QStringList{U("复位次数：1"), U("通信次数：1")} << QStringList{};
}

// A row without an address of its own: the meter and the command at one drawn at random,
// "{address}" in a decoded line standing for it.
void TestCliSend::replied() {
    QFETCH(QStringList, meterArgs);
    QFETCH(QStringList, command);
    QFETCH(QString, name);
    QFETCH(QStringList, decoded);
    QFETCH(QStringList, absent);
    // Rows that set --factory keep their own address; every other row gets one drawn address for
    // meter and command alike, and "{address}" becomes the factory and meter numbers with one
    // blank between.
    if (!meterArgs.contains("--factory")) {
        const MeterAddressText address = DrawAddress(random_);
        meterArgs = address.args() + meterArgs;
        command += address.args();
        for (QString& line : decoded)
            line.replace("{address}", address.factory + u' ' + address.meter);
    }

    // The frame options only: "frame" knows no line options.
    QStringList frameArgs;
    // Each line option is dropped together with its value, hence the extra ++i; e.g. {"valve",
    // "--baud", "9600", "--factory", "1"} gives {"valve", "--factory", "1"}.
    for (qsizetype i = 0; i < command.size(); ++i) {
        static const QStringList kLine = {"--baud", "--stop-bits", "--data-bits", "--parity"};
        if (kLine.contains(command[i])) {
            ++i;
            continue;
        }
        frameArgs << command[i];
    }
    // The frame expected in the sent and echo lines comes from the program's own frame command, so
    // send is checked against frame rather than against fixed bytes.
    const QString frame = FrameHex(frameArgs);
    QVERIFY(!frame.isEmpty());

    Meter meter(meterArgs);
    QVERIFY(!meter.device().isEmpty());
    const Result r = Run(QStringList{"send"} + command + QStringList{"--port", meter.device()});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());

    int stamped = 0;
    const QStringList lines = Lines(r.out, &stamped);
    QCOMPARE(stamped, 3);  // sent, echo, reply
    QVERIFY(lines.size() >= 3);
    // The sent line is the caption, the frame hex and one trailing blank, compared exactly.
    QCOMPARE(lines[0], U("发送") + name + U("命令：") + frame + u' ');
    // The echo line is trimmed first, so blanks around it do not matter; the line is printed if it
    // fails.
    QVERIFY2(lines[1].trimmed() == name + U("命令回显：") + frame, qPrintable(lines[1]));
    // Only the reply's first bytes and its last byte are fixed here; the bytes between depend on
    // the command and the meter.
    QVERIFY2(lines[2].startsWith(name + U("回码信息：FE FE FE 68 ")), qPrintable(lines[2]));
    QVERIFY(lines[2].endsWith(u" 16 "));
    // Decoded lines come after the three exchange lines, in the listed order, with any other lines
    // allowed between them.
    QVERIFY(InOrder(lines.mid(3), decoded));
    for (const QString& line : absent) QVERIFY2(!lines.contains(line), qPrintable(line));
    // No row may end in a timeout.
    QVERIFY(!lines.contains(kTimeoutLine));
}

void TestCliSend::repliedJson_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QList<QJsonObject>>("events");

    // The exact text the program logs for the read-address frame, ending in one blank after the
    // last byte, used for both the sent and the echo line.
    const QString readAddress = "FE FE FE 68 AA AA AA AA AA AA AA AA 03 03 81 0A 00 49 16 ";
    // The whole event stream is fixed, so any extra, missing or reordered event, or one line that
    // differs, fails the row.
    QTest::newRow("read-address: the address read back")
        << QStringList{"read-address"}
        << QList<QJsonObject>{
               Timer("armed"),
               Log(true, U("发送读取表号命令：") + readAddress),
               Log(true, U("读取表号命令回显：") + readAddress),
               Log(true, U("读取表号回码信息：FE FE FE 68 10 22 22 22 22 11 11 11 83 03 81 0A 00 "
                           "44 16 \r\n")),
               Timer("idle"),
               ReplyEvent("read-address", {{"factory", "111111"}, {"meter", "22222222"}}),
           };

    // recharge is addressed, so kOtherAddress is part of the command and goes into this frame.
    const QString recharge =
        "FE FE FE 68 10 22 22 22 22 11 11 11 04 08 A0 13 00 BA 3E EE EE E9 AF 16 ";
    // Log's first argument is true for the three exchange lines and false for the decoded lines
    // that follow the idle timer; the reply line and the last decoded line end in "\r\n" and are
    // compared with it.
    QTest::newRow("recharge taken")
        << (kOtherAddress + QStringList{"recharge", "--count", "1", "--amount", "500"})
        << QList<QJsonObject>{
               Timer("armed"),
               Log(true, U("发送写入充值命令：") + recharge),
               Log(true, U("写入充值命令回显：") + recharge),
               Log(true, U("写入充值回码信息：FE FE FE 68 10 22 22 22 22 11 11 11 84 08 A0 13 00 "
                           "BA 3E EE EE E9 2F 16 \r\n")),
               Timer("idle"),
               Log(false, U("充值成功")),
               Log(false, U("表内充值次数：1")),
               Log(false, U("表内末次成功购买量：500\r\n")),
               ReplyEvent("recharge", {{"count", 1}, {"amount", 500}, {"verified", true}}),
           };
}

void TestCliSend::repliedJson() {
    QFETCH(QStringList, command);
    QFETCH(QList<QJsonObject>, events);
    // The meter is at kOtherAddress for both rows, matching the address the recharge row sends.
    Meter meter(kOtherAddress);
    QVERIFY(!meter.device().isEmpty());
    const Result r =
        Run(QStringList{"send", "--json"} + command + QStringList{"--port", meter.device()});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QByteArray());
    // The list of JSON lines on stdout must equal the expected list element by element.
    QCOMPARE(JsonLines(r.out), events);
}

void TestCliSend::timeout_data() {
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("timeoutMs");  // 0: the default
    QTest::newRow("log") << false << 300;
    QTest::newRow("json") << true << 300;
    // No --timeout-ms is passed, so the run must last at least 5000 ms.
    QTest::newRow("default 5000 ms") << false << 0;
}

void TestCliSend::timeout() {
    QFETCH(bool, json);
    QFETCH(int, timeoutMs);
    // The meter on the line has another address than the command's (both drawn): it echoes
    // the command and stays silent.
    const MeterAddressText commanded = DrawAddress(random_);
    MeterAddressText other = DrawAddress(random_);
    // Draw again until the two addresses differ as concatenated text, so the meter never answers
    // the command.
    while (other.factory + other.meter == commanded.factory + commanded.meter)
        other = DrawAddress(random_);
    Meter meter(other.args());
    QVERIFY(!meter.device().isEmpty());
    // The frame the command sends, built by frame for the commanded address.
    const QString frame = FrameHex(QStringList{"read-data"} + commanded.args());
    QStringList args =
        QStringList{"send", "read-data", "--port", meter.device()} + commanded.args();
    if (timeoutMs > 0) args << "--timeout-ms" << QString::number(timeoutMs);
    if (json) args << "--json";

    // Timed around the whole process, start-up included, so only a lower bound of the timeout is
    // exact and the upper bound is loose.
    QElapsedTimer clock;
    clock.start();
    const Result r = Run(args);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(r.code, 3);
    QCOMPARE(r.err, QByteArray());
    if (timeoutMs > 0) {
        // e.g. with 300 ms the run must last from 300 ms to under 5000 ms, the upper bound showing
        // the default was not used.
        QVERIFY2(elapsed >= timeoutMs && elapsed < 5000, qPrintable(QString::number(elapsed)));
    } else {
        QVERIFY2(elapsed >= 5000, qPrintable(QString::number(elapsed)));
    }

    // The sent line ends in one blank, and the echo line, in both output forms, starts with one,
    // exactly as logged.
    const QString sent = U("发送读取数据命令：") + frame + u' ';
    const QString echo = U(" 读取数据命令回显：") + frame + u' ';
    if (json) {
        // Nothing follows the timeout line: no idle timer and no reply event.
        const QList<QJsonObject> expected = {Timer("armed"), Log(true, sent), Log(true, echo),
                                             Log(true, kTimeoutLine + "\r\n")};
        QCOMPARE(JsonLines(r.out), expected);
        return;
    }
    int stamped = 0;
    const QStringList lines = Lines(r.out, &stamped);
    // Exactly the three lines, with no decoded line and no reply.
    QCOMPARE(lines, (QStringList{sent, echo, kTimeoutLine}));
    QCOMPARE(stamped, 3);
}

void TestCliSend::badInput_data() {
    QTest::addColumn<QStringList>("args");  // "@" stands for the meter's device
    QTest::addColumn<QString>("named");     // what the message names

    QTest::newRow("unknown command")
        << QStringList{"read-everything", "--port", "@"} << "read-everything";
    // With no command at all, the message must name the placeholder COMMAND.
    QTest::newRow("no command") << QStringList{"--port", "@"} << "COMMAND";
    QTest::newRow("second command unknown")
        << QStringList{"debug", "clearall", "--port", "@"} << "clearall";
    QTest::newRow("no port") << QStringList{"debug"} << "--port";
    // An empty --port value is refused like a missing one.
    QTest::newRow("empty port") << QStringList{"debug", "--port", ""} << "--port";
    QTest::newRow("port without value") << QStringList{"debug", "--port"} << "--port";
    QTest::newRow("unknown option")
        << QStringList{"debug", "--port", "@", "--speed", "9600"} << "--speed";
    QTest::newRow("parity X") << QStringList{"debug", "--port", "@", "--parity", "X"} << "--parity";
    // Only the single letter counts; "none" is refused.
    QTest::newRow("parity none") << QStringList{"debug", "--port", "@", "--parity=none"}
                                 << "--parity";
    QTest::newRow("baud letters") << QStringList{"debug", "--port", "@", "--baud", "fast"}
                                  << "--baud";
    QTest::newRow("baud 0") << QStringList{"debug", "--port", "@", "--baud", "0"} << "--baud";
    QTest::newRow("baud negative")
        << QStringList{"debug", "--port", "@", "--baud=-2400"} << "--baud";
    QTest::newRow("data bits 9") << QStringList{"debug", "--port", "@", "--data-bits", "9"}
                                 << "--data-bits";
    QTest::newRow("stop bits 1.5")
        << QStringList{"debug", "--port", "@", "--stop-bits", "1.5"} << "--stop-bits";
    QTest::newRow("timeout 0") << QStringList{"debug", "--port", "@", "--timeout-ms", "0"}
                               << "--timeout-ms";
    QTest::newRow("timeout letters")
        << QStringList{"debug", "--port", "@", "--timeout-ms", "5s"} << "--timeout-ms";
    QTest::newRow("timeout above an hour")
        << QStringList{"debug", "--port", "@", "--timeout-ms", "3600001"} << "--timeout-ms";
    // A value too large for 64 bits still gives exit 2 and names the option.
    QTest::newRow("timeout overflow")
        << QStringList{"debug", "--port", "@", "--timeout-ms", "99999999999999999999"}
        << "--timeout-ms";
    QTest::newRow("factory not digits")
        << QStringList{"read-data", "--port", "@", "--factory", "78671O"} << "--factory";
    QTest::newRow("meter too long")
        << QStringList{"read-data", "--port", "@", "--meter", "453423120"} << "--meter";
    QTest::newRow("count not digits")
        << QStringList{"recharge", "--port", "@", "--count", "5a"} << "--count";
    QTest::newRow("reading short")
        << QStringList{"base-reading", "--port", "@", "--reading", "12345"} << "--reading";
    QTest::newRow("valve half") << QStringList{"valve", "--port", "@", "--valve", "half"}
                                << "--valve";
    // February 30 does not exist, so this time is refused.
    QTest::newRow("time invalid") << QStringList{"clock", "--port", "@", "--time",
                                                 "2024-02-30 10:00:00"}
                                  << "--time";
    // --json is a flag and takes no value.
    QTest::newRow("json with value")
        << QStringList{"debug", "--port", "@", "--json=yes"} << "--json";
}

void TestCliSend::badInput() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    Meter meter;
    QVERIFY(!meter.device().isEmpty());
    // Only an argument that is exactly "@" is replaced; the anchors leave other arguments
    // untouched.
    args.replaceInStrings(QRegularExpression("^@$"), meter.device());

    const Result r = Run(QStringList{"send"} + args);
    // Exit 2 and an empty stdout: bad input is refused before anything is printed.
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(QString::fromUtf8(r.err).contains(named), r.err.constData());

    // Nothing reached the meter: the next command is the first frame it has seen.
    const Result next = Run({"send", "debug", "--port", meter.device()});
    QCOMPARE(next.code, 0);
    QVERIFY(Lines(next.out).contains(U("通信次数：1")));
}

void TestCliSend::portFailure_data() {
    QTest::addColumn<QString>("device");  // "@": the meter's pty; "file": a plain file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    // A path that does not exist and a plain file both must give this open-failure message.
    QTest::newRow("missing device")
        << "/dev/quillmere-no-such-port" << QStringList{} << U("串口打开失败!");
    QTest::newRow("not a serial device") << "file" << QStringList{} << U("串口打开失败!");
    // A pty keeps 8N1 whatever it is asked for.
    QTest::newRow("even parity on a pty") << "@" << QStringList{"--parity", "E"} << "line settings";
    QTest::newRow("7 data bits on a pty")
        << "@" << QStringList{"--data-bits", "7"} << "line settings";
}

void TestCliSend::portFailure() {
    QFETCH(QString, device);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    // A meter is started for every row, even those that open another path, so the follow-up run
    // has a fresh device to prove nothing was sent.
    Meter meter;
    QVERIFY(!meter.device().isEmpty());
    // Declared outside the if so the file stays on disk until the run is done; QTemporaryFile
    // removes it when destroyed.
    QTemporaryFile file;
    if (device == "@") device = meter.device();
    if (device == "file") {
        // open() creates the file, and only then does fileName() give its path.
        QVERIFY(file.open());
        device = file.fileName();
    }

    const Result r = Run(QStringList{"send", "read-address", "--port", device} + options);
    // Exit 1 for a port that cannot be used, where bad input gives 2.
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // The message must also name the device path that failed.
    QVERIFY(r.err.contains(device.toUtf8()));

    // The port is free again and nothing was sent: the meter's first frame is the next one.
    const Result next = Run({"send", "debug", "--port", meter.device()});
    QCOMPARE(next.code, 0);
    QVERIFY(Lines(next.out).contains(U("通信次数：1")));
}

void TestCliSend::strictOptions_data() {
    QTest::addColumn<QString>("peer");  // "meter", or "locked": a pty that keeps 2400 baud
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");  // all of stderr; "@" stands for the device

    // The whole stderr text for a value that is not plain ASCII digits; U is used for the text
    // because one row passes full-width digits, which QLatin1String could not carry.
    const auto notNumber = [](const char* option, const char* text) {
        return QStringLiteral(
                   "quillmere-cli: --%1: '%2' is not a number (decimal digits 0-9 only)\n")
            .arg(QLatin1String(option), U(text));
    };
    // The whole stderr text for digits whose value is outside the range; the text is echoed as
    // given, leading zeros included.
    const auto outOfRange = [](const char* option, const char* text, const char* range) {
        return QStringLiteral("quillmere-cli: --%1: '%2' is out of range %3\n")
            .arg(QLatin1String(option), QLatin1String(text), QLatin1String(range));
    };
    // The ranges as the program prints them in its messages.
    const char* bauds = "50 to 4000000";
    const char* timeouts = "1 to 3600000";
    QTest::newRow("baud 9600: the pty reports it back")
        << "meter" << QStringList{"--baud", "9600"} << 0 << QString();
    // Leading zeros are read by value: 0009600 is 9600 and accepted.
    QTest::newRow("baud, leading zeros")
        << "meter" << QStringList{"--baud=0009600"} << 0 << QString();
    QTest::newRow("baud, top of the range")
        << "meter" << QStringList{"--baud", "4000000"} << 0 << QString();
    QTest::newRow("baud, plus sign")
        << "meter" << QStringList{"--baud", "+2400"} << 2 << notNumber("baud", "+2400");
    QTest::newRow("baud, leading blank")
        << "meter" << QStringList{"--baud", " 2400"} << 2 << notNumber("baud", " 2400");
    QTest::newRow("baud, trailing blank")
        << "meter" << QStringList{"--baud", "2400 "} << 2 << notNumber("baud", "2400 ");
    QTest::newRow("baud, full-width digits")
        << "meter" << QStringList{"--baud", U("２４００")} << 2 << notNumber("baud", "２４００");
    QTest::newRow("baud, empty") << "meter" << QStringList{"--baud="} << 2 << notNumber("baud", "");
    QTest::newRow("baud 1") << "meter" << QStringList{"--baud", "1"} << 2
                            << outOfRange("baud", "1", bauds);
    // All digits, so it is refused for its range and not as a non-number.
    QTest::newRow("baud 2147483647") << "meter" << QStringList{"--baud", "2147483647"} << 2
                                     << outOfRange("baud", "2147483647", bauds);
    QTest::newRow("timeout, leading zeros")
        << "meter" << QStringList{"--timeout-ms", "00005000"} << 0 << QString();
    QTest::newRow("timeout, minus sign")
        << "meter" << QStringList{"--timeout-ms", "-5000"} << 2 << notNumber("timeout-ms", "-5000");
    QTest::newRow("timeout, blank inside")
        << "meter" << QStringList{"--timeout-ms", "5 000"} << 2 << notNumber("timeout-ms", "5 000");
    // "0000" has the value 0, below the lowest timeout of 1.
    QTest::newRow("timeout, zeros only") << "meter" << QStringList{"--timeout-ms", "0000"} << 2
                                         << outOfRange("timeout-ms", "0000", timeouts);
    QTest::newRow("timeout, above an hour") << "meter" << QStringList{"--timeout-ms", "3600001"}
                                            << 2 << outOfRange("timeout-ms", "3600001", timeouts);
    // Twenty digits are too large for 64 bits, yet the range message is expected, not the
    // not-a-number one.
    QTest::newRow("timeout, 20 digits")
        << "meter" << QStringList{"--timeout-ms", "99999999999999999999"} << 2
        << outOfRange("timeout-ms", "99999999999999999999", timeouts);
    QTest::newRow("data bits 08") << "meter" << QStringList{"--data-bits", "08"} << 0 << QString();
    QTest::newRow("data bits 4") << "meter" << QStringList{"--data-bits", "4"} << 2
                                 << outOfRange("data-bits", "4", "5 to 8");
    QTest::newRow("stop bits 02") << "meter" << QStringList{"--stop-bits", "02"} << 0 << QString();
    QTest::newRow("stop bits 3") << "meter" << QStringList{"--stop-bits", "3"} << 2
                                 << outOfRange("stop-bits", "3", "1 to 2");

    // The settings as the link dialog shows them, and what the device kept instead.
    QTest::newRow("even parity refused by the pty")
        << "meter" << QStringList{"--parity", "E"} << 1
        << "quillmere-cli: the port @ rejected the line settings 2400 8E1: the device reports "
           "2400 8N1\n";
    // The message shows the asked settings as rate, data bits, parity letter and stop bits, then
    // what the device kept: asked 2400 7M2, kept 2400 8N2, so the pty took the stop bits only.
    QTest::newRow("7 data bits, mark parity, 2 stop bits refused by the pty")
        << "meter" << QStringList{"--data-bits", "7", "--parity", "M", "--stop-bits", "2"} << 1
        << "quillmere-cli: the port @ rejected the line settings 2400 7M2: the device reports "
           "2400 8N2\n";
    // The rate is read back like the rest.
    QTest::newRow("baud 9600 on a pty that keeps 2400")
        << "locked" << QStringList{"--baud", "9600"} << 1
        << "quillmere-cli: the port @ rejected the line settings 9600 8N1: the device reports "
           "2400 8N1\n";
    // With the locked rate itself asked for, the open succeeds but nothing answers, so the run
    // times out with 3 and an empty stderr.
    QTest::newRow("baud 2400 on a pty that keeps 2400: opened, nobody answers")
        << "locked" << QStringList{"--baud", "2400"} << 3 << QString();
}

// Numbers are decimal digits compared by value; every refusal is one whole message; a
// setting the device does not report back refuses the open.
void TestCliSend::strictOptions() {
    QFETCH(QString, peer);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, err);
    // A meter is started even for the locked rows; its device is then replaced by the locked pty's
    // path.
    Meter meter;
    LockedRatePty locked;
    QString device = meter.device();
    if (peer == "locked") {
        // Skipped rather than failed when the lock could not be set, e.g. when not running as
        // root.
        if (!locked.locked()) QSKIP("locking a pty's settings needs CAP_SYS_ADMIN (root)");
        device = locked.path();
    }
    QVERIFY(!device.isEmpty());

    // The 300 ms timeout keeps the locked-rate row short, since nobody answers on that pty.
    const Result r =
        Run(QStringList{"send", "read-address", "--timeout-ms", "300", "--port", device} + options);
    QCOMPARE(r.code, code);
    // stderr must match exactly with '@' replaced by the device path; an empty err means stderr
    // must be empty.
    QCOMPARE(QString::fromUtf8(r.err), QString(err).replace(u'@', device));
    // A successful run must show read-address's reply caption, so the accepted setting still let
    // the exchange finish.
    if (code == 0) QVERIFY(r.out.contains(U("读取表号回码信息").toUtf8()));
    // Refused options and refused line settings print nothing on stdout; the timeout row's stdout
    // is not checked.
    if (code == 1 || code == 2) QCOMPARE(r.out, QByteArray());
}

void TestCliSend::meterKilledMidReply() {
    // The meter waits two seconds before replying; it dies after the echo, while the
    // reply is awaited with a period far longer than the test waits.
    const MeterAddressText address = DrawAddress(random_);
    Meter meter(address.args() + QStringList{"--delay", "2000"});
    QVERIFY(!meter.device().isEmpty());
    QProcess cli;
    // Started directly rather than through Run so stdout can be read while the process is still
    // running.
    cli.start(QStringLiteral(QM_CLI_PATH),
              QStringList{"send", "read-data", "--port", meter.device(), "--timeout-ms", "60000"} +
                  address.args());
    QVERIFY(cli.waitForStarted(30000));

    // Each line is on stdout as it happens, while the exchange still runs.
    QByteArray out;
    // Polls until the echo caption appears; the program must still be running then, with the reply
    // 2000 ms away.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains(U("命令回显").toUtf8()),
                             30000);
    QCOMPARE(cli.state(), QProcess::Running);

    // The meter goes away while the program is waiting up to 60000 ms for the reply.
    meter.killNow();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cli.waitForFinished(30000));
    // Ending well under the 60000 ms timeout shows the lost port, not the timer, ended the run.
    QVERIFY(clock.elapsed() < 30000);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // Exit 1, the same code as a port that cannot be opened.
    QCOMPARE(cli.exitCode(), 1);
    out += cli.readAllStandardOutput();
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // The message must say the port was lost and name the device.
    QVERIFY2(err.contains(u"port lost") && err.contains(meter.device()), qPrintable(err));
    const QStringList lines = Lines(out);
    QCOMPARE(lines.size(), 2);  // sent and echo; no reply, no timeout line
    // The first line is the sent read-data line, and the second, by the count above, is the echo.
    QVERIFY(lines[0].startsWith(U("发送读取数据命令：")));
}

// Builds a main without a GUI that runs the private slots of TestCliSend, each data slot feeding
// its test.
QTEST_GUILESS_MAIN(TestCliSend)
#include "tst_cli_send.moc"
