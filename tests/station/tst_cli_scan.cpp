// quillmere-cli produce --numbers scan: each meter's number from a line of standard input,
// against the virtual meter on a pty (the test takes the meter away and places a fresh one),
// numbers in a real SQLite file.
#include <QTemporaryDir>
#include <QTest>

#include "NumberState.h"
#include "ProduceRun.h"

using namespace qm::test;

class TestCliScan : public QObject {
    Q_OBJECT

  private slots:
    // Numbers from stdin, one per meter: fresh ones written and verified, a used one refused
    // before anything is sent, one of another factory refused, a bad line skipped; the run
    // ends with the input.
    void scanned() {
        QTemporaryDir dir;
        const QString db = dir.filePath("records.sqlite3");
        const ProduceRun r =
            Produce({"--records", db, "--numbers", "scan"},
                    "78671000004567\nnot-a-number\n78671000004567\n12345600000001\n"
                    "78671000004568");
        QCOMPARE(r.code, 4);
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].startsWith("786710 00004567 PASS "), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("786710 00004567 FAIL scan: 786710 00004567 was already "
                                     "produced "),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith("123456 00000001 FAIL scan: factory 123456 is not the run's "
                                     "factory 786710 "),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].startsWith("786710 00004568 PASS "), qPrintable(lines[3]));
        QCOMPARE(lines[4],
                 QStringLiteral("summary: 2 passed, 2 failed, numbers 786710 00004567 to 786710 "
                                "00004568"));
        QVERIFY(r.err.contains("'not-a-number' is not a meter number of 14 digits"));
        // Two meters written, no frame beyond read-address for the refused ones.
        QCOMPARE(r.meterLog.count("address now"), 2);
        QCOMPARE(NumberState(db, "786710", "00004567"), QStringLiteral("written"));
        QCOMPARE(NumberState(db, "123456", "00000001"), QStringLiteral("none"));

        // A rework writes a used number again, its line saying so.
        const ProduceRun again = Produce(
            {"--records", db, "--numbers", "scan", "--rework", "--json"}, "78671000004567\n");
        QCOMPARE(again.code, 0);
        const QList<QJsonObject> events = JsonLines(again.out);
        QJsonObject meter;
        for (const QJsonObject& e : events)
            if (e.value("event") == "meter") meter = e;
        QCOMPARE(meter.value("result").toString(), QStringLiteral("pass"));
        QCOMPARE(meter.value("rework").toBool(), true);
        QCOMPARE(NumberState(db, "786710", "00004567"), QStringLiteral("written"));
    }

    void refusedOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("rework without scan") << QStringList{"--rework"} << "--rework is for";
        QTest::newRow("unknown source") << QStringList{"--numbers", "guess"} << "allocate or scan";
        QTest::newRow("first meter with scan")
            << QStringList{"--numbers", "scan", "--first-meter", "5"} << "--first-meter";
    }
    void refusedOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const ProduceRun r =
            Produce(QStringList{"--records", dir.filePath("r.sqlite3")} + args, QByteArray());
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QVERIFY(!r.meterLog.contains("in  FE"));
    }
};

QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cli_scan.moc"
