// quillmere-cli records through the real executable: the three outputs' bytes, the filters in
// local time, the production runs' meters and numbers, bad options, no rows, and records that
// cannot be read.
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "RecordsSupport.h"
#include "UrlShapes.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"

using namespace qm::records;
using qm::test::Finished;

namespace {

// 2024-05-01 00:00:00 UTC, 08:00 in Asia/Shanghai (no daylight saving).
constexpr qint64 kMay1 = 1714521600000;
// One minute in milliseconds; the rows below sit whole minutes after kMay1, e.g. 930 minutes is 15
// h 30 min, 23:30 in Shanghai time.
constexpr qint64 kMinute = 60000;

// Row i is told apart by its port, /dev/ttyS<i>.
QList<ExchangeRecord> Rows() {
    QList<ExchangeRecord> rows;
    const auto row = [&](qint64 ms, const char* meter, const char* factory, const char* command,
                         Outcome outcome) {
        ExchangeRecord r = qm::test::FullRecord(ms);
        // rows.size() is read before the row is appended, so the first row gets ttyS0 and each
        // port's number equals the row's index in this list.
        r.port = QStringLiteral("/dev/ttyS%1").arg(rows.size());
        r.meter = meter;
        r.factory = factory;
        r.command = command;
        r.outcome = outcome;
        rows << r;
    };
    row(kMay1, "00000001", "786710", "read-data", Outcome::Ok);                   // 05-01 08:00
    row(kMay1 + 930 * kMinute, "00000002", "786710", "valve", Outcome::Timeout);  // 05-01 23:30
    // 970 minutes is 16 h 10 min after kMay1: still the first day in UTC, but past local midnight
    // in Shanghai, so the day filters below must put it on the next day.
    row(kMay1 + 970 * kMinute, "00000001", "123456", "recharge", Outcome::Ok);    // 05-02 00:10
    // 1515 minutes and 30 s is 25 h 15 min 30 s after kMay1; the second-precision filters bracket
    // it at :29 and :30.
    row(kMay1 + 1515 * kMinute + 30000, "00000001", "786710", "",
        Outcome::Unsolicited);              // 09:15:30
    rows[0].station = QStringLiteral("A");  // widths differ: 1 against 5 columns of 工位-3
    // verified now has three states across the rows: true from FullRecord in rows 0 and 1, false
    // in row 2, and unset in row 3, which JSON prints as null.
    rows[2].verified = false;
    rows[3].verified.reset();
    // Row 3 also has no reply, which JSON prints as an empty object.
    rows[3].reply = {};
    return rows;
}

class Cli {
  public:
    // The store is opened on a file in the object's own temporary folder and is closed again at
    // the end of the constructor, before any CLI run reads the file; every test checks ok() before
    // going on.
    Cli() {
        path_ = dir_.filePath("records.sqlite3");
        QString error;
        const auto store = RecordStore::open(LocationFromText(path_), &error);
        if (store) error = qm::test::WriteAll(*store, Rows());
        ok_ = error.isEmpty();
        if (!ok_) qWarning() << error;
    }
    bool ok() const { return ok_; }
    QString path() const { return path_; }
    QString dir(const QString& name) const { return dir_.filePath(name); }

    // Runs `records ARGS --records PATH` in Shanghai time.
    Finished run(QStringList args, bool withPath = true,
                 QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const {
        // env is taken by value, so the TZ set here never reaches the caller's environment;
        // Shanghai has no daylight saving, so local midnight is always 16:00 UTC.
        env.insert("TZ", "Asia/Shanghai");
        args.prepend("records");
        // withPath false leaves the file to be chosen by the environment or the default, as
        // environmentChoosesRecords needs.
        if (withPath) args << "--records" << path_;
        return qm::test::Run(QM_CLI_PATH, args, env);
    }
    // The rows' numbers in the order printed, from --json output.
    static QList<int> Ports(const QByteArray& out) {
        QList<int> found;
        for (const QByteArray& line : out.split('\n')) {
            if (line.isEmpty()) continue;
            // Each non-empty line is one JSON object; a line that is not JSON gives an empty port
            // and so the number 0.
            const QString port = QJsonDocument::fromJson(line).object().value("port").toString();
            found << port.mid(QStringLiteral("/dev/ttyS").size()).toInt();
        }
        return found;
    }

  private:
    // Removed with the Cli object, so each test works on its own fresh file.
    QTemporaryDir dir_;
    QString path_;
    bool ok_ = false;
};

// Terminal columns of the texts these tests print: CJK ideographs take two.
int Columns(const QString& text) {
    int width = 0;
    // Only the CJK Unified Ideographs block counts two; every other UTF-16 unit counts one, e.g.
    // two ideographs, a hyphen and a digit give 6.
    for (const QChar c : text) width += c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF ? 2 : 1;
    return width;
}

}  // namespace

class TestCliRecords : public QObject {
    Q_OBJECT

