// The records store on real SQLite files: where it lives, what a row keeps, the files' modes,
// other users and other processes, and the schema's versions.
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QSqlError>
#include <QTemporaryDir>
#include <QtTest>

#include "RecordsSupport.h"
#include "UrlShapes.h"
#include "records/Location.h"
#include "records/store/RecordStore.h"
#include "records/store/Schema.h"
#include "records/store/SqliteFile.h"

using namespace qm::records;
using qm::test::FullRecord;
using qm::test::RawSqlite;
using qm::test::WriteAll;

namespace {

int ModeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

QByteArray Hash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

std::unique_ptr<RecordStore> OpenFile(const QString& path, QString* error = nullptr) {
    return RecordStore::open(LocationFromText(path), error);
}

}  // namespace

class TestRecordStore : public QObject {
    Q_OBJECT

  private slots:
    void location_data();
    void location();
    void pgUrl_data();
    void pgUrl();
    void badPgUrlKeepsPasswordOut();
    void urlSecretsNeverShown_data();
    void urlSecretsNeverShown();

    void roundTrip();
    void filters();
    void recordTime();

    void newFilesArePrivate();
    void existingModeKept();
    void readOnlyFolder_data();
    void readOnlyFolder();
    void notADatabase();
    void foreignFileUntouched_data();
    void foreignFileUntouched();
    void filesMarkedAsOurs();
    void foreignMarkInTheLog();
    void fullDiskLeavesNothing();
    void twoProcessesLoseNoRow();

    void emptyFileMigrated();
    void laterVersionRefused();
    void migrationSteps();
    void exchangesTable();
    void failedStepRolledBack();
};

void TestRecordStore::location_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("noRecords");
    QTest::addColumn<QString>("env");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");  // path, URL without password, or part of the error

    const int off = int(Location::Kind::Off), sqlite = int(Location::Kind::Sqlite),
              pg = int(Location::Kind::Postgres), invalid = int(Location::Kind::Invalid);
    QTest::newRow("default") << "" << false << "" << sqlite << DefaultSqlitePath();
    QTest::newRow("env path") << "" << false << "/srv/r.db" << sqlite << "/srv/r.db";
    QTest::newRow("env off") << "" << false << "off" << off << "off";
    QTest::newRow("option beats env") << "/a/b.db" << false << "off" << sqlite << "/a/b.db";
    QTest::newRow("no-records beats env") << "" << true << "/srv/r.db" << off << "off";
    QTest::newRow("both options") << "/a.db" << true << "" << invalid << "exclude each other";
    QTest::newRow("relative path")
        << "x/../r.db" << false << "" << sqlite << QDir::current().absoluteFilePath("r.db");
    QTest::newRow("env url") << "" << false << "postgresql://qm:pw@db.line:5433/records" << pg
                             << "postgresql://qm@db.line:5433/records";
    QTest::newRow("other scheme") << "mysql://qm:pw@h/db" << false << "" << invalid
                                  << "mysql://qm@h/db";
}

void TestRecordStore::location() {
    QFETCH(QString, option);
    QFETCH(bool, noRecords);
    QFETCH(QString, env);
    QFETCH(int, kind);
    QFETCH(QString, shown);
    const Location l = ResolveLocation(option, noRecords, env);
    QCOMPARE(int(l.kind), kind);
    QVERIFY2(l.display().contains(shown), qPrintable(l.display()));
    QVERIFY(!l.display().contains(QLatin1String(":pw")));
    if (kind == int(Location::Kind::Sqlite)) QCOMPARE(l.path, shown);
}

