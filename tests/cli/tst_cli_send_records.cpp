// quillmere-cli send keeps a record of every exchange: real SQLite files, the virtual meter on
// a pty, and records that cannot be kept.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "CliRun.h"
#include "records/RecordStore.h"

namespace {

using namespace qm::test;
using qm::records::ExchangeRecord;
using qm::records::Outcome;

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

Result Send(const QString& port, const QString& records, const QStringList& args) {
    return Run(QStringLiteral(QM_CLI_PATH),
               QStringList{"send", "--port", port, "--records", records} + args);
}

}  // namespace

class TestCliSendRecords : public QObject {
    Q_OBJECT

  private slots:
    void init() { QVERIFY(dir_.isValid()); }

    // One run of all nine commands: a row each, in order, with what was sent; the new file
    // is the owner's alone.
    void everyCommandIsARow() {
        Meter meter;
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
        QCOMPARE(rows[1].newFactory, QStringLiteral("786710"));
        QCOMPARE(rows[1].newMeter, QStringLiteral("45342312"));
        QCOMPARE(rows[2].valve, QStringLiteral("close"));
        QCOMPARE(rows[3].purchaseCount, QStringLiteral("1"));
        QCOMPARE(rows[3].purchaseAmount, QStringLiteral("500"));
        QCOMPARE(rows[3].verified, std::optional<bool>(true));
        QCOMPARE(rows[5].baseReading, QStringLiteral("000012345"));
        QCOMPARE(rows[6].reply.value("usage").toInt(), 12345);
        QCOMPARE(rows[7].clock, QStringLiteral("2025-03-05 09:07:30"));
        QCOMPARE(rows[8].meter, QStringLiteral("45342312"));

        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(db).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // A purchase the meter refuses (count out of sequence): its reply does not match.
    void rechargeNotVerified() {
        Meter meter;
        const QString db = dir_.filePath("recharge.sqlite3");
        const Result r = Send(meter.device(), db, {"recharge", "--count", "5", "--amount", "500"});
        QCOMPARE(r.code, 0);
        const QList<ExchangeRecord> rows = Rows(db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].outcome, Outcome::Ok);
        QCOMPARE(rows[0].verified, std::optional<bool>(false));
    }

    void timeoutIsARow() {
        Meter meter({"--silent-on", "read-data"});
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
        Meter meter({"--silent-on", "read-data"});
        const QString db = dir_.filePath("lost.sqlite3");
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PATH), {"send", "--port", meter.device(), "--records", db,
                                                "read-data", "--timeout-ms", "20000"});
        QVERIFY(meter.waitForLog("reply withheld"));
        meter.killNow();
        QVERIFY(cli.waitForFinished(15000));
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
        Meter meter;
        QProcess cli;
        QStringList args{"send",  "--port",       meter.device(), "--records",
                         records, "read-address", "read-data"};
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
        QVERIFY(out.contains(QStringLiteral("表号：786710 45342312")));
        QCOMPARE(err.size(), 2);
        QVERIFY2(err[0].startsWith("quillmere-cli: records are not being kept: "),
                 qPrintable(err[0]));
        QCOMPARE(err[1], QStringLiteral("quillmere-cli: 2 exchange records were not written"));
    }

    // The row is on disk before the reply is shown: killed right after the reply line, the
    // program leaves it in the file.
    void rowSurvivesKillAfterReply() {
        Meter meter({"--delay", "300"});
        const QString db = dir_.filePath("kill.sqlite3");
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PATH),
                  {"send", "--port", meter.device(), "--records", db, "read-data", "--json"});
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("\"event\":\"reply\"") && clock.elapsed() < 10000) {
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
        Meter meter;
        const QString db = dir_.filePath(QStringLiteral("kill-%1.sqlite3").arg(replies));
        QStringList args{"send", "--port", meter.device(), "--records", db, "--json"};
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

  private:
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestCliSendRecords)
#include "tst_cli_send_records.moc"