  private slots:
    void csvBytes_data();
    void csvBytes();
    void json();
    void tableAlignedByWidth();
    void tableBytes();
    void filters_data();
    void filters();
    void badOptions_data();
    void badOptions();
    void noRows();
    void unreadable_data();
    void unreadable();
    void environmentChoosesRecords();
    void readOnlyFolderAsOrdinaryUser();
    void urlSecretsInNoOutput_data();
    void urlSecretsInNoOutput();
    void resultsAndNumbers_data();
    void resultsAndNumbers();
};

void TestCliRecords::csvBytes_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("zh") << "zh"
                        << QByteArray(
                               "时间,UTC 时间,工位,操作员,端口,串口参数,命令,厂商号,表号,"
                               "新厂商号,新表号,表底数,购买次数,购买量,阀门,时钟,结果,回复,"
                               "充值核对,发送帧,回复帧");
    QTest::newRow("en") << "en"
                        << QByteArray(
                               "Time,UTC time,Station,Operator,Port,Line,Command,Factory,"
                               "Meter,New factory,New meter,Base reading,Purchase count,"
                               "Purchase amount,Valve,Clock,Outcome,Reply,Verified,"
                               "Sent frame,Reply frame");
}

void TestCliRecords::csvBytes() {
    QFETCH(QString, lang);
    QFETCH(QByteArray, header);
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    ExchangeRecord r = qm::test::FullRecord(1714528800123);
    // timeLocal is set by hand so the first column does not depend on the zone; the second column
    // is the UTC time two hours earlier.
    r.timeLocal = "2024-05-01T10:00:00.123+08:00";
    // The station holds quotes and a space, the operator a comma, the clock a CR LF: each must be
    // quoted, and the quotes doubled.
    r.station = "工位 \"3\"";
    r.operatorName = "li,wei";
    r.clock = "2024-05-01\r\n10:00:00";
    {
        // The store lives only inside this block, so it is closed before the CLI reads the file.
        const auto store = RecordStore::open(LocationFromText(path), nullptr);
        QVERIFY(store);
        QCOMPARE(store->write(r), QString());
    }
    const Finished f =
        qm::test::Run(QM_CLI_PATH, {"records", "--csv", "--lang", lang, "--records", path});
    QCOMPARE(f.code, 0);
    const QByteArray row =
        "2024-05-01T10:00:00.123+08:00,2024-05-01T02:00:00.123Z,\"工位 \"\"3\"\"\",\"li,wei\","
        "/dev/ttyUSB0,2400 8N1,recharge,786710,45342312,786711,45342313,000012345,2,1000,close,"
        "\"2024-05-01\r\n10:00:00\",ok,\"{\"\"amount\"\":1000,\"\"count\"\":2,\"\"verified\"\":"
        "true}\","
        "true,FE FE FE 68 10 12 23 34 45 67 89 00 04 05 A0 13 00 02 E8 03 AB 16,"
        "FE FE FE 68 10 12 23 34 45 67 89 00 84 03 A0 13 00 CD 16";
    // The three leading bytes are the UTF-8 byte order mark; every row, the last one too, ends in
    // CR LF, while the CR LF inside the clock stays within its quotes.
    QCOMPARE(f.out, "\xEF\xBB\xBF" + header + "\r\n" + row + "\r\n");
}

