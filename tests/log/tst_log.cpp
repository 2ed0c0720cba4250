// Time stamps, log file names and the log file's bytes.
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "log/LogFile.h"
#include "log/LogText.h"

// Checks the log helpers only by their results: stamps and file names as strings, saved files by
// their exact bytes and by what else is left in the folder. Each file test makes its own
// QTemporaryDir.
class TestLog : public QObject {
    Q_OBJECT

  private slots:
    void timeStamp_data();
    void timeStamp();
    void stampedLine();
    void noZoneInAnyLocale();
    void fileName_data();
    void fileName();
    void fileBytes();
    void characterSet_data();
    void characterSet();
    void longTextInPieces();
    void writerFails();
    void replacesExistingFile();
    void unwritableFolder();
    void readOnlyFolder();
};

// Each row pairs a locale and a local time with the exact stamp. In zh_CN a time of 00:00:00 shows
// the date alone, even with 999 ms. 00:00:01 and 12:00:00 keep the full time.
void TestLog::timeStamp_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("stamp");
    const QDate day(2022, 7, 30);
    QTest::newRow("zh_CN") << "zh_CN" << QDateTime(day, QTime(9, 5, 7)) << "2022/7/30 09:05:07";
    QTest::newRow("en_US no zone")
        << "en_US" << QDateTime(day, QTime(21, 5, 7)) << "7/30/22 9:05:07 PM";
    QTest::newRow("midnight") << "zh_CN" << QDateTime(day, QTime(0, 0, 0)) << "2022/7/30";
    QTest::newRow("midnight ms ignored")
        << "zh_CN" << QDateTime(day, QTime(0, 0, 0, 999)) << "2022/7/30";
    QTest::newRow("one second past")
        << "zh_CN" << QDateTime(day, QTime(0, 0, 1)) << "2022/7/30 00:00:01";
    QTest::newRow("noon") << "zh_CN" << QDateTime(day, QTime(12, 0, 0)) << "2022/7/30 12:00:00";
    // The zone's name goes with its brackets or the comma before it; the day period that
    // QLocale leaves as the letter B shows as the AM/PM text.
    QTest::newRow("zh_TW bracketed zone, day period")
        << "zh_TW" << QDateTime(day, QTime(21, 5, 7)) << "2022/7/30 下午9:05:07";
    QTest::newRow("yue_HK bracketed zone")
        << "yue_HK" << QDateTime(day, QTime(21, 5, 7)) << "2022/7/30 下午9:05:07";
    // The eu_ES and be_BY rows keep their locales' own date order and 24-hour times; only the
    // zone's part of the format is taken out.
    QTest::newRow("eu_ES zone in parentheses")
        << "eu_ES" << QDateTime(day, QTime(21, 5, 7)) << "22/7/30 21:05:07";
    QTest::newRow("be_BY zone after a comma")
        << "be_BY" << QDateTime(day, QTime(21, 5, 7)) << "30.07.22 21:05:07";
}

void TestLog::timeStamp() {
    QFETCH(QString, locale);
    QFETCH(QDateTime, when);
    QFETCH(QString, stamp);
    // The QLocale is built from the row's name, so each row rests on Qt's data for that locale;
    // the stamp must match character for character.
    QCOMPARE(qm::log::TimeStamp(when, QLocale(locale)), stamp);
}

void TestLog::stampedLine() {
    const QDateTime when(QDate(2022, 7, 30), QTime(9, 5, 7));
    // The stamp goes in square brackets, then one space, then the text unchanged.
    QCOMPARE(
        qm::log::StampedLine(QStringLiteral("发送 68 AA"), when, QLocale(QStringLiteral("zh_CN"))),
        QStringLiteral("[2022/7/30 09:05:07] 发送 68 AA"));
    // The C locale's long time format names a time zone too; the stamp never shows one.
    const QString c = qm::log::TimeStamp(when, QLocale::c());
    // Only the ending is checked, since the C locale's date part is not pinned here.
    QVERIFY2(c.endsWith(QStringLiteral("09:05:07")), qPrintable(c));
}

