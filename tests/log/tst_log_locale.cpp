// The log file under a real GB18030 locale: the character set comes from the environment,
// as the operator's session sets it, not from the test. Run by ctest with the locale that
// its fixture generates.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "log/LogFile.h"

class TestLogLocale : public QObject {
    Q_OBJECT

  private slots:
    void localeIsGb18030();
    void savedInLocaleCharset();
};

void TestLogLocale::localeIsGb18030() {
    // Without the generated locale glibc falls back to the C locale and nothing here tests
    // what it should.
    QCOMPARE(qm::log::LocaleCodeset(), QByteArray("GB18030"));
}

void TestLogLocale::savedInLocaleCharset() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("通信日志2022-07-30-09-05-07.txt"));
    const QString text = QStringLiteral("[2022/7/30 09:05:07] 读取表号\r\n\r\n");
    QCOMPARE(qm::log::SaveLogFile(path, text), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("[2022/7/30 09:05:07] \xB6\xC1\xC8\xA1\xB1\xED\xBA\xC5\r\n\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

QTEST_GUILESS_MAIN(TestLogLocale)
#include "tst_log_locale.moc"