void TestCliRecords::json() {
    Cli cli;
    QVERIFY(cli.ok());
    const Finished f = cli.run({"--json"});
    QCOMPARE(f.code, 0);
    // Rows come newest first, so the ports come out in reverse of their order in Rows().
    QCOMPARE(Cli::Ports(f.out), (QList<int>{3, 2, 1, 0}));  // newest first
    const QList<QByteArray> lines = f.out.trimmed().split('\n');
    const QJsonObject newest = QJsonDocument::fromJson(lines[0]).object();
    // Row 3, the newest, shows the empty command, unset verified and missing reply set in Rows().
    QCOMPARE(newest.value("command").toString(), QString());
    QCOMPARE(newest.value("outcome").toString(), QString("unsolicited"));
    QVERIFY(newest.value("verified").isNull());
    QCOMPARE(newest.value("reply").toObject(), QJsonObject());
    const QJsonObject recharge = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(recharge.value("verified"), QJsonValue(false));
    QCOMPARE(recharge.value("reply").toObject().value("amount").toInt(), 1000);
    // Row 2 is 970 minutes after kMay1, printed in UTC with milliseconds and a Z instead of
    // Shanghai time.
    QCOMPARE(recharge.value("time_utc").toString(), QString("2024-05-01T16:10:00.000Z"));
    QCOMPARE(recharge.value("station").toString(), QString("工位-3"));
    QCOMPARE(recharge.value("factory").toString(), QString("123456"));
    QCOMPARE(recharge.value("new_meter").toString(), QString("45342313"));
    QCOMPARE(recharge.value("sent_hex").toString(), qm::test::FullRecord().sentHex);
    // The JSON keys match the 21 CSV columns in count.
    QCOMPARE(recharge.keys().size(), 21);
}

void TestCliRecords::tableAlignedByWidth() {
    Cli cli;
    QVERIFY(cli.ok());
    for (const char* lang : {"zh", "en"}) {
        // Without --json or --csv the records print as a table.
        const Finished f = cli.run({"--lang", lang});
        QCOMPARE(f.code, 0);
        const QStringList lines = QString::fromUtf8(f.out).split('\n', Qt::SkipEmptyParts);
        // One header line and a line for each of the four rows.
        QCOMPARE(lines.size(), 5);
        // The port column starts at the same terminal column on every line, after stations
        // "工位-3" (6 columns) and "A" (1).
        QList<int> starts;
        for (const QString& line : lines) {
            // The port column is found by a row's port value or the header word in either
            // language.
            const qsizetype at = line.indexOf(QRegularExpression("/dev/ttyS|端口|Port"));
            QVERIFY2(at > 0, qPrintable(line));
            // Positions are measured in terminal columns, not characters, since the ideographs
            // take two columns each.
            starts << Columns(line.left(at));
        }
        QVERIFY2(std::all_of(starts.begin(), starts.end(), [&](int s) { return s == starts[0]; }),
                 qPrintable(lines.join('\n')));
        // The oldest row: the station's local time as recorded, without offset, then "A".
        const QString local = Rows()[0].timeLocal;
        // The table shows the first 10 characters of the local time, a space, then the 8
        // characters after the T, dropping milliseconds and offset; two spaces then separate the
        // column from station A.
        QVERIFY2(lines[4].startsWith(local.left(10) + ' ' + local.mid(11, 8) + "  A "),
                 qPrintable(lines[4]));
    }
}