void TestRecordStore::pgUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("dbname");
    QTest::addColumn<QString>("redacted");

    QTest::newRow("full") << "postgresql://qm:s3cr%40t@db.line:5433/records"
                          << "qm"
                          << "s3cr@t"
                          << "db.line" << 5433 << "records"
                          << "postgresql://qm@db.line:5433/records";
    QTest::newRow("no password") << "postgres://qm@db/records"
                                 << "qm"
                                 << ""
                                 << "db" << -1 << "records"
                                 << "postgresql://qm@db/records";
    QTest::newRow("socket in host") << "postgresql://qm@%2Fvar%2Frun%2Fpostgresql/r"
                                    << "qm"
                                    << ""
                                    << "/var/run/postgresql" << -1 << "r"
                                    << "postgresql://qm@%2Fvar%2Frun%2Fpostgresql/r";
    QTest::newRow("socket as parameter")
        << "postgresql://qm:pw@/r?host=/tmp/pg&port=6000&sslmode=disable"
        << "qm"
        << "pw"
        << "/tmp/pg" << 6000 << "r"
        << "postgresql://qm@%2Ftmp%2Fpg:6000/r?sslmode=disable";
    QTest::newRow("password parameter") << "postgresql://qm@h/r?password=x%26y"
                                        << "qm"
                                        << "x&y"
                                        << "h" << -1 << "r"
                                        << "postgresql://qm@h/r";
    QTest::newRow("ipv6") << "postgresql://qm:p:q@[::1]:5432/r"
                          << "qm"
                          << "p:q"
                          << "::1" << 5432 << "r"
                          << "postgresql://qm@[::1]:5432/r";
}

void TestRecordStore::pgUrl() {
    QFETCH(QString, url);
    QString error;
    const auto pg = ParsePgUrl(url, &error);
    QVERIFY2(pg, qPrintable(error));
    QTEST(pg->user, "user");
    QTEST(pg->password, "password");
    QTEST(pg->host, "host");
    QTEST(pg->port, "port");
    QTEST(pg->dbname, "dbname");
    QTEST(pg->redactedUrl(), "redacted");
    QTEST(RedactedUrl(url), "redacted");
}

void TestRecordStore::badPgUrlKeepsPasswordOut() {
    for (const QString url :
         {"postgresql://qm:hunter22@h:99999/r", "postgresql://qm:hunter22@h",
          "postgresql://qm:hunter22@/tmp/pg/r", "postgresql://qm:hunter22@[::1/r"}) {
        QString error;
        QVERIFY2(!ParsePgUrl(url, &error), qPrintable(url));
        QVERIFY2(!error.isEmpty() && !error.contains(QLatin1String("hunter22")), qPrintable(error));
        QVERIFY(!LocationFromText(url).display().contains(QLatin1String("hunter22")));
    }
    QCOMPARE(RedactedUrl("postgresql://qm:hunter22@[::1/r?password=hunter22&sslmode=disable"),
             QString("postgresql://***@[::1/r?sslmode=disable"));
}

void TestRecordStore::urlSecretsNeverShown_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<bool>("parses");
    for (const qm::test::UrlShape& shape : qm::test::UrlShapes())
        QTest::newRow(shape.name) << shape.url << shape.secrets << shape.parses;
}

void TestRecordStore::urlSecretsNeverShown() {
    QFETCH(QString, url);
    QFETCH(QStringList, secrets);
    QFETCH(bool, parses);
    QString parseError;
    const auto pg = ParsePgUrl(url, &parseError);
    QCOMPARE(bool(pg), parses);
    const Location location = LocationFromText(url);
    QString openError;
    QVERIFY(!RecordStore::open(location, &openError));  // no server behind the socket folder
    QStringList shown{parseError, location.display(), location.error, RedactedUrl(url), openError};
    if (pg) shown << pg->redactedUrl();
    for (const QString& text : shown)
        for (const QString& secret : secrets) QVERIFY2(!text.contains(secret), qPrintable(text));
    // What is shown still names the place: the socket folder and the database.
    QVERIFY2(location.display().contains("qm-sock") || url.contains("[::1"),
             qPrintable(location.display()));
    if (pg) QVERIFY2(openError.contains("postgresql://qm@%2Fnonexistent"), qPrintable(openError));
}

