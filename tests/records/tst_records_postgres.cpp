// The records on a PostgreSQL server that the test starts itself: the schema made on first
// use, rows, two stations allocating meter numbers at once, passwords from the URL or from
// libpq's own sources, and messages that never show a password.
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "PgServer.h"
#include "RecordsSupport.h"
#include "records/durable/CommitThread.h"
#include "records/durable/DurableRecords.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"
#include "records/store/Schema.h"

using namespace qm::records;
using qm::test::FullRecord;

namespace {

constexpr char kPassword[] = "Pw-s3cret!x";

// Runs statements as the superuser on database `db`.
QString Admin(const qm::test::PgServer& server, const QString& db, const QStringList& statements) {
    QString error;
    const auto store = RecordStore::open(LocationFromText(server.url("qm", db)), &error);
    if (!store) return error;
    QSqlDatabase conn = store->database();
    for (const QString& s : statements) {
        QSqlQuery q(conn);
        if (!q.exec(s)) return s + ": " + q.lastError().text();
    }
    return {};
}

// Sets an environment variable for the lifetime of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~EnvVar() { qunsetenv(name_); }

  private:
    const char* name_;
};

}  // namespace

class TestRecordsPostgres : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void schemaAndRows();
    void twoStationsAllocate();
    void allocationRules();
    void heldCounterLock();
    void password_data();
    void password();
    void wrongPasswordNotShown();
    void unreachableServer();
    void writerAcrossRestart();

  private:
    qm::test::PgServer server_;
};