void TestCliRecords::tableBytes() {
    // The values sent gathered into one column, verified as a word, the reply last and left
    // out where there is none.
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    ExchangeRecord r = qm::test::FullRecord(1714528800123);
    r.timeLocal = "2024-05-01T10:00:00.123+08:00";
    ExchangeRecord older = r;
    // One second older, so it is listed second, under the row with a reply.
    older.timeUtc = r.timeUtc.addSecs(-1);
    older.verified = false;
    older.reply = {};
    // With no clock the Clock= part is missing and its place filled with as many spaces.
    older.clock.clear();
    {
        const auto store = RecordStore::open(LocationFromText(path), nullptr);
        QVERIFY(store);
        QCOMPARE(qm::test::WriteAll(*store, {older, r}), QString());
    }
    const Finished f = qm::test::Run(QM_CLI_PATH, {"records", "--lang", "en", "--records", path});
    QCOMPARE(f.code, 0);
    const QString sent =
        "New factory=786711 New meter=45342313 Base reading=000012345 "
        "Purchase count=2 Purchase amount=1000 Valve=close";
    const QString clock = " Clock=2024-05-01 10:00:00";
    // The Sent column is as wide as the sent values plus the clock; with the two-space gap, the
    // header word Sent of 4 characters is followed by that width minus 2 spaces.
    const QString expected =
        "Time                 Station  Operator  Port          Command   Factory  Meter     Sent" +
        QString(sent.size() + clock.size() - 2, ' ') + "Outcome  Verified  Reply\n" +
        "2024-05-01 10:00:00  工位-3   li.wei    /dev/ttyUSB0  recharge  786710   45342312  " +
        sent + clock + "  ok       yes       {\"amount\":1000,\"count\":2,\"verified\":true}\n" +
        "2024-05-01 10:00:00  工位-3   li.wei    /dev/ttyUSB0  recharge  786710   45342312  " +
        sent + QString(clock.size(), ' ') + "  ok       no\n";
    QCOMPARE(QString::fromUtf8(f.out), expected);
}

void TestCliRecords::filters_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("meter") << QStringList{"--meter", "00000001"} << QList<int>{3, 2, 0};
    // The meter given as 1 matches 00000001, so the filter pads it to eight digits.
    QTest::newRow("meter unpadded") << QStringList{"--meter", "1"} << QList<int>{3, 2, 0};
    QTest::newRow("meter and factory")
        << QStringList{"--meter", "1", "--factory", "786710"} << QList<int>{3, 0};
    QTest::newRow("command") << QStringList{"--command", "valve"} << QList<int>{1};
    QTest::newRow("outcome") << QStringList{"--outcome", "unsolicited"} << QList<int>{3};
    // A bare day starts at local midnight: row 2 at 16:10 UTC already falls on the next local day,
    // while row 1 at 23:30 local does not.
    QTest::newRow("since day") << QStringList{"--since", "2024-05-02"} << QList<int>{3, 2};
    QTest::newRow("until day includes it")
        << QStringList{"--until", "2024-05-01"} << QList<int>{1, 0};
    QTest::newRow("minutes") << QStringList{"--since", "2024-05-01 23:30", "--until",
                                            "2024-05-02 00:10"}
                             << QList<int>{2, 1};
    QTest::newRow("since second") << QStringList{"--since", "2024-05-02 09:15:30"} << QList<int>{3};
    // One second before row 3 leaves it out.
    QTest::newRow("until second") << QStringList{"--until", "2024-05-02 09:15:29"}
                                  << QList<int>{2, 1, 0};
    QTest::newRow("limit keeps newest") << QStringList{"--limit", "2"} << QList<int>{3, 2};
}

void TestCliRecords::filters() {
    QFETCH(QStringList, args);
    QFETCH(QList<int>, rows);
    Cli cli;
    QVERIFY(cli.ok());
    // args is a local copy, so appending --json does not touch the test data.
    const Finished f = cli.run(args << "--json");
    QVERIFY2(f.code == 0, f.err);
    QCOMPARE(Cli::Ports(f.out), rows);
}

void TestCliRecords::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such day") << QStringList{"--since", "2024-02-30"} << "--since: '2024-02-30'";
    QTest::newRow("hour 25") << QStringList{"--until", "2024-05-01 25:00"} << "--until";
    QTest::newRow("word") << QStringList{"--since", "yesterday"} << "not a date";
    QTest::newRow("T separator") << QStringList{"--since", "2024-05-01T10:00"} << "not a date";
    QTest::newRow("empty interval")
        << QStringList{"--since", "2024-05-02", "--until", "2024-05-01"} << "not before";
    QTest::newRow("meter letters") << QStringList{"--meter", "12a"} << "--meter";
    QTest::newRow("meter too long") << QStringList{"--meter", "123456789"} << "--meter";
    QTest::newRow("meter sign") << QStringList{"--meter", "+1"} << "--meter";
    QTest::newRow("factory") << QStringList{"--factory", "1234567"} << "--factory";
    QTest::newRow("limit 0") << QStringList{"--limit", "0"} << "--limit";
    QTest::newRow("limit negative") << QStringList{"--limit", "-1"} << "--limit";
    QTest::newRow("command") << QStringList{"--command", "reset"} << "--command: 'reset'";
    QTest::newRow("outcome") << QStringList{"--outcome", "lost-port"} << "--outcome";
    QTest::newRow("lang") << QStringList{"--lang", "fr"} << "--lang";
    QTest::newRow("two formats") << QStringList{"--json", "--csv"} << "exclude";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "bogus";
    QTest::newRow("argument") << QStringList{"extra"} << "extra";
    QTest::newRow("twice") << QStringList{"--meter", "1", "--meter", "2"} << "twice";
    QTest::newRow("missing value") << QStringList{"--meter"} << "meter";
    QTest::newRow("two listings") << QStringList{"--results", "--numbers"} << "exclude";
    QTest::newRow("listing as CSV") << QStringList{"--numbers", "--csv"} << "--csv does not go";
    QTest::newRow("results by command")
        << QStringList{"--results", "--command", "valve"} << "--command does not go";
}

