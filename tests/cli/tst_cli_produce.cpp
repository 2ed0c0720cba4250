// quillmere-cli produce from the outside: the virtual meter on a pty played by the test as the
// operator (SIGUSR1 takes a meter away, SIGUSR2 places a fresh one), meter numbers in a real
// SQLite file, and two stations sharing a PostgreSQL server of the test's own.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "../records/PgServer.h"
#include "CliRun.h"
#include "LabelReader.h"
#include "NumberState.h"
#include "RandomAddress.h"
#include "protocol/Commands.h"
#include "records/durable/DurableRecords.h"
#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"

namespace {

using namespace qm::test;

const QByteArray kIgnoredFrame = "ignored FE FE FE 68";

// Drawn at random for each test: the address the meters have when placed, and the factory
// code the runs write.
MeterAddressText gPlaced;
QString gFactory;

// "F 0000000n": the factory and meter number a run wrote.
QString Number(qint64 meter, const QString& separator = QStringLiteral(" ")) {
    return gFactory + separator + qm::records::MeterText(meter);
}

// XDG_DATA_HOME set to `path` while it lives (a records server's local spool goes there,
// beside the operator's records), and back as it was after.
class DataHome {
  public:
    explicit DataHome(const QString& path)
        : was_(qgetenv("XDG_DATA_HOME")), wasSet_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", path.toUtf8());
    }
    ~DataHome() {
        if (wasSet_)
            qputenv("XDG_DATA_HOME", was_);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    Q_DISABLE_COPY_MOVE(DataHome)

  private:
    QByteArray was_;
    bool wasSet_;
};

// One station: a virtual meter (placed at this test's address) and a produce run on its
// line (writing this test's factory code). Poll() plays the operator: a meter whose line has
// appeared is taken away, and a fresh one placed once the run has found the line silent twice.
class Station {
  public:
    Station(const QStringList& meterArgs, const QStringList& produceArgs)
        : meter_(std::make_unique<Meter>(gPlaced.args() + meterArgs)), line_(*meter_) {
        cli_.start(QStringLiteral(QM_CLI_PATH),
                   QStringList{"produce", "--port", meter_->device(), "--timeout-ms", "300",
                               "--factory", gFactory} +
                       produceArgs);
    }
    ~Station() {
        if (cli_.state() != QProcess::NotRunning) {
            cli_.kill();
            cli_.waitForFinished();
        }
        if (!QTest::currentTestFailed()) return;
        // What the run and its meter said, for a failure seen once on a loaded machine.
        err_ += cli_.readAllStandardError();
        qWarning().noquote() << "produce's stderr:\n" + QString::fromUtf8(err_) +
                                    "\nthe meter's log (its end):\n" +
                                    QString::fromUtf8(meter_->log().right(6000));
    }

    bool finished() const { return cli_.state() == QProcess::NotRunning; }

    void Poll() {
        cli_.waitForReadyRead(20);
        out_ += cli_.readAllStandardOutput();
        err_ += cli_.readAllStandardError();
        line_.Look(int(MeterLines().size()));
    }

    // Plays the operator until the run ends; its exit code (-1 if it did not end in `ms`).
    int Operate(int ms = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!finished() && clock.elapsed() < ms) Poll();
        return Code();
    }

    int Code() {
        if (!finished() && !cli_.waitForFinished(0)) return -1;
        out_ += cli_.readAllStandardOutput();
        err_ += cli_.readAllStandardError();
        return cli_.exitStatus() == QProcess::NormalExit ? cli_.exitCode() : -1;
    }

    // "786710 00000042 PASS 0.1 s" lines.
    QStringList MeterLines() const {
        static const QRegularExpression line(QStringLiteral("^\\d{6} \\d{8} (PASS|FAIL)"));
        QStringList found;
        for (const QString& l : QString::fromUtf8(out_).split(u'\n', Qt::SkipEmptyParts))
            if (line.match(l).hasMatch()) found << l;
        return found;
    }
    // The numbers of the meter lines.
    QStringList Numbers() const {
        QStringList numbers;
        for (const QString& l : MeterLines()) numbers << l.section(u' ', 1, 1);
        return numbers;
    }

    QProcess& cli() { return cli_; }
    Meter& meter() { return *meter_; }
    QByteArray out() const { return out_; }
    QByteArray err() const { return err_; }

  private:
    std::unique_ptr<Meter> meter_;
    LineOperator line_;
    QProcess cli_;
    QByteArray out_;
    QByteArray err_;
};

// Plays the operator of two stations side by side until both runs end, or `ms` have passed.
void OperateTogether(Station& a, Station& b, int ms) {
    QElapsedTimer clock;
    clock.start();
    while ((!a.finished() || !b.finished()) && clock.elapsed() < ms) {
        a.Poll();
        b.Poll();
    }
}

QString State(const QString& db, qint64 meter) {
    return NumberState(db, gFactory, qm::records::MeterText(meter));
}

}  // namespace