void TestLog::noZoneInAnyLocale() {
    // Whatever the locale, the stamp ends with the time itself: no zone, no leftovers of it.
    const QDateTime when(QDate(2022, 7, 30), QTime(21, 5, 7));
    // The abbreviation comes from the same QDateTime, so the loop can search the stamp for it
    // literally. When the system gives none, that check is skipped.
    const QString zone = when.timeZoneAbbreviation();
    // With every value set to Any, this lists every locale Qt knows. Any zone format that leaves
    // brackets, parentheses, a trailing comma or a trailing space fails here.
    const auto locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale& locale : locales) {
        const QString stamp = qm::log::TimeStamp(when, locale);
        // Carries the locale's name with its stamp, so a failure message shows which locale broke.
        const QString what = locale.name() + QStringLiteral(": ") + stamp;
        QVERIFY2(!stamp.contains(QStringLiteral("[]")) && !stamp.contains(QStringLiteral("()")),
                 qPrintable(what));
        QVERIFY2(!stamp.endsWith(u',') && !stamp.endsWith(u' '), qPrintable(what));
        QVERIFY2(zone.isEmpty() || !stamp.contains(zone), qPrintable(what));
    }
}

// Fields are zero-padded, joined by hyphens, with 24-hour hours. For example, 23:04:00 becomes
// 23-04-00, and month 1, day 2 become 01-02.
void TestLog::fileName_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("name");
    QTest::newRow("example") << QDateTime(QDate(2022, 7, 30), QTime(9, 5, 7))
                             << QStringLiteral("通信日志2022-07-30-09-05-07.txt");
    QTest::newRow("afternoon, padded") << QDateTime(QDate(2023, 1, 2), QTime(23, 4, 0))
                                       << QStringLiteral("通信日志2023-01-02-23-04-00.txt");
}

void TestLog::fileName() {
    QFETCH(QDateTime, when);
    QFETCH(QString, name);
    QCOMPARE(qm::log::LogFileName(when), name);
}

