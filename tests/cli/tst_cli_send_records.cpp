// quillmere-cli send keeps a record of every exchange: real SQLite files, the virtual meter on
// a pty, and records that cannot be kept. A run stopped while its lines wait for their rows
// (send and produce alike) tells of the stop after the last of them.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

#include "CliRun.h"
#include "RandomAddress.h"
#include "records/store/RecordStore.h"

namespace {

using namespace qm::test;
using qm::records::ExchangeRecord;
using qm::records::Outcome;

// The meter's address, drawn for each test; the commands are sent to it.
MeterAddressText gAddress;

// A virtual meter at this test's address.
class AddressedMeter : public Meter {
  public:
    explicit AddressedMeter(const QStringList& args = {}) : Meter(gAddress.args() + args) {}
};

// The rows in `path`, oldest first.
QList<ExchangeRecord> Rows(const QString& path) {
    QString error;
    qm::records::StoreOptions options;
    options.create = false;
    auto store =
        qm::records::RecordStore::open(qm::records::LocationFromText(path), &error, options);
    if (!store) {
        qWarning() << "cannot open" << path << error;
        return {};
    }
    QList<ExchangeRecord> rows = store->query({}).rows;
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// A file's bytes; empty when it cannot be read.
QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another program's SQLite file at `path`, made by `statements`; its bytes (empty if it could
// not be made).
QByteArray ForeignFile(const QString& path, const QStringList& statements) {
    const QString name = QStringLiteral("foreign");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) return {};
        QSqlQuery q(db);
        for (const QString& statement : statements)
            if (!q.exec(statement)) return {};
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return Bytes(path);
}

// Reads what `cli` prints into `out` until `done()` holds or `ms` have passed; done().
template <typename Done>
bool ReadUntil(QProcess& cli, QByteArray& out, const Done& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        cli.waitForReadyRead(10);
        out += cli.readAll();
    }
    return done();
}

Result Send(const QString& port, const QString& records, const QStringList& args) {
    return Run(QStringLiteral(QM_CLI_PATH),
               QStringList{"send", "--port", port, "--records", records} + args + gAddress.args());
}

}  // namespace