void TestCliRecords::badOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Cli cli;
    QVERIFY(cli.ok());
    // The records' place first, so that an option missing its value stays last.
    args = QStringList{"records", "--records", cli.path()} + args;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "Asia/Shanghai");
    const Finished bad = qm::test::Run(QM_CLI_PATH, args, env);
    // Exit code 2 marks bad usage, apart from code 1 for records that cannot be read.
    QCOMPARE(bad.code, 2);
    QCOMPARE(bad.out, QByteArray());
    QVERIFY2(bad.err.contains(message.toUtf8()), bad.err);
}

void TestCliRecords::noRows() {
    Cli cli;
    QVERIFY(cli.ok());
    // --lang with en appended selects the table; each of the three outputs prints nothing on
    // stdout when no row matches, and names the file on stderr.
    for (const char* format : {"--json", "--csv", "--lang"}) {
        QStringList args{"--meter", "99999999", format};
        if (QByteArray(format) == "--lang") args << "en";
        const Finished f = cli.run(args);
        QCOMPARE(f.code, 0);
        QCOMPARE(f.out, QByteArray());
        QVERIFY2(f.err.contains("no records match") && f.err.contains(cli.path().toUtf8()), f.err);
    }
}

void TestCliRecords::unreadable_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<QString>("message");
    // 2048 bytes of one letter carry no SQLite header.
    QTest::newRow("not a database") << QByteArray(2048, 'z') << "not a database";
    QTest::newRow("missing") << QByteArray() << "there is no records file";
}

void TestCliRecords::unreadable() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const Finished f = qm::test::Run(QM_CLI_PATH, {"records", "--records", path});
    QCOMPARE(f.code, 1);
    QCOMPARE(f.out, QByteArray());
    QVERIFY2(f.err.contains(message.toUtf8()) && f.err.contains(path.toUtf8()), f.err);
    QCOMPARE(QFileInfo::exists(path), !content.isEmpty());  // reading never creates the file
}

void TestCliRecords::environmentChoosesRecords() {
    Cli cli;
    QVERIFY(cli.ok());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLMERE_RECORDS", cli.path());
    // Only the variable names the file here.
    Finished f = cli.run({"--json"}, false, env);
    QCOMPARE(f.code, 0);
    QCOMPARE(Cli::Ports(f.out).size(), 4);

    // --records wins over the variable.
    env.insert("QUILLMERE_RECORDS", cli.dir("elsewhere.sqlite3"));
    f = cli.run({"--json"}, true, env);
    QCOMPARE(f.code, 0);
    QCOMPARE(Cli::Ports(f.out).size(), 4);

    env.insert("QUILLMERE_RECORDS", "off");
    // The variable set to off makes the listing fail with code 1, and the message names the
    // setting.
    f = cli.run({}, false, env);
    QCOMPARE(f.code, 1);
    QVERIFY2(f.err.contains("QUILLMERE_RECORDS=off"), f.err);

    // The default file of a user without records.
    env.remove("QUILLMERE_RECORDS");
    // HOME points at a folder that does not exist and XDG_DATA_HOME is removed, so the default
    // file lies under HOME and reading it fails with a message naming its path.
    env.insert("HOME", cli.dir("home"));
    env.remove("XDG_DATA_HOME");
    f = cli.run({}, false, env);
    QCOMPARE(f.code, 1);
    QVERIFY2(f.err.contains(cli.dir("home/.local/share/quillmere/records.sqlite3").toUtf8()),
             f.err);
}