void TestRecordStore::roundTrip() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("r.sqlite3");
    QList<ExchangeRecord> written;
    written << FullRecord(1714528800123);
    ExchangeRecord unsolicited = FullRecord(1714528801000);
    unsolicited = NewRecord(unsolicited.timeUtc);
    unsolicited.port = "/dev/pts/3";
    unsolicited.line = "9600 8E1";
    unsolicited.outcome = Outcome::Unsolicited;
    unsolicited.replyHex = "FE 68 16";
    written << unsolicited;
    ExchangeRecord mismatch = FullRecord(1714528802000);
    mismatch.verified = false;
    mismatch.reply = {{"usage", 123456}, {"remaining", -5}, {"valve", "open"}, {"magnetic", false}};
    mismatch.outcome = Outcome::Timeout;
    written << mismatch;
    {
        QString error;
        const auto store = OpenFile(path, &error);
        QVERIFY2(store, qPrintable(error));
        for (const ExchangeRecord& r : written) QCOMPARE(store->write(r), QString());
    }
    // A fresh connection reads what the first one wrote, newest first.
    const auto store = OpenFile(path);
    QVERIFY(store);
    const QueryResult read = store->query({});
    QCOMPARE(read.error, QString());
    QCOMPARE(read.rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const ExchangeRecord& got = read.rows[2 - i];
        const ExchangeRecord& want = written[i];
        QCOMPARE(got.timeUtc, want.timeUtc);
        QCOMPARE(got.timeUtc.timeSpec(), Qt::UTC);
        QCOMPARE(got.timeLocal, want.timeLocal);
        QCOMPARE(got.reply, want.reply);
        QCOMPARE(got.verified, want.verified);
        QVERIFY(got == want);
    }
    QCOMPARE(read.rows[1].command, QString());
    QCOMPARE(read.rows[1].verified, std::nullopt);
}

void TestRecordStore::filters() {
    QTemporaryDir dir;
    const auto store = OpenFile(dir.filePath("r.sqlite3"));
    QVERIFY(store);
    // Times 1000 s apart; meters and commands cycle.
    QList<ExchangeRecord> rows;
    const qint64 t0 = 1714528800000;
    for (int i = 0; i < 12; ++i) {
        ExchangeRecord r = FullRecord(t0 + i * 1000000);
        r.meter = QStringLiteral("0000000%1").arg(i % 3);
        r.factory = i < 6 ? "786710" : "123456";
        r.command = i % 2 ? "read-data" : "valve";
        r.outcome = i == 5 ? Outcome::Timeout : Outcome::Ok;
        rows << r;
    }
    QCOMPARE(WriteAll(*store, rows), QString());

    const auto indexes = [&](const RecordFilter& f) {
        QList<int> found;
        for (const ExchangeRecord& r : store->query(f).rows)
            found << int((r.timeUtc.toMSecsSinceEpoch() - t0) / 1000000);
        return found;
    };
    RecordFilter f;
    QCOMPARE(indexes(f), (QList<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    f.meter = "00000001";
    QCOMPARE(indexes(f), (QList<int>{10, 7, 4, 1}));
    f.factory = "786710";
    QCOMPARE(indexes(f), (QList<int>{4, 1}));
    f = {};
    f.command = "valve";
    f.limit = 2;
    QCOMPARE(indexes(f), (QList<int>{10, 8}));
    f = {};
    f.outcome = Outcome::Timeout;
    QCOMPARE(indexes(f), (QList<int>{5}));
    f = {};
    f.since = QDateTime::fromMSecsSinceEpoch(t0 + 3 * 1000000, Qt::UTC);
    f.until = QDateTime::fromMSecsSinceEpoch(t0 + 6 * 1000000, Qt::UTC);
    QCOMPARE(indexes(f), (QList<int>{5, 4, 3}));
    f = {};
    f.meter = "99999999";
    QCOMPARE(indexes(f), QList<int>{});
}

void TestRecordStore::recordTime() {
    QTemporaryDir dir;
    const auto store = OpenFile(dir.filePath("r.sqlite3"));
    QVERIFY(store);
    QVERIFY(store->write(ExchangeRecord{}).contains("no time"));
    QCOMPARE(store->query({}).rows.size(), 0);
    // The local text, when not given, is made from the UTC time.
    ExchangeRecord r = FullRecord();
    r.timeLocal.clear();
    QCOMPARE(store->write(r), QString());
    const auto rows = store->query({}).rows;
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].timeLocal, LocalTimeText(r.timeUtc));
    QCOMPARE(QDateTime::fromString(rows[0].timeLocal, Qt::ISODateWithMs), r.timeUtc);
}