void TestLog::fileBytes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("通信日志2022-07-30-09-05-07.txt"));
    const QString text = QStringLiteral("[2022/7/30 09:05:07] 发送\r\n值\r\n\r\n");
    // This call passes no codeset; nullopt means the save worked.
    QCOMPARE(qm::log::SaveLogFile(path, text), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The system's 8-bit encoding here is UTF-8: no byte-order mark, CR LF as given.
    QCOMPARE(file.readAll(), QByteArray("[2022/7/30 09:05:07] \xE5\x8F\x91\xE9\x80\x81\r\n"
                                        "\xE5\x80\xBC\r\n\r\n"));
    // Hidden files are counted too, so a temporary or partial file left beside the log would fail
    // this.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Each row gives a codeset name, the text, and the exact bytes that both the encoder alone and the
// saved file must hold.
void TestLog::characterSet_data() {
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const QString read = QStringLiteral("读取表号\r\n");
    const QByteArray utf8("\xE8\xAF\xBB\xE5\x8F\x96\xE8\xA1\xA8\xE5\x8F\xB7\r\n");
    QTest::newRow("GB18030") << QByteArray("GB18030") << read
                             << QByteArray("\xB6\xC1\xC8\xA1\xB1\xED\xBA\xC5\r\n");
    QTest::newRow("GB18030 four bytes")
        << QByteArray("GB18030") << QStringLiteral("\U0001F600") << QByteArray("\x94\x39\xFC\x36");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << read << utf8;
    // The C locale's ASCII would lose every Chinese character.
    QTest::newRow("C locale") << QByteArray("ANSI_X3.4-1968") << read << utf8;
    // A name the encoder does not know gives the same bytes as UTF-8, as the C locale's ASCII set
    // does.
    QTest::newRow("unknown set") << QByteArray("no-such-set") << read << utf8;
    // What the set cannot hold is replaced, not dropped, and the file is still written.
    QTest::newRow("ISO-8859-1 replaces")
        << QByteArray("ISO-8859-1") << QStringLiteral("读 é\r\n") << QByteArray("? \xE9\r\n");
}

void TestLog::characterSet() {
    QFETCH(QByteArray, codeset);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The encoder is checked apart from the file first, so a failure points at encoding rather
    // than writing.
    QCOMPARE(qm::log::LogFileEncoder(codeset).encode(text), bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QCOMPARE(qm::log::SaveLogFile(path, text, codeset), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestLog::longTextInPieces() {
    // Written piece by piece: a long run of four-byte characters after one of odd length puts
    // a surrogate pair across any even piece boundary; it stays whole.
    QString text = QStringLiteral("读");
    // Each of these characters is two UTF-16 units. That makes 140001 units before the first line
    // end.
    for (int i = 0; i < 70000; ++i) text += QStringLiteral("\U0001F600");
    text += QStringLiteral("\r\n");
    // Thousands of ordinary lines follow, so the file also holds many short lines after the long
    // one.
    for (int i = 0; i < 5000; ++i) text += QStringLiteral("%1 读取表号 68 AA\r\n").arg(i);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QByteArray& codeset : {QByteArray("UTF-8"), QByteArray("GB18030")}) {
        const QString path = dir.filePath(QString::fromLatin1(codeset));
        QCOMPARE(qm::log::SaveLogFile(path, text, codeset), std::nullopt);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The expected bytes come from encoding the whole text in one call, so a split pair or a
        // lost piece shows as a mismatch.
        QCOMPARE(file.readAll(), qm::log::LogFileEncoder(codeset).encode(text));
    }
}

void TestLog::writerFails() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QCOMPARE(qm::log::SaveLogFile(path, QStringLiteral("old\r\n")), std::nullopt);
    // This overload hands the writer the device and the encoder. Returning false reports failure
    // even after some bytes went out through WriteEncoded.
    const auto error = qm::log::SaveLogFile(path, [](QIODevice& out, QStringEncoder& encoder) {
        qm::log::WriteEncoded(out, encoder, u"half of it");
        return false;
    });
    QVERIFY(error.has_value());
    // The error names the path in native separators, inside double quotes.
    QVERIFY2(error->startsWith(
                 QStringLiteral("Cannot write file \"%1\"").arg(QDir::toNativeSeparators(path))),
             qPrintable(*error));
    // The file that was there is untouched, and nothing else is left behind.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestLog::replacesExistingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QCOMPARE(qm::log::SaveLogFile(path, QStringLiteral("first, a longer text\r\n")), std::nullopt);
    // The second text is shorter, so any bytes left over from the first would fail the compare
    // below.
    QCOMPARE(qm::log::SaveLogFile(path, QStringLiteral("second\r\n")), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second\r\n"));
}

void TestLog::unwritableFolder() {
    // A working directory that has gone away: nothing can be created in it, not even by root.
    const QString before = QDir::currentPath();
    QString gone;
    {
        // The folder is made current and is then deleted when the block ends, which leaves the
        // working directory gone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        gone = dir.path();
        QVERIFY(QDir::setCurrent(gone));
    }
    QVERIFY(!QFileInfo::exists(gone));
    // The relative name resolves against the vanished working directory.
    const auto error =
        qm::log::SaveLogFile(QStringLiteral("通信日志.txt"), QStringLiteral("x\r\n"));
    // The old directory is restored before any check, so a failing check does not leave later
    // tests inside a deleted folder.
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QStringLiteral("通信日志.txt")), qPrintable(*error));
    QVERIFY2(error->startsWith(QStringLiteral("Cannot create file")), qPrintable(*error));
    // Trying to create the file must not bring the folder back.
    QVERIFY(!QFileInfo::exists(gone));
}

void TestLog::readOnlyFolder() {
    // Root ignores folder permissions, so the save would succeed and prove nothing.
    if (geteuid() == 0) QSKIP("root writes into read-only folders");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QCOMPARE(qm::log::SaveLogFile(path, QStringLiteral("old\r\n")), std::nullopt);
    // With read and search only, the old file can still be read, but nothing can be created or
    // renamed in the folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    const auto error = qm::log::SaveLogFile(path, QStringLiteral("new\r\n"));
    // Write permission comes back before any check, so even a failing test leaves a folder that
    // QTemporaryDir can delete.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QDir::toNativeSeparators(path)), qPrintable(*error));
    // The file that was there is untouched.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old\r\n"));
}

// Runs the slots under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