void TestCliRecords::readOnlyFolderAsOrdinaryUser() {
    // Records read from a folder the user may not write, the file in WAL mode with rows,
    // by a user who may not write either: shown in full, nothing created or changed.
    Cli cli;
    QVERIFY(cli.ok());
    QTemporaryDir dir;
    // The temporary folder is opened to others so the other user can reach the folder inside it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString folder = dir.filePath("ro");
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + "/r.sqlite3";
    QVERIFY(QFile::copy(cli.path(), path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
    // With the file at 0444 and the folder at 0555, no one but a privileged user may write the
    // file or create a journal beside it.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file's bytes are kept to show afterwards that reading changed nothing.
    const QByteArray before = file.readAll();
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "Asia/Shanghai");
    // HOME is the read-only folder, so no default file can be made under a writable home.
    env.insert("HOME", folder);
    // setpriv runs the CLI with real and effective user and group 65534 and no supplementary
    // groups, so the process has none of the test user's rights.
    const Finished f = qm::test::Run("setpriv",
                                     {"--reuid=65534", "--regid=65534", "--clear-groups",
                                      QM_CLI_PATH, "records", "--json", "--records", path},
                                     env);
    QVERIFY2(f.code == 0, f.err);
    QCOMPARE(Cli::Ports(f.out), (QList<int>{3, 2, 1, 0}));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The folder holds only the database file afterwards: no journal or other side file was left.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"r.sqlite3"});
}

void TestCliRecords::urlSecretsInNoOutput_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("secrets");
    for (const qm::test::UrlShape& shape : qm::test::UrlShapes())
        QTest::newRow(shape.name) << shape.url << shape.secrets;
}

void TestCliRecords::urlSecretsInNoOutput() {
    // Every program that takes the records' place, given it as an option or through the
    // environment: neither output stream holds any part of a secret.
    QFETCH(QString, url);
    QFETCH(QStringList, secrets);
    // A port path that does not exist, so the send and produce runs fail too, whatever happens
    // with the records.
    const QString port = QStringLiteral("/nonexistent/ttyQM");
    const QList<QStringList> runs{
        {"records"},
        {"send", "read-data", "--port", port},
        {"produce", "--port", port, "--count", "1"},
    };
    // Three programs, each given the URL in two ways: six runs for each URL shape.
    for (const QStringList& args : runs) {
        for (const bool viaEnvironment : {false, true}) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            QStringList all = args;
            if (viaEnvironment)
                env.insert("QUILLMERE_RECORDS", url);
            else
                all << "--records" << url;
            const Finished f = qm::test::Run(QM_CLI_PATH, all, env);
            // Any positive exit code passes; a crash or hang gives -1 and fails.
            QVERIFY2(f.code > 0, qPrintable(args.join(' ')));
            QVERIFY2(!f.err.isEmpty(), qPrintable(args.join(' ')));
            // Each part of a secret is searched for on its own, so showing half of a password
            // fails too.
            for (const QString& secret : secrets) {
                QVERIFY2(!f.out.contains(secret.toUtf8()), f.out.constData());
                QVERIFY2(!f.err.contains(secret.toUtf8()), f.err.constData());
            }
        }
    }
}

void TestCliRecords::resultsAndNumbers_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("meters");  // in the order listed
    QTest::newRow("results, newest first")
        << QStringList{"--results"} << QStringList{"00000003", "00000002", "00000001"};
    QTest::newRow("results of a meter")
        << QStringList{"--results", "--meter", "2"} << QStringList{"00000002"};
    QTest::newRow("results of a factory")
        << QStringList{"--results", "--factory", "123456"} << QStringList{"00000003"};
    // The result of meter 00000003 lies on the next local day and drops out.
    QTest::newRow("results of a day")
        << QStringList{"--results", "--until", "2024-05-01"} << QStringList{"00000002", "00000001"};
    QTest::newRow("results, limit")
        << QStringList{"--results", "--limit", "1"} << QStringList{"00000003"};
    QTest::newRow("numbers") << QStringList{"--numbers", "--factory", "786710"}
                             << QStringList{"00000002", "00000001"};
    QTest::newRow("numbers of a meter")
        << QStringList{"--numbers", "--meter", "00000001"} << QStringList{"00000001"};
    // Factory 123456 has a result but no allocated number, so the listing is empty.
    QTest::newRow("no number of another factory")
        << QStringList{"--numbers", "--factory", "123456"} << QStringList{};
}