void TestRecordStore::newFilesArePrivate() {
    QTemporaryDir dir;
    const QString path = dir.filePath("new/r.sqlite3");
    const mode_t old = ::umask(0);  // the files' mode must not rely on the caller's umask
    QString error;
    auto store = OpenFile(path, &error);
    ::umask(old);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->write(FullRecord()), QString());
    QCOMPARE(ModeOf(path), 0600);
    QCOMPARE(ModeOf(path + "-wal"), 0600);
    QCOMPARE(ModeOf(path + "-shm"), 0600);
}

void TestRecordStore::existingModeKept() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QVERIFY(OpenFile(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    const mode_t old = ::umask(0);
    auto store = OpenFile(path);
    ::umask(old);
    QVERIFY(store);
    QCOMPARE(store->write(FullRecord()), QString());
    QCOMPARE(ModeOf(path), 0640);
    QCOMPARE(ModeOf(path + "-wal") & ~0640, 0);
    QCOMPARE(ModeOf(path + "-shm") & ~0640, 0);
}

void TestRecordStore::readOnlyFolder_data() {
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("new file") << false << "cannot create the records file";
    QTest::newRow("existing file") << true << "cannot open the records file";
}

void TestRecordStore::readOnlyFolder() {
    // Root writes anywhere: the helper runs as nobody on a folder that nobody owns.
    QFETCH(bool, existing);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString folder = dir.filePath("ro");
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + "/r.sqlite3";
    if (existing) QVERIFY(OpenFile(path));
    const QByteArray native = QFile::encodeName(folder);
    QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0 || !existing);
    QVERIFY(::chmod(native.constData(), 0555) == 0);

    const auto r = qm::test::Run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             QM_HELPER_PATH, "open", path});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(reason.toUtf8()) && r.err.contains(path.toUtf8()), r.err);
    QCOMPARE(QFileInfo::exists(path), existing);
}

void TestRecordStore::notADatabase() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QString error;
    QVERIFY(!OpenFile(path, &error));
    QVERIFY2(error.contains(path) && error.contains("not a database"), qPrintable(error));
    QCOMPARE(Hash(path),
             QCryptographicHash::hash(QByteArray(4096, 'x'), QCryptographicHash::Sha256));
}

void TestRecordStore::foreignFileUntouched_data() {
    QTest::addColumn<QStringList>("statements");
    QTest::newRow("own exchanges table")
        << QStringList{"CREATE TABLE exchanges (id INTEGER PRIMARY KEY, what TEXT)",
                       "INSERT INTO exchanges (what) VALUES ('theirs')"};
    QTest::newRow("empty schema_version table")
        << QStringList{"CREATE TABLE schema_version (version INTEGER NOT NULL)"};
    QTest::newRow("our tables, another program's mark")
        << QStringList{"CREATE TABLE schema_version (version INTEGER NOT NULL)",
                       "INSERT INTO schema_version VALUES (1)",
                       "CREATE TABLE exchanges (id INTEGER)",
                       "CREATE TABLE meter_counters (factory TEXT)",
                       "CREATE TABLE meter_numbers (factory TEXT)",
                       "PRAGMA application_id = 1234"};
}

void TestRecordStore::foreignFileUntouched() {
    // Another program's SQLite file given as the records is refused before anything is
    // written to it: same bytes, no side files, no WAL.
    QFETCH(QStringList, statements);
    QTemporaryDir dir;
    const QString path = dir.filePath("theirs.db");
    {
        RawSqlite raw(path);
        for (const QString& statement : statements) QVERIFY(raw.exec(statement));
    }
    const QByteArray before = Hash(path);
    QString error;
    QVERIFY(!OpenFile(path, &error));
    QVERIFY2(error.contains(path) && error.contains("left unchanged"), qPrintable(error));
    StoreOptions reading;
    reading.readOnly = true;
    QVERIFY(!RecordStore::open(LocationFromText(path), &error, reading));
    QCOMPARE(Hash(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"theirs.db"});
}