class TestCliProduce : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_ = dir_->filePath("records.sqlite3");
        gPlaced = DrawAddress(random_);
        gFactory = DrawAddress(random_).factory;
    }
    void cleanup() { ReportSeedOnFailure(); }

    // Three meters one after another: consecutive numbers, each written and read back, a
    // summary; a second run goes on after them.
    void threeMetersPass() {
        Station station({}, {"--records", db_, "--count", "3"});
        QCOMPARE(station.Operate(), 0);
        QCOMPARE(station.Numbers(), (QStringList{"00000001", "00000002", "00000003"}));
        for (const QString& l : station.MeterLines())
            QVERIFY2(QRegularExpression("^" + gFactory + " \\d{8} PASS \\d+\\.\\d s$")
                         .match(l)
                         .hasMatch(),
                     qPrintable(l));
        QVERIFY(station.out().endsWith("summary: 3 passed, 0 failed, numbers " +
                                       Number(1).toUtf8() + " to " + Number(3).toUtf8() + "\n"));
        for (int n = 1; n <= 3; ++n) QCOMPARE(State(db_, n), QStringLiteral("written"));

        // Each exchange is a row, the write-address ones with the number written.
        QString error;
        auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        QVERIFY(store);
        qm::records::RecordFilter filter;
        filter.command = QStringLiteral("write-address");
        const auto rows = store->query(filter).rows;
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.first().newMeter, QStringLiteral("00000003"));
        store.reset();

        Station next({}, {"--records", db_, "--count", "1", "--continue", "--json"});
        QCOMPARE(next.Operate(), 0);
        const QList<QJsonObject> events = JsonLines(next.out());
        QVERIFY(!events.isEmpty());
        QCOMPARE(events.last().value("event").toString(), QStringLiteral("summary"));
        QCOMPARE(events.last().value("first").toString(), QStringLiteral("00000004"));
        int steps = 0;
        for (const QJsonObject& e : events) {
            if (e.value("event") == "step") ++steps;
            if (e.value("event") == "meter")
                QCOMPARE(e.value("result").toString(), QStringLiteral("pass"));
        }
        QCOMPARE(steps, 7);  // five steps and two read-backs
    }

    // A failed meter: the failing step named; its number kept once write-address was
    // decoded or sent, handed to the next meter when write-address never went out.
    void failedMeter_data() {
        QTest::addColumn<QStringList>("meterArgs");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("next");
        const QString defaults = "write-address,base-reading=000000000,clock,clear,read-data";
        QTest::newRow("clear unanswered after the number was written")
            << QStringList{"--silent-on", "clear"} << defaults << "FAIL clear: no reply (timeout)"
            << "written"
            << "00000002";
        QTest::newRow("write-address unanswered: the meter may carry the number")
            << QStringList{"--silent-on", "write-address"} << defaults
            << "FAIL write-address: no reply (timeout)"
            << "allocated"
            << "00000002";
        QTest::newRow("failed before write-address: the number goes to the next meter")
            << QStringList{"--silent-on", "read-data"} << "read-data,write-address"
            << "FAIL read-data: no reply (timeout)"
            << "released"
            << "00000001";
        QTest::newRow("a purchase the meter refuses")
            << QStringList{} << "write-address,recharge=5:100"
            << "FAIL recharge: the meter's purchase does not match"
            << "written"
            << "00000002";
    }
    void failedMeter() {
        QFETCH(QStringList, meterArgs);
        QFETCH(QString, steps);
        QFETCH(QString, failure);
        QFETCH(QString, state);
        QFETCH(QString, next);
        Station station(meterArgs, {"--records", db_, "--count", "1", "--steps", steps});
        QCOMPARE(station.Operate(), 4);
        QCOMPARE(station.MeterLines().size(), 1);
        QVERIFY2(station.MeterLines().first().startsWith(Number(1) + " " + failure),
                 qPrintable(station.MeterLines().first()));
        QCOMPARE(State(db_, 1), state);

        Station again({}, {"--records", db_, "--count", "1"});
        QCOMPARE(again.Operate(), 0);
        QCOMPARE(again.Numbers(), QStringList{next});
    }

    // Steps with values: the valve and usage they leave are read back.
    void stepsWithValues() {
        Station station({}, {"--records", db_, "--count", "1", "--steps",
                             "read-address,write-address,recharge=1:500,base-reading=12345,"
                             "valve=close,debug"});
        QCOMPARE(station.Operate(), 0);
        QCOMPARE(station.Numbers(), QStringList{"00000001"});
        // Before write-address the meter is addressed as it answered; after it, by its number.
        QVERIFY(station.meter().log().contains("address now " + Number(1, {}).toUtf8()));
        QVERIFY(station.meter().log().contains("base reading: usage now 12345"));
    }

    // A range that overlaps numbers produced is refused before anything is sent; one that
    // does not starts where asked.
    void firstMeter() {
        Station first({}, {"--records", db_, "--count", "1"});
        QCOMPARE(first.Operate(), 0);

        Station refused({}, {"--records", db_, "--first-meter", "0", "--count", "2"});
        QCOMPARE(refused.Operate(), 2);  // 0 is not a meter number
        Station overlap({}, {"--records", db_, "--first-meter", "1", "--count", "2"});
        QCOMPARE(overlap.Operate(), 2);
        QVERIFY(overlap.MeterLines().isEmpty());
        QVERIFY2(!overlap.meter().log().contains("in  FE"), overlap.meter().log().constData());

        // Anywhere above them, so that the meters' whole addresses differ from run to run.
        const qint64 at = 10 + random_.bounded(qm::records::kLastMeter - 10);
        Station later({}, {"--records", db_, "--first-meter", QString::number(at), "--count", "2"});
        QCOMPARE(later.Operate(), 0);
        QCOMPARE(later.Numbers(),
                 (QStringList{qm::records::MeterText(at), qm::records::MeterText(at + 1)}));
    }

    // Killed after write-address went out and before its reply: the number stays allocated
    // and the next run does not hand it out again.
    // Another program holds the records' write lock: the meter fails within the wait's bound
    // with its reason and no number used, and the run goes on; Ctrl+C during such a wait
    // ends the run at once.
    void heldLock() {
        {
            Station first({}, {"--records", db_, "--count", "1"});
            QCOMPARE(first.Operate(), 0);
        }
        // A plain connection of the test's own takes the write lock and keeps it.
        QString error;
        const auto holder =
            qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        QVERIFY2(holder, qPrintable(error));
        QSqlQuery lock(holder->database());
        QVERIFY(lock.exec("BEGIN IMMEDIATE"));
        {
            Station held({}, {"--records", db_, "--count", "1"});
            QCOMPARE(held.Operate(), 4);
            QVERIFY2(held.out().contains(gFactory.toUtf8() + " -------- FAIL allocate: ") &&
                         held.out().contains("lock for more than"),
                     held.out().constData());
            QVERIFY2(!held.out().contains("00000002"), held.out().constData());
        }
        {
            Station stopped({}, {"--records", db_});
            // The line is asked for a meter and it answers: the allocation then waits for the
            // lock, up to its bound of 3 s; the run prints nothing before that wait ends.
            QElapsedTimer clock;
            clock.start();
            while (!stopped.meter().log().contains("; reply ") && clock.elapsed() < 30000)
                stopped.Poll();
            QVERIFY2(stopped.meter().log().contains("; reply "), stopped.meter().log());
            QTest::qWait(300);
            clock.restart();
            ::kill(pid_t(stopped.cli().processId()), SIGINT);
            while (!stopped.finished() && clock.elapsed() < 30000) stopped.Poll();
            QVERIFY2(stopped.Code() == 130, stopped.out() + stopped.err());
            // Ended by the signal, not by the wait's bound (which fails the meter).
            QVERIFY2(!stopped.out().contains("lock for more than"), stopped.out().constData());
            // At once: below the allocation's 3 s and the store's 5 s lock waits, with room for
            // load.
            QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        }
        QVERIFY(lock.exec("ROLLBACK"));
        QCOMPARE(State(db_, 2), QStringLiteral("none"));
    }

    // A meter whose result the records refuse is not a PASS, though its steps all passed
    // and its rows are kept: the line says why, and the number stays with the meter.
    void resultNotRecorded() {
        {
            QString error;
            const auto store =
                qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
            QVERIFY2(store, qPrintable(error));
            QSqlQuery refuse(store->database());
            QVERIFY2(refuse.exec("CREATE TRIGGER refuse_results BEFORE INSERT ON meter_results "
                                 "BEGIN SELECT RAISE(ABORT, 'results refused'); END"),
                     qPrintable(refuse.lastError().text()));
        }
        Station station({}, {"--records", db_, "--count", "1"});
        QCOMPARE(station.Operate(), 4);
        QCOMPARE(station.MeterLines().size(), 1);
        QVERIFY2(station.MeterLines().first().startsWith(
                     Number(1) + " FAIL records: its result could not be recorded"),
                 qPrintable(station.MeterLines().first()));
        QVERIFY2(station.err().contains("results refused"), station.err().constData());
        QVERIFY(station.out().contains("summary: 0 passed, 1 failed"));
        QCOMPARE(State(db_, 1), QStringLiteral("written"));
    }

    // What is printed is recorded: a run killed at any moment has the rows of every step and
    // meter it printed (the rows are committed beside the link, the lines wait for them).
    void printedMeansRecorded_data() {
        QTest::addColumn<int>("steps");
        QTest::newRow("after the first step") << 1;
        QTest::newRow("mid-meter") << 4;
        QTest::newRow("the meter's last step") << 7;
    }
    void printedMeansRecorded() {
        QFETCH(int, steps);
        Station station({}, {"--records", db_, "--count", "1", "--json"});
        QElapsedTimer clock;
        clock.start();
        while (station.out().count("\"event\":\"step\"") < steps && clock.elapsed() < 60000)
            station.Poll();
        ::kill(pid_t(station.cli().processId()), SIGKILL);
        station.cli().waitForFinished();
        station.Poll();
        QHash<QString, int> printed;  // meter -> steps printed
        int seen = 0;
        for (const QJsonObject& e : JsonLines(station.out())) {
            if (e.value("event") != "step") continue;
            ++seen;
            QCOMPARE(e.value("factory").toString(), gFactory);
            // The read-back of the address asks every meter on the line (no address).
            if (e.value("step") != "verify read-address") ++printed[e.value("meter").toString()];
        }
        QVERIFY2(seen >= steps, station.out().constData());
        QString error;
        auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        QVERIFY2(store, qPrintable(error));
        const auto rows = store->query({}).rows;
        for (auto it = printed.cbegin(); it != printed.cend(); ++it) {
            // write-address goes to the placed address and names the new number; the other
            // steps and the read-backs go to the number.
            int recorded = 0;
            for (const qm::records::ExchangeRecord& row : rows)
                if ((row.command == "write-address" && row.newMeter == it.key() &&
                     row.newFactory == gFactory) ||
                    (row.factory == gFactory && row.meter == it.key()))
                    ++recorded;
            QVERIFY2(recorded >= it.value(), qPrintable(QStringLiteral("%1: %2 steps printed, %3 "
                                                                       "rows recorded")
                                                            .arg(it.key())
                                                            .arg(it.value())
                                                            .arg(recorded)));
        }
    }

    void killedMidMeter() {
        Meter meter(gPlaced.args() + QStringList{"--silent-on", "write-address"});
        QProcess cli;
        cli.start(QStringLiteral(QM_CLI_PATH),
                  {"produce", "--port", meter.device(), "--records", db_, "--timeout-ms", "30000",
                   "--count", "1", "--factory", gFactory});
        QVERIFY(meter.waitForLog("reply withheld"));
        cli.kill();
        cli.waitForFinished();
        QCOMPARE(State(db_, 1), QStringLiteral("allocated"));
        QCOMPARE(State(db_, 2), QStringLiteral("none"));
        Station next({}, {"--records", db_, "--count", "1"});
        QCOMPARE(next.Operate(), 0);
        QCOMPARE(next.Numbers(), QStringList{"00000002"});
    }

    // Nothing is sent when the run cannot start.
    void refusedToStart_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QStringList file{"--records", "DB"};  // this test's file
        QTest::newRow("bad step") << file + QStringList{"--steps", "write-address,valve=half"} << 2
                                  << "valve=open or valve=close";
        QTest::newRow("unknown step")
            << file + QStringList{"--steps", "write-address,paint"} << 2 << "unknown step 'paint'";
        QTest::newRow("no write-address")
            << file + QStringList{"--steps", "read-data"} << 2 << "write-address is needed";
        QTest::newRow("no records") << QStringList{"--no-records"} << 2 << "cannot be off";
        QTest::newRow("records off in the environment") << QStringList{} << 2 << "cannot be off";
        QTest::newRow("database unreachable")
            << QStringList{"--records", "postgresql://qm:s3cret@%2Fnonexistent:5999/quillmere"} << 1
            << "postgresql://qm@";
    }
    void refusedToStart() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        args.replaceInStrings(QRegularExpression("^DB$"), db_);
        const QByteArray before = qgetenv("QUILLMERE_RECORDS");
        qputenv("QUILLMERE_RECORDS", "off");  // inherited by the run
        Station station({}, args);
        qputenv("QUILLMERE_RECORDS", before);
        QCOMPARE(station.Operate(), code);
        const QString err = QString::fromUtf8(station.err());
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY(!err.contains("s3cret"));
        QVERIFY(!station.meter().log().contains("in  FE"));
    }

    // Ctrl+C while waiting for a meter: the summary, then 130.
    void interrupted() {
        Station station({"--away"}, {"--records", db_});
        QVERIFY(station.meter().waitForLog(kIgnoredFrame));
        ::kill(pid_t(station.cli().processId()), SIGINT);
        QCOMPARE(station.Operate(10000), 130);
        QVERIFY(station.out().contains("summary: 0 passed, 0 failed, no number used"));
    }

    // Ctrl+C while the meter is being told its number: that exchange comes to its end (the
    // number is written, not left half given), then the summary and 130.
    void interruptedFinishesTheExchange() {
        Station station({"--delay", "700"}, {"--records", db_, "--timeout-ms", "3000"});
        // The broadcast write-address on the line: its reply is 700 ms away.
        QVERIFY(station.meter().waitForLog("in  FE FE FE 68 AA AA AA AA AA AA AA AA 15", 1, 20000));
        ::kill(pid_t(station.cli().processId()), SIGINT);
        QCOMPARE(station.Operate(20000), 130);
        QCOMPARE(State(db_, 1), QStringLiteral("written"));
        QVERIFY2(station.out().contains("summary: 0 passed, 1 failed"), station.out().constData());
    }

    // A meter slower than the reply timeout: each late reply comes while another command
    // waits and is never taken for that command's; the meter fails at the step that timed
    // out, for that reason. A meter slow but within the timeout passes, its read-backs
    // agreeing with what was written.
    void slowMeter_data() {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("pass");
        QTest::newRow("slower than the timeout") << 1500 << 1000 << false;
        QTest::newRow("slow within the timeout") << 400 << 2000 << true;
    }
    void slowMeter() {
        QFETCH(int, delay);
        QFETCH(int, timeout);
        QFETCH(bool, pass);
        Station station(
            {"--delay", QString::number(delay)},
            {"--records", db_, "--count", "1", "--json", "--timeout-ms", QString::number(timeout)});
        QVERIFY2(station.Operate(90000) == (pass ? 0 : 4), station.out() + station.err());
        QJsonObject meter;
        for (const QJsonObject& e : JsonLines(station.out())) {
            if (e.value("event") == "meter") meter = e;
            // A step fails by its own timeout, never by a reply that another command drew.
            if (e.value("event") == "step" && e.value("result") == "fail")
                QCOMPARE(e.value("reason").toString(), QStringLiteral("no reply (timeout)"));
        }
        QCOMPARE(meter.value("result").toString(), QString(pass ? "pass" : "fail"));
        if (!pass) QCOMPARE(meter.value("reason").toString(), QStringLiteral("no reply (timeout)"));

        // Every exchange recorded as answered carries the reply of its own command; a late
        // reply is recorded on its own, as unsolicited.
        QString error;
        auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        QVERIFY2(store, qPrintable(error));
        qm::records::RecordFilter all;
        all.oldestFirst = true;
        int answered = 0, unsolicited = 0;
        for (const qm::records::ExchangeRecord& r : store->query(all).rows) {
            if (r.outcome != qm::records::Outcome::Ok &&
                r.outcome != qm::records::Outcome::Unsolicited)
                continue;
            const QByteArray reply = QByteArray::fromHex(r.replyHex.toLatin1());
            QVERIFY2(reply.size() > qm::kPosDI1, qPrintable(r.replyHex));
            bool codeKnown = false;
            const qm::RowMatch row =
                qm::FindRow(quint8(reply[qm::kPosC]), quint8(reply[qm::kPosDI0]),
                            quint8(reply[qm::kPosDI1]), codeKnown);
            QVERIFY2(row.info && row.row == qm::Row::Reply, qPrintable(r.replyHex));
            if (r.outcome == qm::records::Outcome::Ok) {
                ++answered;
                QVERIFY2(row.info == qm::FindCommand(r.command.toStdString()),
                         qPrintable(r.command + ": " + r.replyHex));
                continue;
            }
            ++unsolicited;
            // Within the timeout only a presence poll, whose wait is short, hears its reply
            // late.
            if (pass) QCOMPARE(row.info->command, qm::Command::ReadAddress);
        }
        QVERIFY(answered > 0);
        if (!pass) QVERIFY(unsolicited > 0);
    }

    // Two stations at once on one PostgreSQL database: twenty meters, twenty consecutive
    // numbers, none twice.
    void labels();

    void twoStationsShareNumbers() {
        if (const QString why = PgServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
        PgServer server;
        const QString error = server.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString url = server.url("qm", "postgres");
        Station a({}, {"--records", url, "--count", "10"});
        Station b({}, {"--records", url, "--count", "10"});
        OperateTogether(a, b, 120000);
        QCOMPARE(a.Code(), 0);
        QCOMPARE(b.Code(), 0);
        const QStringList all = a.Numbers() + b.Numbers();
        QCOMPARE(all.size(), 20);
        const QSet<QString> distinct(all.begin(), all.end());
        QCOMPARE(distinct.size(), 20);
        for (int n = 1; n <= 20; ++n) QVERIFY(distinct.contains(qm::records::MeterText(n)));
    }

    void serverStoppedMidMeter();
    void earlierSpoolSentFirst_data();
    void earlierSpoolSentFirst();
    void reservedRangesBesideContinue();

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString db_;
    QRandomGenerator random_{TestSeed()};
};

