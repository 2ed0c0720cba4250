// scripts/run.sh without a display: every command once through quillmere-cli against a
// virtual meter. It succeeds only when every command got its reply.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "Programs.h"

namespace {

const QString kScript = QStringLiteral(QM_RUN_SCRIPT);
const QString kBuildDir = QStringLiteral(QM_BUILD_DIR);
const QString kMeter = QStringLiteral(QM_METER_PROGRAM);

// What the script printed.
struct Script {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the script on `buildDir` as `make run` does where there is no display.
Script RunHeadless(const QString& buildDir,
                   QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const qm::test::Result r =
        qm::test::Run(QStringLiteral("bash"), {kScript, buildDir}, {}, env, 120000);
    return {r.code, QString::fromUtf8(r.out), QString::fromUtf8(r.err)};
}

}  // namespace

class TestRunScript : public QObject {
    Q_OBJECT

  private slots:
    void everyCommandAnswered();
    void failedCommandFailsTheRun();
    void demoRecordsApart();
    void windowDemoRecordsApart();
};

void TestRunScript::everyCommandAnswered() {
    const Script r = RunHeadless(kBuildDir);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(r.out.count(QStringLiteral("$ quillmere-cli send ")), 13);
    QCOMPARE(r.out.count(QStringLiteral("回码信息：")), 13);
    QVERIFY(!r.out.contains(QStringLiteral("(exit code")));
    // One of each of the nine commands.
    for (const char* reply : {"读取表号回码信息", "写入表号回码信息", "阀门控制回码信息",
                              "写入充值回码信息", "清零仪表回码信息", "写表底数回码信息",
                              "读取数据回码信息", "校准时钟回码信息", "调试信息回码信息"})
        QVERIFY2(r.out.contains(QString::fromUtf8(reply)), reply);
    QVERIFY(r.out.contains(QStringLiteral("充值成功")));
}

// A command-line program whose commands all time out: the run goes on to the end, then fails.
void TestRunScript::failedCommandFailsTheRun() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sim")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("cli")));
    QVERIFY(QFile::link(kMeter, dir.filePath(QStringLiteral("sim/quillmere-meter"))));
    const QString cli = dir.filePath(QStringLiteral("cli/quillmere-cli"));
    {
        QFile f(cli);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho timed out\nexit 3\n");
    }
    QVERIFY(QFile::setPermissions(cli, QFile::permissions(cli) | QFile::ExeOwner));

    const Script r = RunHeadless(dir.path());
    QVERIFY2(r.exitCode != 0 && r.exitCode != -1, qPrintable(r.out + r.err));
    QCOMPARE(r.out.count(QStringLiteral("(exit code 3)")), 13);
    QVERIFY(r.out.contains(QStringLiteral("Virtual meter's own log:")));
    QVERIFY(r.err.contains(QStringLiteral("13 command(s) failed")));
}

namespace {

// The rows of an SQLite records file; -1 if it cannot be read.
qint64 Rows(const QString& path) {
    qint64 rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("r"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT COUNT(*) FROM exchanges")) && q.next())
            rows = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("r"));
    return rows;
}

// An operator's home with records of its own, as the demo must leave it.
struct Home {
    QTemporaryDir dir;
    QString records() const {
        return dir.filePath(QStringLiteral(".local/share/quillmere/records.sqlite3"));
    }
    QProcessEnvironment env(const QString& records) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), dir.path());
        e.remove(QStringLiteral("XDG_DATA_HOME"));
        if (records.isEmpty())
            e.remove(QStringLiteral("QUILLMERE_RECORDS"));
        else
            e.insert(QStringLiteral("QUILLMERE_RECORDS"), records);
        return e;
    }
};

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The demo's thirteen exchanges go to a records file of its own in the build folder; the
// operator's records (the default file, or the one QUILLMERE_RECORDS names) stay as they were.
void TestRunScript::demoRecordsApart() {
    Home home;
    QVERIFY(QDir().mkpath(QFileInfo(home.records()).path()));
    const QByteArray before = "operator's records";
    QFile f(home.records());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(before);
    f.close();
    const QString demo = QDir(kBuildDir).filePath(QStringLiteral("demo-records.sqlite3"));
    for (const QString& named : {QString(), home.records()}) {
        const qint64 rowsBefore = std::max<qint64>(Rows(demo), 0);
        const Script r = RunHeadless(kBuildDir, home.env(named));
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QCOMPARE(Contents(home.records()), before);
        QCOMPARE(QDir(QFileInfo(home.records()).path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("records.sqlite3")});
        QCOMPARE(Rows(demo), rowsBefore + 13);
        QVERIFY(r.out.contains(demo));
    }
}

// With a display the window starts on the demo's records too.
void TestRunScript::windowDemoRecordsApart() {
    Home home;
    QTemporaryDir build;
    for (const auto& [folder, program] : {std::pair{"sim", QStringLiteral(QM_METER_PROGRAM)},
                                          std::pair{"cli", QStringLiteral(QM_CLI_PROGRAM)},
                                          std::pair{"app", QStringLiteral(QM_APP_PROGRAM)}}) {
        QVERIFY(QDir(build.path()).mkpath(QLatin1String(folder)));
        QVERIFY(QFile::link(
            program, build.filePath(QLatin1String(folder) + u'/' + QFileInfo(program).fileName())));
    }
    QProcessEnvironment env = home.env({});
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    // A session of its own: the script and the window get the signal together, as from a
    // terminal.
    p.start(QStringLiteral("setsid"), {QStringLiteral("bash"), kScript, build.path()});
    QVERIFY(p.waitForStarted());
    auto stop = qScopeGuard([&] {
        ::kill(-pid_t(p.processId()), SIGKILL);
        p.waitForFinished();
    });
    const QString demo = build.filePath(QStringLiteral("demo-records.sqlite3"));
    QTRY_VERIFY_WITH_TIMEOUT(Rows(demo) == 0, 60000);  // the window opened its records
    ::kill(-pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(60000));
    stop.dismiss();
    QVERIFY(!QFile::exists(home.records()));
    QVERIFY(!QDir(home.dir.filePath(QStringLiteral(".local/share/quillmere"))).exists());
}

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_run_script.moc"
