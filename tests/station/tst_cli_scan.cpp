// quillmere-cli produce --numbers scan: each meter's number from a line of standard input,
// against the virtual meter on a pty (the test takes the meter away and places a fresh one),
// numbers in a real SQLite file.
#include <QTemporaryDir>
#include <QTest>

#include "NumberState.h"
#include "ProduceRun.h"
#include "RandomAddress.h"

using namespace qm::test;

class TestCliScan : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { ReportSeedOnFailure(); }

    // Numbers from stdin, one per meter: fresh ones written and verified, a used one refused
    // before anything is sent, one of another factory refused, a bad line skipped; the run
    // ends with the input.
    void scanned() {
        // Drawn: the address the meters have when placed, the run's factory, two meter numbers
        // of it, and a number of another factory.
        const MeterAddressText placed = DrawAddress(random_);
        const QString factory = DrawAddress(random_).factory;
        const QString first = DrawAddress(random_).meter;
        QString second = DrawAddress(random_).meter;
        while (second == first) second = DrawAddress(random_).meter;
        MeterAddressText other = DrawAddress(random_);
        while (other.factory == factory) other = DrawAddress(random_);
        const QString firstNumber = factory + u' ' + first;
        const QString secondNumber = factory + u' ' + second;
        const QString otherNumber = other.factory + u' ' + other.meter;

        QTemporaryDir dir;
        const QString db = dir.filePath("records.sqlite3");
        const QByteArray input = (factory + first + "\nnot-a-number\n" + factory + first + "\n" +
                                  other.factory + other.meter + "\n" + factory + second)
                                     .toLatin1();
        const ProduceRun r = Produce({"--records", db, "--numbers", "scan", "--factory", factory},
                                     input, placed.args());
        QCOMPARE(r.code, 4);
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].startsWith(firstNumber + " PASS "), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(firstNumber + " FAIL scan: " + firstNumber +
                                     " was already produced "),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith(otherNumber + " FAIL scan: factory " + other.factory +
                                     " is not the run's factory " + factory + " "),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].startsWith(secondNumber + " PASS "), qPrintable(lines[3]));
        QCOMPARE(lines[4], QStringLiteral("summary: 2 passed, 2 failed, numbers %1 to %2")
                               .arg(firstNumber, secondNumber));
        QVERIFY(r.err.contains("'not-a-number' is not a meter number of 14 digits"));
        // Two meters written, no frame beyond read-address for the refused ones.
        QCOMPARE(r.meterLog.count("address now"), 2);
        QCOMPARE(NumberState(db, factory, first), QStringLiteral("written"));
        QCOMPARE(NumberState(db, factory, second), QStringLiteral("written"));
        QCOMPARE(NumberState(db, other.factory, other.meter), QStringLiteral("none"));

        // A rework writes a used number again, its line saying so.
        const ProduceRun again = Produce(
            {"--records", db, "--numbers", "scan", "--rework", "--json", "--factory", factory},
            (factory + first + "\n").toLatin1(), placed.args());
        QCOMPARE(again.code, 0);
        const QList<QJsonObject> events = JsonLines(again.out);
        QJsonObject meter;
        for (const QJsonObject& e : events)
            if (e.value("event") == "meter") meter = e;
        QCOMPARE(meter.value("result").toString(), QStringLiteral("pass"));
        QCOMPARE(meter.value("meter").toString(), first);
        QCOMPARE(meter.value("rework").toBool(), true);
        QCOMPARE(NumberState(db, factory, first), QStringLiteral("written"));
    }

    // The run ends with its input, after the meter in progress: the meter stays on the line
    // (nobody takes it away or places another), and the run ends by itself.
    void endsWithInput_data() {
        QTest::addColumn<QString>("input");  // {N}: a fresh number of the run's factory,
                                             // {O}: one of another factory
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");  // the meter's line, as it starts; "" none
        QTest::newRow("one number") << "{N}\n" << 0 << "{n} PASS ";
        QTest::newRow("no line end") << "{N}" << 0 << "{n} PASS ";
        QTest::newRow("blank lines after it") << "\n{N}\n\n  \n" << 0 << "{n} PASS ";
        QTest::newRow("the last one refused") << "{O}\n" << 4 << "{o} FAIL scan: factory ";
        QTest::newRow("no input") << "" << 0 << "";
    }
    void endsWithInput() {
        QFETCH(QString, input);
        QFETCH(int, code);
        QFETCH(QString, line);
        const MeterAddressText placed = DrawAddress(random_);
        const MeterAddressText fresh = DrawAddress(random_);
        MeterAddressText other = DrawAddress(random_);
        while (other.factory == fresh.factory) other = DrawAddress(random_);
        input.replace("{N}", fresh.factory + fresh.meter)
            .replace("{O}", other.factory + other.meter);
        line.replace("{n}", fresh.factory + u' ' + fresh.meter)
            .replace("{o}", other.factory + u' ' + other.meter);

        QTemporaryDir dir;
        Meter meter(placed.args());
        const Result r =
            Run(QM_CLI_PATH,
                {"produce", "--port", meter.device(), "--timeout-ms", "300", "--records",
                 dir.filePath("records.sqlite3"), "--numbers", "scan", "--factory", fresh.factory},
                input.toLatin1());
        QVERIFY2(
            r.code == code,
            qPrintable(
                QStringLiteral("exit %1; stderr: %2").arg(r.code).arg(QString::fromUtf8(r.err))));
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), line.isEmpty() ? 1 : 2);
        if (!line.isEmpty()) QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
        QVERIFY2(lines.last().startsWith("summary: "), qPrintable(lines.last()));
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        // A number written only where one was scanned for this factory.
        QCOMPARE(meter.log().count("address now"), code == 0 && !line.isEmpty() ? 1 : 0);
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

  private:
    QRandomGenerator random_{TestSeed()};
};

QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cli_scan.moc"