// Labels: a PASS gets its PDF in --label-dir (read back by zbarimg), a FAIL none; a label
// that cannot be printed leaves the meter PASS, says why on its own line and is noted as
// not printed in the records.
void TestCliProduce::labels() {
    const QString folder = dir_->filePath("labels");
    QVERIFY(QDir().mkpath(folder));
    const auto files = [&] { return QDir(folder).entryList(QDir::Files); };
    const auto note = [&](qint64 meter) {
        QString error;
        auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        qm::records::MeterNumbers numbers(*store);
        return numbers.find(gFactory, qm::records::MeterText(meter))->label;
    };

    Station pass(
        {}, {"--records", db_, "--count", "1", "--label-dir", folder, "--label-text", "line 2"});
    QCOMPARE(pass.Operate(), 0);
    const QString file = Number(1, {}) + ".pdf";
    QCOMPARE(files(), QStringList{file});
    const QString pdf = folder + "/" + file;
    QCOMPARE(Symbols(pdf), LabelSymbols(Number(1, {})));
    QVERIFY2(pass.out().contains(Number(1).toUtf8() + " PASS ") &&
                 pass.out().contains(Number(1).toUtf8() + " label: " + pdf.toUtf8() + "\n"),
             pass.out().constData());
    QCOMPARE(note(1).state, QString("saved"));
    QCOMPARE(note(1).target, pdf);

    Station fail({"--silent-on", "clear"},
                 {"--records", db_, "--count", "1", "--label-dir", folder, "--json"});
    QCOMPARE(fail.Operate(), 4);
    QCOMPARE(files(), QStringList{file});
    for (const QJsonObject& e : JsonLines(fail.out())) QVERIFY(e.value("event") != "label");
    QCOMPARE(note(2).state, QString());

    Station noPrinter({}, {"--records", db_, "--count", "1", "--label-printer", "qm-missing"});
    QCOMPARE(noPrinter.Operate(), 0);
    const QByteArray third = Number(3).toUtf8();
    QVERIFY2(
        noPrinter.out().contains(third + " PASS ") &&
            noPrinter.out().contains(third + " label not printed: no printer named 'qm-missing'\n"),
        noPrinter.out().constData());
    QVERIFY(noPrinter.out().endsWith("summary: 1 passed, 0 failed, numbers " + third + " to " +
                                     third + "\n"));
    QCOMPARE(note(3).state, QString("failed"));
    QCOMPARE(note(3).target, QString("qm-missing"));
    QCOMPARE(note(3).reason, QString("no printer named 'qm-missing'"));
}