class TestCliSendRecords : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(dir_.isValid());
        gAddress = DrawAddress(random_);
    }
    void cleanup() { ReportSeedOnFailure(); }

    // One run of all nine commands: a row each, in order, with what was sent; the new file
    // is the owner's alone.
    void everyCommandIsARow() {
        AddressedMeter meter;
        const QString db = dir_.filePath("all.sqlite3");
        const Result r =
            Send(meter.device(), db,
                 {"read-address", "write-address", "valve", "recharge", "clear", "base-reading",
                  "read-data", "clock", "debug", "--valve", "close", "--count", "1", "--amount",
                  "500", "--reading", "000012345", "--time", "2025-03-05 09:07:30"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), r.err.constData());

        const QList<ExchangeRecord> rows = Rows(db);
        QCOMPARE(rows.size(), 9);
        const QStringList order{"read-address", "write-address", "valve", "recharge", "clear",
                                "base-reading", "read-data",     "clock", "debug"};
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(rows[i].command, order[i]);
            QCOMPARE(rows[i].outcome, Outcome::Ok);
            QCOMPARE(rows[i].port, meter.device());
            QCOMPARE(rows[i].line, QStringLiteral("2400 8N1"));
            QVERIFY(!rows[i].replyHex.isEmpty());
        }
        QCOMPARE(rows[0].meter, QString());  // broadcast
        QCOMPARE(rows[1].newFactory, gAddress.factory);
        QCOMPARE(rows[1].newMeter, gAddress.meter);
        QCOMPARE(rows[2].valve, QStringLiteral("close"));
        QCOMPARE(rows[3].purchaseCount, QStringLiteral("1"));
        QCOMPARE(rows[3].purchaseAmount, QStringLiteral("500"));
        QCOMPARE(rows[3].verified, std::optional<bool>(true));
        QCOMPARE(rows[5].baseReading, QStringLiteral("000012345"));
        QCOMPARE(rows[6].reply.value("usage").toInt(), 12345);
        QCOMPARE(rows[7].clock, QStringLiteral("2025-03-05 09:07:30"));
        QCOMPARE(rows[8].meter, gAddress.meter);

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(db).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // A purchase the meter refuses (count out of sequence): its reply does not match.
    void rechargeNotVerified() {
        AddressedMeter meter;
        const QString db = dir_.filePath("recharge.sqlite3");
        const Result r = Send(meter.device(), db, {"recharge", "--count", "5", "--amount", "500"});
        QCOMPARE(r.code, 0);
        const QList<ExchangeRecord> rows = Rows(db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].outcome, Outcome::Ok);
        QCOMPARE(rows[0].verified, std::optional<bool>(false));
    }

    void timeoutIsARow() {
        AddressedMeter meter({"--silent-on", "read-data"});
        const QString db = dir_.filePath("timeout.sqlite3");
        const Result r = Send(meter.device(), db, {"read-data", "--timeout-ms", "200"});
        QCOMPARE(r.code, 3);
        const QList<ExchangeRecord> rows = Rows(db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].command, QStringLiteral("read-data"));
        QCOMPARE(rows[0].outcome, Outcome::Timeout);
        QVERIFY(!rows[0].sentHex.isEmpty());
        QVERIFY(rows[0].replyHex.isEmpty());
    }

    // The meter's pty goes while the reply is awaited.
    void lostPortIsARow() {
        AddressedMeter meter({"--silent-on", "read-data"});
        const QString db = dir_.filePath("lost.sqlite3");
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PATH),
                  QStringList{"send", "--port", meter.device(), "--records", db, "read-data",
                              "--timeout-ms", "20000"} +
                      gAddress.args());
        QVERIFY(meter.waitForLog("reply withheld"));
        meter.killNow();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 1);
        const QList<ExchangeRecord> rows = Rows(db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].outcome, Outcome::Lost);
    }

    // Records that cannot be kept do not stop the exchange: one line says why, one counts the
    // rows lost, and the exit code is the exchange's.
    void recordsUnavailable_data() {
        QTest::addColumn<QString>("records");
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("folder that cannot exist") << "/dev/null/quillmere/records.sqlite3" << false;
        QTest::newRow("read-only folder, as nobody") << "ro/records.sqlite3" << true;
    }
    void recordsUnavailable() {
        QFETCH(QString, records);
        QFETCH(bool, asNobody);
        AddressedMeter meter;
        QProcess cli;
        QStringList args = QStringList{"send",  "--port",       meter.device(), "--records",
                                       records, "read-address", "read-data"} +
                           gAddress.args();
        if (asNobody) {
            // Root writes anywhere: nobody runs the program, on a pty and a folder it may
            // read but not write.
            QVERIFY(QDir(dir_.path()).mkdir("ro"));
            QFile::setPermissions(dir_.path(), QFile::Permissions(0x7755));
            QFile::setPermissions(dir_.filePath("ro"), QFile::Permissions(0x5555));
            ::chmod(QFile::encodeName(meter.device()).constData(), 0666);
            cli.setWorkingDirectory(dir_.path());
            args.prepend(QStringLiteral(QM_CLI_PATH));
            cli.start("setpriv",
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args);
        } else {
            cli.start(QStringLiteral(QM_CLI_PATH), args);
        }
        QVERIFY(cli.waitForFinished(30000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QStringList err =
            QString::fromUtf8(cli.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(out.contains(QStringLiteral("表号：%1 %2").arg(gAddress.factory, gAddress.meter)));
        QCOMPARE(err.size(), 2);
        QVERIFY2(err[0].startsWith("quillmere-cli: records are not being kept: "),
                 qPrintable(err[0]));
        QCOMPARE(err[1], QStringLiteral("quillmere-cli: 2 exchange records were not written"));
    }

    // The records open while the port opens: when neither opens, the records' line still
    // comes first, then the port's, exit 1 and nothing sent; another program's file is left
    // as it was.
    void recordsAndPortFail_data() {
        QTest::addColumn<QString>("records");  // "foreign": an SQLite file of another program
        QTest::addColumn<QString>("device");   // "@": the meter's pty
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("portMessage");

        const QString missing = QStringLiteral("/dev/quillmere-no-such-port");
        const QString cannotExist = QStringLiteral("/dev/null/quillmere/records.sqlite3");
        const QString openFailed = QString::fromUtf8("串口打开失败!");
        QTest::newRow("foreign file, missing device")
            << "foreign" << missing << QStringList{} << openFailed;
        QTest::newRow("foreign file, line settings refused")
            << "foreign"
            << "@" << QStringList{"--parity", "E"} << "rejected the line settings";
        QTest::newRow("folder that cannot exist, missing device")
            << cannotExist << missing << QStringList{} << openFailed;
        QTest::newRow("folder that cannot exist, line settings refused")
            << cannotExist << "@" << QStringList{"--data-bits", "7"}
            << "rejected the line settings";
    }
    void recordsAndPortFail() {
        QFETCH(QString, records);
        QFETCH(QString, device);
        QFETCH(QStringList, options);
        QFETCH(QString, portMessage);
        AddressedMeter meter;
        QVERIFY(!meter.device().isEmpty());
        if (device == "@") device = meter.device();
        QByteArray before;
        QTemporaryDir own;  // a folder of this row's own
        if (records == "foreign") {
            records = own.filePath("foreign.sqlite3");
            before = ForeignFile(records, {"CREATE TABLE stock (item TEXT, count INTEGER)",
                                           "INSERT INTO stock VALUES ('valve', 3)"});
            QVERIFY(!before.isEmpty());
        }

        const Result r = Send(device, records, QStringList{"read-address", "read-data"} + options);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QByteArray());
        const QStringList err = QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(err.size(), 2);
        QVERIFY2(err[0].startsWith("quillmere-cli: records are not being kept: "),
                 qPrintable(err[0]));
        QVERIFY2(err[1].contains(portMessage) && err[1].contains(device), qPrintable(err[1]));
        if (!before.isEmpty()) QCOMPARE(Bytes(records), before);

        // Nothing reached the meter: the next command is the first frame it has seen.
        const Result next = Send(meter.device(), own.filePath("next.sqlite3"), {"debug"});
        QCOMPARE(next.code, 0);
        QVERIFY2(next.out.contains("通信次数：1"), next.out.constData());
    }

    // The records open while the first exchange is already under way: when they cannot be
    // opened, the one line about them still comes before any exchange line (on one terminal),
    // the exchanges follow in full, the rows lost are counted last, and the exit code is the
    // exchanges'. Another program's file is left as it was.
    void recordsFailDuringFirstExchange_data() {
        QTest::addColumn<QString>("records");  // "foreign": an SQLite file of another program
        QTest::addColumn<bool>("json");
        QTest::newRow("folder that cannot exist") << "/dev/null/quillmere/records.sqlite3" << false;
        QTest::newRow("another program's file, JSON") << "foreign" << true;
    }
    void recordsFailDuringFirstExchange() {
        QFETCH(QString, records);
        QFETCH(bool, json);
        // The reply comes long after the records have given up.
        AddressedMeter meter({"--delay", "300"});
        QVERIFY(!meter.device().isEmpty());
        QByteArray before;
        if (records == "foreign") {
            records = dir_.filePath("foreign-during.sqlite3");
            before = ForeignFile(records, {"CREATE TABLE exchanges (id INTEGER, note TEXT)",
                                           "INSERT INTO exchanges VALUES (1, 'not ours')"});
            QVERIFY(!before.isEmpty());
        }
        QStringList args = QStringList{"send",  "--port",       meter.device(), "--records",
                                       records, "read-address", "read-data"} +
                           gAddress.args();
        if (json) args << "--json";
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(QStringLiteral(QM_CLI_PATH), args);
        QVERIFY(cli.waitForFinished(30000));
        const QByteArray out = cli.readAll();
        QCOMPARE(cli.exitCode(), 0);
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QVERIFY2(lines.size() > 3, out.constData());
        QVERIFY2(lines.first().startsWith("quillmere-cli: records are not being kept: "),
                 out.constData());
        QCOMPARE(lines.last(), QByteArray("quillmere-cli: 2 exchange records were not written"));
        // Both exchanges in full between them.
        const QByteArray between = lines.mid(1, lines.size() - 2).join('\n');
        QVERIFY2(!between.contains("quillmere-cli:"), out.constData());
        if (json) {
            QCOMPARE(between.count(R"("event":"reply")"), 2);
        } else {
            QVERIFY2(
                between.contains(
                    QStringLiteral("表号：%1 %2").arg(gAddress.factory, gAddress.meter).toUtf8()),
                out.constData());
        }
        if (!before.isEmpty()) {
            QCOMPARE(Bytes(records), before);
            QVERIFY(!QFileInfo::exists(records + "-wal"));
        }
    }

    // The row is on disk before the reply is shown: killed right after the reply line, the
    // program leaves it in the file.
    void rowSurvivesKillAfterReply() {
        AddressedMeter meter({"--delay", "300"});
        const QString db = dir_.filePath("kill.sqlite3");
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PATH), QStringList{"send", "--port", meter.device(),
                                                           "--records", db, "read-data", "--json"} +
                                                   gAddress.args());
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("\"event\":\"reply\"") && clock.elapsed() < 30000) {
            cli.waitForReadyRead(20);
            out += cli.readAllStandardOutput();
        }
        cli.kill();
        cli.waitForFinished();
        QVERIFY2(out.contains("\"event\":\"reply\""), out.constData());
        const QList<ExchangeRecord> rows = Rows(db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].command, QStringLiteral("read-data"));
        QCOMPARE(rows[0].outcome, Outcome::Ok);
    }

    // Rows are committed beside the link while it goes on: killed at any point of a run of
    // ten commands, every reply printed has its row in the file, in the order printed.
    void printedMeansRecorded_data() {
        QTest::addColumn<int>("replies");
        QTest::newRow("after the first reply") << 1;
        QTest::newRow("mid-run") << 4;
        QTest::newRow("near the end") << 9;
    }
    void printedMeansRecorded() {
        QFETCH(int, replies);
        AddressedMeter meter;
        const QString db = dir_.filePath(QStringLiteral("kill-%1.sqlite3").arg(replies));
        QStringList args =
            QStringList{"send", "--port", meter.device(), "--records", db, "--json"} +
            gAddress.args();
        for (int i = 0; i < 10; ++i) args << (i % 2 ? "read-data" : "read-address");
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PATH), args);
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (out.count("\"event\":\"reply\"") < replies && clock.elapsed() < 20000) {
            cli.waitForReadyRead(5);
            out += cli.readAllStandardOutput();
        }
        ::kill(pid_t(cli.processId()), SIGKILL);
        cli.waitForFinished();
        out += cli.readAllStandardOutput();
        QStringList printed;
        for (const QJsonObject& e : JsonLines(out))
            if (e.value("event") == "reply") printed << e.value("command").toString();
        QVERIFY2(printed.size() >= replies, out.constData());
        QStringList recorded;
        const QList<ExchangeRecord> rows = Rows(db);
        for (const ExchangeRecord& row : rows) recorded << row.command;  // oldest first
        QVERIFY2(recorded.size() >= printed.size(),
                 qPrintable(printed.join(' ') + " / " + recorded.join(' ')));
        QCOMPARE(recorded.mid(0, printed.size()), printed);
    }

    // Ctrl+C while lines wait for their rows (another program holds the records' write lock):
    // every line the run shows comes before "interrupted by SIGINT", on one terminal.
    void interruptAfterEveryLine_data() {
        QTest::addColumn<QString>("command");
        // Shown once its row is durable; the lock is taken after it.
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("send") << "send" << QByteArray(R"("event":"reply")");
        QTest::newRow("produce") << "produce" << QByteArray(R"("step":"write-address")");
    }
    void interruptAfterEveryLine() {
        QFETCH(QString, command);
        QFETCH(QByteArray, shown);
        AddressedMeter meter({"--delay", "100"});
        const QString db = dir_.filePath(command + ".sqlite3");
        QStringList args{command, "--port", meter.device(), "--records",
                         db,      "--json", "--timeout-ms", "3000"};
        if (command == "send") {
            args += gAddress.args();
            for (int i = 0; i < 10; ++i) args << "read-data";
        } else {
            args += QStringList{"--factory", gAddress.factory, "--count", "1"};
        }
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(QStringLiteral(QM_CLI_PATH), args);
        QByteArray out;
        const auto readUntil = [&](const auto& done, int ms) {
            return ReadUntil(cli, out, done, ms);
        };
        QVERIFY2(readUntil([&] { return out.contains(shown); }, 30000), out.constData());

        {
            // The records' write lock, held here: the rows from now on wait for it.
            QSqlDatabase lock = QSqlDatabase::addDatabase("QSQLITE", "lock");
            lock.setDatabaseName(db);
            lock.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
            QVERIFY(lock.open());
            QSqlQuery take(lock);
            QVERIFY2(take.exec("BEGIN IMMEDIATE"), qPrintable(take.lastError().text()));
            const qsizetype sent = meter.log().count("in  FE");
            QVERIFY(meter.waitForLog("in  FE", int(sent) + 2, 30000));
            ::kill(pid_t(cli.processId()), SIGINT);
            // While the lock holds, the lines wait, and so must the message.
            readUntil([&] { return out.contains("interrupted"); }, 700);
            QVERIFY(take.exec("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase("lock");
        QVERIFY(readUntil([&] { return cli.state() == QProcess::NotRunning; }, 30000));
        out += cli.readAll();
        QCOMPARE(cli.exitCode(), 130);

        const QList<QByteArray> lines = out.split('\n');
        const qsizetype at =
            lines.indexOf("quillmere-cli: interrupted by SIGINT; the port was closed");
        QVERIFY2(at >= 0, out.constData());
        for (qsizetype i = at + 1; i < lines.size(); ++i)
            QVERIFY2(!lines[i].startsWith('{'), out.constData());
    }

    // A bad line of --stdin read while the lines before it wait for their rows (another
    // program holds the records' write lock): its message is output like the rest, after
    // them and before those of the lines after it, on one terminal; the run ends with 2.
    void badLineInItsTurn_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("log") << false;
        QTest::newRow("json") << true;
    }
    void badLineInItsTurn() {
        QFETCH(bool, json);
        AddressedMeter meter;
        const QString db = dir_.filePath(json ? "json.sqlite3" : "log.sqlite3");
        QStringList args =
            QStringList{"send", "--stdin", "--port", meter.device(), "--records", db} +
            gAddress.args();
        if (json) args << "--json";
        QProcess cli;
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(QStringLiteral(QM_CLI_PATH), args);
        QByteArray out;
        const auto readUntil = [&](const auto& done, int ms) {
            return ReadUntil(cli, out, done, ms);
        };
        // The first line is shown once its row is durable; the lock is taken after it.
        cli.write("read-address\n");
        const QByteArray first = json ? R"("command":"read-address"})" : "表号：";
        QVERIFY2(readUntil([&] { return out.contains(first); }, 30000), out.constData());

        const QByteArray error = "quillmere-cli: line 3: --meter: '4534231x' is not 0 to 8 digits";
        {
            // The records' write lock, held here: the rows from now on wait for it.
            QSqlDatabase lock = QSqlDatabase::addDatabase("QSQLITE", "lock");
            lock.setDatabaseName(db);
            lock.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
            QVERIFY(lock.open());
            QSqlQuery take(lock);
            QVERIFY2(take.exec("BEGIN IMMEDIATE"), qPrintable(take.lastError().text()));
            const qsizetype sent = meter.log().count("in  FE");
            cli.write("read-data\nread-data --meter 4534231x\ndebug\n");
            QVERIFY(cli.waitForBytesWritten(30000));
            cli.closeWriteChannel();
            // debug went out: the bad line before it has been read.
            QVERIFY(meter.waitForLog("in  FE", int(sent) + 2, 30000));
            // While the lock holds, read-data's lines wait, and so must the message.
            readUntil([&] { return out.contains(error); }, 700);
            QVERIFY(take.exec("ROLLBACK"));
        }
        QSqlDatabase::removeDatabase("lock");
        QVERIFY(readUntil([&] { return cli.state() == QProcess::NotRunning; }, 30000));
        out += cli.readAll();
        QCOMPARE(cli.exitCode(), 2);

        const QList<QByteArray> lines = out.split('\n');
        const qsizetype at = lines.indexOf(error);
        QVERIFY2(at >= 0, out.constData());
        // read-data's last line before it, debug's first after it (the end of the bad line
        // between them with --json).
        const auto firstWith = [&lines](const QByteArray& text) {
            return std::find_if(lines.begin(), lines.end(),
                                [&text](const QByteArray& l) { return l.contains(text); }) -
                   lines.begin();
        };
        const auto lastWith = [&lines](const QByteArray& text) {
            for (qsizetype i = lines.size() - 1; i >= 0; --i)
                if (lines[i].contains(text)) return i;
            return qsizetype(-1);
        };
        QVERIFY2(lastWith("仪表状态") >= 0 && lastWith("仪表状态") < at, out.constData());
        QVERIFY2(firstWith("调试信息") > at, out.constData());
        if (json) QCOMPARE(lines.value(at + 1), QByteArray(R"({"event":"end","code":2})"));
    }

  private:
    QTemporaryDir dir_;
    QRandomGenerator random_{TestSeed()};
};

QTEST_GUILESS_MAIN(TestCliSendRecords)
#include "tst_cli_send_records.moc"