void TestRecordStore::filesMarkedAsOurs() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QVERIFY(OpenFile(path));
    {
        RawSqlite raw(path);
        QCOMPARE(raw.value("PRAGMA application_id").toInt(), kApplicationId);
        // A file made before files were marked: taken as ours, and marked.
        QVERIFY(raw.exec("PRAGMA application_id = 0"));
    }
    QString error;
    auto store = OpenFile(path, &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->write(FullRecord()), QString());
    store.reset();
    RawSqlite raw(path);
    QCOMPARE(raw.value("PRAGMA application_id").toInt(), kApplicationId);
}

void TestRecordStore::foreignMarkInTheLog() {
    // Our mark in the header on disk, another program's in the write-ahead log beside it
    // (still open there, not yet checkpointed): what a reader sees is the log's, so refused.
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QVERIFY(OpenFile(path));
    RawSqlite theirs(path);
    QVERIFY(theirs.exec("PRAGMA wal_autocheckpoint = 0"));
    QVERIFY(theirs.exec("PRAGMA application_id = 1234"));
    QVERIFY(QFileInfo(path + "-wal").size() > 0);
    QString error;
    QVERIFY(!OpenFile(path, &error));
    QVERIFY2(error.contains("1234") && error.contains("left unchanged"), qPrintable(error));
}

void TestRecordStore::fullDiskLeavesNothing() {
    // A small file system of the test's own, filled to the last byte.
    QTemporaryDir dir;
    const QString mount = dir.filePath("small");
    QVERIFY(QDir().mkdir(mount));
    if (qm::test::Run("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mount}).code != 0)
        QSKIP("cannot mount a tmpfs here");
    const auto unmount = qScopeGuard([&] { qm::test::Run("umount", {mount}); });
    {
        QFile fill(mount + "/fill");
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    const QString path = mount + "/records/r.sqlite3";
    QString error;
    QVERIFY(!OpenFile(path, &error));
    QVERIFY2(error.contains(path) || error.contains(mount), qPrintable(error));
    QCOMPARE(QDir(mount).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"fill"});
}

void TestRecordStore::twoProcessesLoseNoRow() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    constexpr int kRows = 300;
    QProcess a, b;
    a.start(QM_HELPER_PATH, {"write", path, QString::number(kRows), "A"});
    b.start(QM_HELPER_PATH, {"write", path, QString::number(kRows), "B"});
    const auto ra = qm::test::Wait(a);
    const auto rb = qm::test::Wait(b);
    QVERIFY2(ra.code == 0, ra.err);
    QVERIFY2(rb.code == 0, rb.err);

    const auto store = OpenFile(path);
    QVERIFY(store);
    const QueryResult all = store->query({});
    QCOMPARE(all.rows.size(), 2 * kRows);
    QSet<QString> seen;
    for (const ExchangeRecord& r : all.rows) seen.insert(r.station + r.meter);
    QCOMPARE(seen.size(), 2 * kRows);
}

void TestRecordStore::emptyFileMigrated() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QString error;
    auto store = OpenFile(path, &error);
    QVERIFY2(store, qPrintable(error));
    QCOMPARE(store->write(FullRecord()), QString());
    store.reset();
    RawSqlite raw(path);
    QCOMPARE(raw.value("SELECT version FROM schema_version").toInt(), kSchemaVersion);
    QCOMPARE(raw.value("SELECT COUNT(*) FROM schema_version").toInt(), 1);
    QCOMPARE(raw.value("PRAGMA journal_mode").toString(), QString("wal"));
    for (const char* index : {"exchanges_time", "exchanges_meter_time", "exchanges_factory_meter"})
        QCOMPARE(raw.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                                          "AND name = '%1'")
                               .arg(index))
                     .toInt(),
                 1);
}