void TestRecordsPostgres::initTestCase() {
    if (const QString missing = qm::test::PgServer::missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString error = server_.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // "postgres" exists from initdb; its schema_version is made by the first open.
    QCOMPARE(Admin(server_, "postgres",
                   {"CREATE DATABASE records", "CREATE DATABASE alloc",
                    QStringLiteral("CREATE ROLE clerk LOGIN PASSWORD '%1'").arg(kPassword),
                    "CREATE DATABASE clerkdb OWNER clerk"}),
             QString());
    // clerk must give a password; everyone else stays trusted.
    QFile hba(server_.hbaPath());
    QVERIFY(hba.open(QIODevice::ReadOnly));
    const QByteArray rest = hba.readAll();
    hba.close();
    QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hba.write("local all clerk scram-sha-256\n" + rest);
    hba.close();
    QVERIFY(server_.reload());
    QTest::qWait(300);  // the postmaster rereads the file on its signal
}

void TestRecordsPostgres::cleanupTestCase() {
    server_.stop();
}

void TestRecordsPostgres::schemaAndRows() {
    QString error;
    auto store = RecordStore::open(LocationFromText(server_.url("qm", "records")), &error);
    QVERIFY2(store, qPrintable(error));
    QVERIFY(store->isPostgres());
    ExchangeRecord unsolicited = NewRecord(QDateTime::fromMSecsSinceEpoch(1714528801000, Qt::UTC));
    unsolicited.outcome = Outcome::Unsolicited;
    unsolicited.replyHex = "FE 68 16";
    QCOMPARE(store->write(FullRecord(1714528800123)), QString());
    QCOMPARE(store->write(unsolicited), QString());
    store.reset();

    // A second open finds the schema in place and reads the rows back.
    store = RecordStore::open(LocationFromText(server_.url("qm", "records")), &error);
    QVERIFY2(store, qPrintable(error));
    QSqlDatabase db = store->database();
    QCOMPARE(SchemaVersion(db, nullptr), kSchemaVersion);
    const QueryResult all = store->query({});
    QCOMPARE(all.error, QString());
    QCOMPARE(all.rows.size(), 2);
    QVERIFY(all.rows[0] == unsolicited);
    QVERIFY(all.rows[1] == FullRecord(1714528800123));
    RecordFilter byMeter;
    byMeter.meter = "45342312";
    QCOMPARE(store->query(byMeter).rows.size(), 1);
}

void TestRecordsPostgres::twoStationsAllocate() {
    // Both helpers meet a database without tables: they also race to create the schema.
    const QString url = server_.url("qm", "alloc");
    // Both start allocating at the same moment, after opening the records.
    const QString start = QString::number(QDateTime::currentMSecsSinceEpoch() + 1500);
    QProcess a, b;
    a.start(QM_HELPER_PATH, {"allocate", url, "786710", "10", "A", start});
    b.start(QM_HELPER_PATH, {"allocate", url, "786710", "10", "B", start});
    const auto ra = qm::test::Wait(a);
    const auto rb = qm::test::Wait(b);
    QVERIFY2(ra.code == 0, ra.err);
    QVERIFY2(rb.code == 0, rb.err);
    QStringList all = QString::fromLatin1(ra.out + rb.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(all.size(), 20);
    all.sort();
    QStringList want;
    for (int i = 1; i <= 20; ++i) want << MeterText(i);
    QCOMPARE(all, want);
}

void TestRecordsPostgres::allocationRules() {
    QString error;
    const auto store = RecordStore::open(LocationFromText(server_.url("qm", "records")), &error);
    QVERIFY2(store, qPrintable(error));
    MeterNumbers numbers(*store);
    const auto next = [&] { return numbers.allocateNext("111111", "st", "r").meter; };
    QCOMPARE(next(), QString("00000001"));
    QCOMPARE(next(), QString("00000002"));
    QCOMPARE(numbers.release("111111", "00000001"), QString());
    QCOMPARE(numbers.markWritten("111111", "00000002"), QString());
    QVERIFY(!numbers.reserveRange("111111", 2, 5, "st", "r").isEmpty());
    QCOMPARE(next(), QString("00000001"));
    QCOMPARE(numbers.reserveRange("111111", 40, 2, "st", "r"), QString());
    QCOMPARE(next(), QString("00000040"));
    for (const char* meter : {"00000001", "00000040"})
        QCOMPARE(numbers.find("111111", meter)->state, NumberState::Allocated);
    QVERIFY(!numbers.find("111111", "00000041"));
}

void TestRecordsPostgres::heldCounterLock() {
    // Another connection holds the factory's counter row (SELECT ... FOR UPDATE, and stays):
    // the allocation gives up within its bound, a cancel ends the wait at once, and no
    // number is used either way.
    const Location location = LocationFromText(server_.url("qm", "records"));
    const auto holder = RecordStore::open(location, nullptr);
    const auto station = RecordStore::open(location, nullptr);
    QVERIFY(holder && station);
    MeterNumbers numbers(*station);
    QVERIFY(numbers.allocateNext("222222", "st", "r").error.isEmpty());  // the row exists
    QSqlDatabase held = holder->database();
    QVERIFY(held.transaction());
    QSqlQuery lock(held);
    QVERIFY(lock.exec("SELECT next_meter FROM meter_counters WHERE factory = '222222' FOR UPDATE"));

    numbers.setWait(700);
    QElapsedTimer clock;
    clock.start();
    Allocation a = numbers.allocateNext("222222", "st", "r");
    QVERIFY2(a.meter.isEmpty() && a.error.contains("lock for more than 0.7 s"),
             qPrintable(a.error));
    QVERIFY2(clock.elapsed() >= 600 && clock.elapsed() < 10000,
             qPrintable(QString::number(clock.elapsed())));

    clock.restart();
    numbers.setWait(60000, [&clock] { return clock.elapsed() > 300; });
    a = numbers.allocateNext("222222", "st", "r");
    QVERIFY2(a.interrupted && a.error.contains("interrupted"), qPrintable(a.error));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY(held.rollback());
    numbers.setWait(MeterNumbers::kDefaultWaitMs);
    QCOMPARE(numbers.allocateNext("222222", "st", "r").meter, QString("00000002"));
}

void TestRecordsPostgres::password_data() {
    QTest::addColumn<QString>("userInfo");
    QTest::addColumn<QByteArray>("pgpassword");
    QTest::addColumn<QByteArray>("passfileLine");
    QTest::newRow("in the URL") << QStringLiteral("clerk:%1").arg(kPassword) << QByteArray()
                                << QByteArray();
    QTest::newRow("PGPASSWORD") << "clerk" << QByteArray(kPassword) << QByteArray();
    QTest::newRow("PGPASSFILE") << "clerk" << QByteArray()
                                << QByteArray("*:*:*:clerk:") + kPassword;
}

void TestRecordsPostgres::password() {
    QFETCH(QString, userInfo);
    QFETCH(QByteArray, pgpassword);
    QFETCH(QByteArray, passfileLine);
    QTemporaryDir dir;
    const QString passfile = dir.filePath("pgpass");
    if (!passfileLine.isEmpty()) {
        QFile file(passfile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(passfileLine + "\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));  // libpq insists
    }
    EnvVar file("PGPASSFILE", QFile::encodeName(passfile));  // never root's own ~/.pgpass
    std::optional<EnvVar> password;
    if (!pgpassword.isEmpty()) password.emplace("PGPASSWORD", pgpassword);

    QString error;
    const auto store =
        RecordStore::open(LocationFromText(server_.url(userInfo, "clerkdb")), &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->write(FullRecord()), QString());
    QVERIFY(!store->location().display().contains(kPassword));
}

void TestRecordsPostgres::wrongPasswordNotShown() {
    QTemporaryDir dir;
    EnvVar file("PGPASSFILE", QFile::encodeName(dir.filePath("none")));
    for (const QString& userInfo :
         {QStringLiteral("clerk:Wr0ng-%1").arg(kPassword), QStringLiteral("clerk")}) {
        QString error;
        QVERIFY(!RecordStore::open(LocationFromText(server_.url(userInfo, "clerkdb")), &error));
        QVERIFY2(error.contains("cannot connect to the records database postgresql://clerk@"),
                 qPrintable(error));
        QVERIFY2(error.contains("password"), qPrintable(error));
        QVERIFY2(!error.contains(kPassword), qPrintable(error));
    }
}

void TestRecordsPostgres::unreachableServer() {
    QTemporaryDir dir;  // a socket folder without a server
    const QString url = QStringLiteral("postgresql://qm:") + kPassword + QLatin1Char('@') +
                        QString::fromUtf8(QUrl::toPercentEncoding(dir.path())) +
                        QStringLiteral(":5432/records");
    QString error;
    QVERIFY(!RecordStore::open(LocationFromText(url), &error));
    QVERIFY2(error.startsWith("cannot connect to the records database postgresql://qm@") &&
                 error.contains(".s.PGSQL.5432"),
             qPrintable(error));
    QVERIFY(!error.contains(kPassword));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// The writer's thread carries a run's rows to the server while it is stopped (pg_ctl stop -m
// fast, as a batch may be on its way) and started again: every row lands once, in the order
// handed over, the spool ends empty, and a meter's result or number state is never on the
// server before the exchanges handed over ahead of it.
void TestRecordsPostgres::writerAcrossRestart() {
    QTemporaryDir data;  // the local spool's folder
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const auto restoreHome = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
    QCOMPARE(Admin(server_, "postgres", {"CREATE DATABASE writer"}), QString());
    const QString url = server_.url("qm", "writer");
    const QString factory = "515151";
    QStringList meters;
    {
        QString error;
        auto store = RecordStore::open(LocationFromText(url), &error);
        QVERIFY2(store, qPrintable(error));
        MeterNumbers numbers(*store);
        for (int i = 0; i < 3; ++i) meters << numbers.allocateNext(factory, "st", "run").meter;
        QVERIFY(!meters.contains(QString()));
    }

    CommitThread writer;
    QSignalSpy away(&writer, &CommitThread::serverAway);
    QSignalSpy back(&writer, &CommitThread::serverBack);
    QCOMPARE(writer.open(LocationFromText(url)), QString());
    QVERIFY(writer.spoolPath().startsWith(data.path()));
    // A meter: its exchanges (time_ms counts them), then its number and its result.
    qint64 time = 1714528800000;
    const auto meter = [&](const QString& number, int exchanges) {
        for (int i = 0; i < exchanges; ++i) {
            ExchangeRecord r = FullRecord(++time);
            r.meter = number;
            writer.submit(r);
        }
        writer.submitNumber(factory, number, NumberState::Written);
        writer.submitResult({QDateTime::fromMSecsSinceEpoch(++time, Qt::UTC),
                             "st",
                             "run",
                             factory,
                             number,
                             true,
                             {},
                             {},
                             false,
                             false,
                             100});
    };
    meter(meters[0], 150);
    server_.stop();  // as the first meter's rows are on their way
    meter(meters[1], 150);
    writer.drain();
    QCOMPARE(writer.failed(), 0);
    QVERIFY(writer.keptLocally() > 0);
    QCOMPARE(away.size(), 1);
    QVERIFY(writer.held() > 0);
    QCOMPARE(CountSpool(writer.spoolPath()).total(), writer.held());

    QCOMPARE(server_.restart(), QString());
    // Tried again within the longest interval, and the spool sent first.
    QTRY_COMPARE_WITH_TIMEOUT(back.size(), 1, 60000);
    QCOMPARE(writer.held(), 0);
    meter(meters[2], 20);
    QVERIFY(writer.flush());
    QCOMPARE(writer.failed(), 0);
    QCOMPARE(CountSpool(writer.spoolPath()).total(), 0);

    QString error;
    auto store = RecordStore::open(LocationFromText(url), &error);
    QVERIFY2(store, qPrintable(error));
    QSqlQuery q(store->database());
    // Each row once, and in the order handed over.
    QVERIFY(q.exec("SELECT time_ms FROM exchanges ORDER BY id"));
    qint64 previous = 0;
    int rows = 0;
    while (q.next()) {
        QVERIFY2(q.value(0).toLongLong() > previous, qPrintable(QString::number(rows)));
        previous = q.value(0).toLongLong();
        ++rows;
    }
    QCOMPARE(rows, 320);
    // A result's transaction is never before that of an exchange handed over ahead of it.
    QVERIFY(
        q.exec("SELECT r.meter, r.xmin::text::bigint, (SELECT MAX(e.xmin::text::bigint) "
               "FROM exchanges e WHERE e.time_ms < r.time_ms) FROM meter_results r"));
    int results = 0;
    while (q.next()) {
        QVERIFY2(q.value(1).toLongLong() >= q.value(2).toLongLong(),
                 qPrintable(q.value(0).toString()));
        ++results;
    }
    QCOMPARE(results, 3);
    // Nor is a number's state (its row's version is the change's).
    QVERIFY(
        q.exec("SELECT n.meter, n.xmin::text::bigint, (SELECT MAX(e.xmin::text::bigint) "
               "FROM exchanges e WHERE e.meter = lpad(n.meter::text, 8, '0')) FROM "
               "meter_numbers n WHERE n.factory = '515151'"));
    int changed = 0;
    while (q.next()) {
        QVERIFY2(q.value(1).toLongLong() >= q.value(2).toLongLong(),
                 qPrintable(q.value(0).toString()));
        ++changed;
    }
    QCOMPARE(changed, 3);
    MeterNumbers numbers(*store);
    for (const QString& m : meters) QCOMPARE(numbers.find(factory, m)->state, NumberState::Written);
}

QTEST_GUILESS_MAIN(TestRecordsPostgres)
#include "tst_records_postgres.moc"