// The records server stopped while a meter is in the middle of its steps: the meter's rows
// are kept locally and its line says so; the next meter waits for its number (nothing is
// sent to it) until the server is back; then the spool reaches the server, every row once,
// and the run numbers the next meter.
void TestCliProduce::serverStoppedMidMeter() {
    if (const QString why = PgServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
    PgServer server;
    QVERIFY2(server.start().isEmpty(), "the test's PostgreSQL did not start");
    const QString url = server.url("qm", "postgres");
    // The local spool beside the operator's records, in this test's folder.
    auto home = std::make_unique<DataHome>(dir_->filePath("data"));
    const QString spool = qm::records::SpoolPath(qm::records::LocationFromText(url));
    // The reply timeout leaves room for the server's stop, which the meter waits for.
    Station station({"--delay", "400"},
                    {"--records", url, "--count", "2", "--timeout-ms", "10000"});
    home.reset();
    QVERIFY(spool.startsWith(dir_->path()));

    // The broadcast write-address reached the meter: six exchanges of 400 ms each remain.
    QElapsedTimer clock;
    clock.start();
    while (!station.meter().log().contains("in  FE FE FE 68 AA AA AA AA AA AA AA AA 15") &&
           clock.elapsed() < 30000)
        station.Poll();
    // The meter holds its replies (stopped) until the server is down: the rest of the
    // meter's rows come after the stop, however long the stop takes on a loaded machine.
    station.meter().signal(SIGSTOP);
    server.stop();
    station.meter().signal(SIGCONT);
    clock.restart();
    while (station.MeterLines().isEmpty() && clock.elapsed() < 30000) station.Poll();
    QCOMPARE(station.MeterLines().size(), 1);
    QVERIFY2(QRegularExpression("^" + Number(1) + " PASS \\d+\\.\\d s recorded locally$")
                 .match(station.MeterLines().first())
                 .hasMatch(),
             station.out().constData());
    QVERIFY(qm::records::CountSpool(spool).exchanges > 0);
    {
        // records shows what is held locally, marked, while the server is away.
        const DataHome sameHome(dir_->filePath("data"));
        const Result shown = Run(QM_CLI_PATH, {"records", "--records", url, "--json"});
        QCOMPARE(shown.code, 1);
        QVERIFY2(shown.err.contains("held locally in " + spool.toUtf8()), shown.err.constData());
        const QList<QJsonObject> rows = JsonLines(shown.out);
        QVERIFY(!rows.isEmpty());
        for (const QJsonObject& row : rows) QVERIFY(row.value("spooled").toBool());
    }

    // The next meter is placed, and found; its number waits for the server.
    while (!station.err().contains("waits for its number") && clock.elapsed() < 30000)
        station.Poll();
    QVERIFY2(station.err().contains("records server unavailable: "), station.err().constData());
    const qsizetype sent = station.meter().log().count("in  FE");
    QTest::qWait(1500);
    station.Poll();
    QCOMPARE(station.meter().log().count("in  FE"), sent);  // nothing while it waits

    QVERIFY(server.restart().isEmpty());
    QCOMPARE(station.Operate(), 0);
    QCOMPARE(station.Numbers(), (QStringList{"00000001", "00000002"}));
    QVERIFY2(!station.MeterLines().last().contains("locally"), station.out().constData());
    QVERIFY2(station.err().contains("records server answers again"), station.err().constData());
    const QString err = QString::fromUtf8(station.err());
    QVERIFY2(!err.contains("QSqlQuery") && !err.contains("Unable to free") && !err.contains(": \n"),
             qPrintable(err));
    QCOMPARE(qm::records::CountSpool(spool).total(), 0);

    // On the server: each meter's exchanges once, its number written, its result kept.
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(url), &error);
    QVERIFY2(store, qPrintable(error));
    const auto rowsOf = [&](const QString& meter) {
        qm::records::RecordFilter filter;
        filter.meter = meter;
        return store->query(filter).rows;
    };
    const auto first = rowsOf("00000001");
    QCOMPARE(first.size(), rowsOf("00000002").size());
    // Five steps and the usage read back (the number is read back by a broadcast).
    QCOMPARE(first.size(), 6);
    QSqlQuery q(store->database());
    QString rows;
    QVERIFY(
        q.exec("SELECT time_ms, command, meter, outcome, row_key FROM exchanges "
               "ORDER BY time_ms, id"));
    while (q.next())
        rows += QStringLiteral("%1 %2 %3 %4 %5\n")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toString(), q.value(4).toString());
    // Each exchange once: two rows may share a millisecond (a late reply that lands while
    // the next command goes out), not all they hold.
    QVERIFY(
        q.exec("SELECT COUNT(*), (SELECT COUNT(*) FROM (SELECT DISTINCT time_ms, command, "
               "outcome, sent_hex, reply_hex FROM exchanges) AS d) FROM exchanges"));
    QVERIFY(q.next());
    QVERIFY2(q.value(0).toInt() == q.value(1).toInt(), qPrintable(rows));
    QVERIFY(q.exec("SELECT COUNT(*) FROM meter_results WHERE result = 'pass'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);
    store.reset();
    QCOMPARE(State(url, 1), QStringLiteral("written"));
    QCOMPARE(State(url, 2), QStringLiteral("written"));
}

void TestCliProduce::earlierSpoolSentFirst_data() {
    QTest::addColumn<QString>("next");
    QTest::newRow("send") << "send";
    QTest::newRow("produce") << "produce";
}

// A run whose server stopped before it ended leaves its rows in the local spool and says so;
// the server back, the next run with it (send or produce) sends them before its own rows:
// each once, in the order they were made, and the spool ends empty.
void TestCliProduce::earlierSpoolSentFirst() {
    QFETCH(QString, next);
    if (const QString why = PgServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
    PgServer server;
    QVERIFY2(server.start().isEmpty(), "the test's PostgreSQL did not start");
    const QString url = server.url("qm", "postgres");
    // The runs' local spool, in this test's folder.
    const DataHome home(dir_->filePath("data"));
    const QString spool = qm::records::SpoolPath(qm::records::LocationFromText(url));
    QVERIFY(spool.startsWith(dir_->path()));

    // The reply timeout leaves room for the server's stop, which the meter waits for.
    Station first({"--delay", "300"}, {"--records", url, "--count", "1", "--timeout-ms", "10000"});
    QElapsedTimer clock;
    clock.start();
    while (!first.meter().log().contains("in  FE FE FE 68 AA AA AA AA AA AA AA AA 15") &&
           !first.finished() && clock.elapsed() < 30000)
        first.Poll();
    QVERIFY2(first.meter().log().contains("in  FE FE FE 68 AA AA AA AA AA AA AA AA 15"),
             first.err().constData());
    // The meter holds its replies (stopped) until the server is down: the rest of the
    // meter's rows come after the stop, however long the stop takes on a loaded machine.
    first.meter().signal(SIGSTOP);
    server.stop();
    first.meter().signal(SIGCONT);
    QCOMPARE(first.Operate(), 0);
    QVERIFY2(first.MeterLines().size() == 1 && first.MeterLines()[0].endsWith("recorded locally"),
             first.out().constData());
    const qm::records::SpoolCount held = qm::records::CountSpool(spool);
    // The rest of the meter's exchanges, its number's state and its result.
    QVERIFY(held.exchanges > 0);
    QCOMPARE(held.results, 1);
    QCOMPARE(held.numbers, 1);
    QVERIFY2(first.err().contains(QString::number(held.total()).toUtf8() +
                                  " rows are held locally in " + spool.toUtf8() +
                                  " until the records server answers; the next run sends them"),
             first.err().constData());

    // records lists what the spool holds after the server's rows, marked, without writing to
    // it: while the server is away (exit 1), and once it answers again.
    const auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray spoolBefore = bytes(spool);
    const QList<std::pair<QString, int>> listings{
        {"", held.exchanges}, {"--results", held.results}, {"--numbers", held.numbers}};
    for (const bool up : {false, true}) {
        if (up) QVERIFY(server.restart().isEmpty());
        for (const auto& [option, count] : listings) {
            const QStringList args = QStringList{"records", "--records", url} +
                                     (option.isEmpty() ? QStringList{} : QStringList{option});
            const Result json = Run(QM_CLI_PATH, args + QStringList{"--json"});
            QCOMPARE(json.code, up ? 0 : 1);
            int spooled = 0;
            int server = 0;
            for (const QJsonObject& row : JsonLines(json.out)) {
                if (!row.value("spooled").toBool()) {
                    QVERIFY2(spooled == 0, json.out.constData());  // the server's rows first
                    ++server;
                    continue;
                }
                ++spooled;
                if (option == "--results") QCOMPARE(row.value("result"), "pass");
                if (option == "--numbers") QCOMPARE(row.value("state"), "written");
                if (!option.isEmpty())
                    QCOMPARE(row.value("meter").toString(), qm::records::MeterText(1));
            }
            QCOMPARE(spooled, count);
            // On the server: the exchanges before the stop, the number allocated.
            if (up && option != "--results") QVERIFY2(server > 0, json.out.constData());
            const Result zh = Run(QM_CLI_PATH, args);
            QCOMPARE(zh.code, up ? 0 : 1);
            QVERIFY2(zh.out.contains("本地暂存，尚未写入服务器：\n"), zh.out.constData());
            const Result en = Run(QM_CLI_PATH, args + QStringList{"--lang", "en"});
            QVERIFY2(en.out.contains("Held locally, not yet on the server:\n"), en.out.constData());
        }
    }
    QCOMPARE(bytes(spool), spoolBefore);
    QByteArray err;
    if (next == "send") {
        Meter fresh(gPlaced.args());
        const Result sent =
            Run(QM_CLI_PATH, {"send", "--port", fresh.device(), "--records", url, "read-address"});
        QCOMPARE(sent.code, 0);
        err = sent.err;
    } else {
        // A second meter, numbered after the first.
        Station second({}, {"--records", url, "--count", "1"});
        QCOMPARE(second.Operate(), 0);
        QCOMPARE(second.Numbers(), QStringList{"00000002"});
        err = second.err();
    }
    QVERIFY2(err.startsWith("quillmere-cli: " + QByteArray::number(held.total()) +
                            " rows kept locally by an earlier run were sent to the records "
                            "server\n"),
             err.constData());
    QCOMPARE(qm::records::CountSpool(spool).total(), 0);

    // On the server: every exchange once, in the order made (the first run's before the
    // next run's), the first meter's result once and its number written.
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(url), &error);
    QVERIFY2(store, qPrintable(error));
    QSqlQuery q(store->database());
    QVERIFY(q.exec("SELECT COUNT(*), COUNT(DISTINCT row_key) FROM exchanges"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), q.value(1).toInt());
    QVERIFY(q.exec("SELECT time_ms, command, meter FROM exchanges ORDER BY id"));
    qint64 last = 0;
    QStringList commands;
    while (q.next()) {
        QVERIFY2(q.value(0).toLongLong() >= last, qPrintable(commands.join(u' ')));
        last = q.value(0).toLongLong();
        commands << q.value(1).toString();
    }
    // The first meter: found, numbered, five steps and the read-back, all once.
    qm::records::RecordFilter firstMeter;
    firstMeter.meter = qm::records::MeterText(1);
    QCOMPARE(store->query(firstMeter).rows.size(), 6);
    if (next == "send") QCOMPARE(commands.last(), QStringLiteral("read-address"));
    QVERIFY(q.exec("SELECT COUNT(*) FROM meter_results WHERE meter = '00000001'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    store.reset();
    QCOMPARE(State(url, 1), QStringLiteral("written"));
}

// A run with its own range beside a run that goes on after the highest number: neither takes
// a number of the other's, and the one that goes on goes on after the range.
void TestCliProduce::reservedRangesBesideContinue() {
    if (const QString why = PgServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
    PgServer server;
    QVERIFY2(server.start().isEmpty(), "the test's PostgreSQL did not start");
    const QString url = server.url("qm", "postgres");
    Station ranged({}, {"--records", url, "--first-meter", "6", "--count", "4"});
    // The range is reserved before the port opens: once the line is polled it holds.
    QVERIFY(ranged.meter().waitForLog("in  FE", 1, 30000));
    Station going({}, {"--records", url, "--continue", "--count", "8"});
    const Result held = Run(QM_CLI_PATH, {"records", "--records", url, "--reservations"});
    QCOMPARE(held.code, 0);
    QVERIFY2(QRegularExpression("^" + gFactory +
                                " 00000006\\.\\.00000009 station \\S+ run [0-9a-f-]{36} "
                                "since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\n$")
                 .match(QString::fromUtf8(held.out))
                 .hasMatch(),
             held.out.constData());
    OperateTogether(ranged, going, 150000);
    QCOMPARE(ranged.Code(), 0);
    QCOMPARE(going.Code(), 0);
    QCOMPARE(ranged.Numbers(), (QStringList{"00000006", "00000007", "00000008", "00000009"}));
    QCOMPARE(going.Numbers(), (QStringList{"00000010", "00000011", "00000012", "00000013",
                                           "00000014", "00000015", "00000016", "00000017"}));
}

QTEST_GUILESS_MAIN(TestCliProduce)
#include "tst_cli_produce.moc"