// --results and --numbers: the production runs' meters and numbers, with the filters that
// apply to them, as JSON and as a table in either language.
void TestCliRecords::resultsAndNumbers() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, meters);
    Cli cli;
    QVERIFY(cli.ok());
    {
        QString error;
        // The store is closed when this block ends, before the CLI runs.
        auto store = RecordStore::open(LocationFromText(cli.path()), &error);
        QVERIFY2(store, qPrintable(error));
        MeterResults results(*store);
        const auto result = [&](qint64 ms, const char* factory, const char* meter, bool pass) {
            MeterResultRow r;
            r.time = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
            r.station = QStringLiteral("工位-3");
            r.runId = QStringLiteral("run-1");
            r.factory = factory;
            r.meter = meter;
            r.pass = pass;
            if (!pass) {
                r.failedStep = QStringLiteral("clear");
                r.reason = QStringLiteral("timeout");
            }
            // The lambda returns the write's error text, empty on success.
            return results.write(r);
        };
        QCOMPARE(result(kMay1, "786710", "00000001", true), QString());
        QCOMPARE(result(kMay1 + 930 * kMinute, "786710", "00000002", false), QString());
        QCOMPARE(result(kMay1 + 970 * kMinute, "123456", "00000003", true), QString());
        MeterNumbers numbers(*store);
        QCOMPARE(numbers.allocateNext("786710", "A", "run-1").meter, QString("00000001"));
        // Only the first number is marked written; the second stays as allocated.
        QCOMPARE(numbers.markWritten("786710", "00000001"), QString());
        QTest::qWait(2);  // the second number changes later
        // The later allocation is listed first, so numbers come out as 00000002 then 00000001.
        QCOMPARE(numbers.allocateNext("786710", "A", "run-1").meter, QString("00000002"));
    }
    const Finished json = cli.run(args + QStringList{"--json"});
    QVERIFY2(json.code == 0, json.err);
    QStringList listed;
    for (const QByteArray& line : json.out.split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        listed << o.value("meter").toString();
        // Among the results only meter 00000002 failed, and only it carries step and reason.
        if (o.value("meter") == "00000002" && args.first() == "--results") {
            QCOMPARE(o.value("result"), "fail");
            QCOMPARE(o.value("step"), "clear");
            QCOMPARE(o.value("reason"), "timeout");
        }
        if (o.value("meter") == "00000001" && args.first() == "--numbers")
            QCOMPARE(o.value("state"), "written");
    }
    QCOMPARE(listed, meters);
    // With nothing listed no table runs are made; stderr must still say nothing matched.
    if (meters.isEmpty()) {
        QVERIFY2(json.err.contains("no meter numbers match"), json.err);
        return;
    }
    for (const char* lang : {"zh", "en"}) {
        const Finished table = cli.run(args + QStringList{"--lang", lang});
        QCOMPARE(table.code, 0);
        const QStringList lines = QString::fromUtf8(table.out).split(u'\n', Qt::SkipEmptyParts);
        // One header line and one line per meter, in the order the JSON gave.
        QCOMPARE(lines.size(), meters.size() + 1);  // the header and a line each
        const bool zh = QByteArray(lang) == "zh";
        // The results table starts with the time column, the numbers table with the factory
        // column.
        QVERIFY2(lines[0].startsWith(args.first() == "--results" ? (zh ? "时间" : "Time")
                                                                 : (zh ? "厂商号" : "Factory")),
                 qPrintable(lines[0]));
        for (int i = 0; i < meters.size(); ++i) QVERIFY(lines[i + 1].contains(meters[i]));
    }
}

QTEST_GUILESS_MAIN(TestCliRecords)
#include "tst_cli_records.moc"
