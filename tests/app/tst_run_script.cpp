// scripts/run.sh without a display: every command once through quillmere-cli against a
// virtual meter. It succeeds only when every command got its reply.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kScript = QStringLiteral(QM_RUN_SCRIPT);
const QString kBuildDir = QStringLiteral(QM_BUILD_DIR);
const QString kMeter = QStringLiteral(QM_METER_PROGRAM);

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the script on `buildDir` as `make run` does where there is no display.
Result RunHeadless(const QString& buildDir) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), {kScript, buildDir});
    Result r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class TestRunScript : public QObject {
    Q_OBJECT

  private slots:
    void everyCommandAnswered();
    void failedCommandFailsTheRun();
};

void TestRunScript::everyCommandAnswered() {
    const Result r = RunHeadless(kBuildDir);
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

    const Result r = RunHeadless(dir.path());
    QVERIFY2(r.exitCode != 0 && r.exitCode != -1, qPrintable(r.out + r.err));
    QCOMPARE(r.out.count(QStringLiteral("(exit code 3)")), 13);
    QVERIFY(r.out.contains(QStringLiteral("Virtual meter's own log:")));
    QVERIFY(r.err.contains(QStringLiteral("13 command(s) failed")));
}

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_run_script.moc"