void TestRecordStore::laterVersionRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QVERIFY(OpenFile(path));
    {
        RawSqlite raw(path);
        QVERIFY(raw.exec("UPDATE schema_version SET version = 7"));
        QVERIFY(raw.exec("PRAGMA journal_mode = DELETE"));  // header bytes WAL would change
    }
    const QByteArray before = Hash(path);
    QString error;
    QVERIFY(!OpenFile(path, &error));
    QVERIFY2(error.contains("version 7") && error.contains(path) && error.contains("newer"),
             qPrintable(error));
    QCOMPARE(Hash(path), before);
    QVERIFY(!QFileInfo::exists(path + "-wal"));
}

namespace {

// This program's steps and one more of a later program.
constexpr int kNext = kSchemaVersion + 1;

std::vector<Migration> WithNextStep(QStringList statements) {
    std::vector<Migration> steps = Migrations();
    steps.push_back({kNext, [statements](QSqlDatabase& db, bool) -> QString {
                         for (const QString& s : statements) {
                             QSqlQuery q(db);
                             if (!q.exec(s)) return q.lastError().text();
                         }
                         return {};
                     }});
    return steps;
}

QString Version(int v) {
    return QStringLiteral("version %1").arg(v);
}

}  // namespace

void TestRecordStore::migrationSteps() {
    // A database of this version with a row is brought to the next version of a later program.
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    {
        const auto store = OpenFile(path);
        QVERIFY(store);
        QCOMPARE(store->write(FullRecord()), QString());
    }
    RawSqlite raw(path);
    QSqlDatabase db = raw.db();
    QCOMPARE(SchemaVersion(db, nullptr), kSchemaVersion);
    const auto steps =
        WithNextStep({"ALTER TABLE exchanges ADD COLUMN note TEXT NOT NULL DEFAULT ''",
                      "CREATE INDEX exchanges_note ON exchanges (note)"});
    QCOMPARE(Migrate(db, steps), QString());
    QCOMPARE(SchemaVersion(db, nullptr), kNext);
    QCOMPARE(raw.value("SELECT COUNT(*) FROM exchanges WHERE note = ''").toInt(), 1);
    QCOMPARE(Migrate(db, steps), QString());  // nothing left to do
    // This program, which knows the versions up to its own only, now refuses the file.
    QString error;
    QVERIFY(!OpenFile(path, &error));
    QVERIFY2(error.contains(Version(kNext)), qPrintable(error));
}

void TestRecordStore::exchangesTable() {
    // The table a new file gets, as every earlier program made it, and the key of each row
    // (version 6) after it.
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QVERIFY(OpenFile(path));
    RawSqlite raw(path);
    QCOMPARE(raw.value("SELECT sql FROM sqlite_master WHERE name = 'exchanges'").toString(),
             QString("CREATE TABLE exchanges (id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms BIGINT "
                     "NOT NULL, time_local TEXT NOT NULL, station TEXT NOT NULL, operator_name "
                     "TEXT NOT NULL, port TEXT NOT NULL, line TEXT NOT NULL, command TEXT NOT "
                     "NULL, factory TEXT NOT NULL, meter TEXT NOT NULL, new_factory TEXT NOT "
                     "NULL, new_meter TEXT NOT NULL, base_reading TEXT NOT NULL, purchase_count "
                     "TEXT NOT NULL, purchase_amount TEXT NOT NULL, valve TEXT NOT NULL, clock "
                     "TEXT NOT NULL, outcome TEXT NOT NULL, reply TEXT NOT NULL, verified "
                     "SMALLINT, sent_hex TEXT NOT NULL, reply_hex TEXT NOT NULL, row_key TEXT)"));
}

void TestRecordStore::failedStepRolledBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    QVERIFY(OpenFile(path));
    RawSqlite raw(path);
    QSqlDatabase db = raw.db();
    const auto steps = WithNextStep(
        {"CREATE TABLE half_done (x INTEGER)", "ALTER TABLE no_such_table ADD y TEXT"});
    const QString error = Migrate(db, steps);
    QVERIFY2(error.contains(Version(kNext)) && error.contains("no_such_table"), qPrintable(error));
    QCOMPARE(SchemaVersion(db, nullptr), kSchemaVersion);
    QCOMPARE(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'").toInt(), 0);
    QVERIFY(OpenFile(path));
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_record_store.moc"
