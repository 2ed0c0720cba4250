// Meter-number allocation on a real SQLite file: order, release, reserved ranges, a crashed
// run, the limits, and two stations allocating at once.
#include <QTemporaryDir>
#include <QtTest>

#include "RecordsSupport.h"
#include "records/MeterNumbers.h"

using namespace qm::records;

namespace {

constexpr char kFactory[] = "786710";

// A fresh records file and the allocation on it.
struct Fixture {
    Fixture() {
        store = RecordStore::open(LocationFromText(dir.filePath("r.sqlite3")), &error);
        if (store) numbers = std::make_unique<MeterNumbers>(*store);
    }
    QString next(const QString& factory = kFactory) {
        const Allocation a =
            numbers->allocateNext(factory, QStringLiteral("st1"), QStringLiteral("run1"));
        return a.error.isEmpty() ? a.meter : QStringLiteral("error: ") + a.error;
    }
    QStringList next(int n) {
        QStringList got;
        for (int i = 0; i < n; ++i) got << next();
        return got;
    }
    QTemporaryDir dir;
    QString error;
    std::unique_ptr<RecordStore> store;
    std::unique_ptr<MeterNumbers> numbers;
};

}  // namespace

class TestMeterNumbers : public QObject {
    Q_OBJECT

  private slots:
    void consecutivePerFactory();
    void releasedNumberComesBackFirst();
    void stateChanges();
    void reservedRange();
    void reservedRangeRefused();
    void reservedRangeSkipsUsedNumbers();
    void crashedRunLeavesNumberAllocated();
    void limits();
    void twoStationsAtOnce();
    void labelNotes();
};

void TestMeterNumbers::consecutivePerFactory() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    QCOMPARE(f.next(3), (QStringList{"00000001", "00000002", "00000003"}));
    QCOMPARE(f.next("123456"), QString("00000001"));
    QCOMPARE(f.next(), QString("00000004"));
    const auto number = f.numbers->find(kFactory, "00000002");
    QVERIFY(number);
    QCOMPARE(number->state, QString("allocated"));
    QCOMPARE(number->station, QString("st1"));
    QCOMPARE(number->runId, QString("run1"));
    QVERIFY(qAbs(number->time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

void TestMeterNumbers::releasedNumberComesBackFirst() {
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.next(3), (QStringList{"00000001", "00000002", "00000003"}));
    QCOMPARE(f.numbers->release(kFactory, "00000003"), QString());
    QCOMPARE(f.numbers->release(kFactory, "00000002"), QString());
    QCOMPARE(f.next(3), (QStringList{"00000002", "00000003", "00000004"}));
}

void TestMeterNumbers::stateChanges() {
    Fixture f;
    QVERIFY(f.store);
    f.next(2);
    QCOMPARE(f.numbers->markWritten(kFactory, "00000001"), QString());
    QCOMPARE(f.numbers->find(kFactory, "00000001")->state, QString("written"));
    // A written number never goes back.
    QVERIFY(f.numbers->release(kFactory, "00000001").contains("it is written"));
    QVERIFY(f.numbers->markWritten(kFactory, "00000001").contains("it is written"));
    QVERIFY(f.numbers->release(kFactory, "00000009").contains("not allocated"));
    QVERIFY(f.numbers->release(kFactory, "123").contains("not 8 digits"));
    QCOMPARE(f.numbers->release(kFactory, "00000002"), QString());
    QVERIFY(f.numbers->markWritten(kFactory, "00000002").contains("it is released"));
    QCOMPARE(f.next(), QString("00000002"));
}

void TestMeterNumbers::reservedRange() {
    Fixture f;
    QVERIFY(f.store);
    f.next(3);
    QCOMPARE(f.numbers->release(kFactory, "00000002"), QString());
    QCOMPARE(f.numbers->reserveRange(kFactory, 500, 3), QString());
    // The run starts at its first number; the number released below it waits.
    QCOMPARE(f.next(4), (QStringList{"00000500", "00000501", "00000502", "00000503"}));
    QCOMPARE(f.numbers->find(kFactory, "00000002")->state, QString("released"));
    // A released number inside a new range is free to take; past the range the run goes on
    // with the lowest number never handed out.
    QCOMPARE(f.numbers->reserveRange(kFactory, 2, 1), QString());
    QCOMPARE(f.next(2), (QStringList{"00000002", "00000004"}));
}

void TestMeterNumbers::reservedRangeRefused() {
    Fixture f;
    QVERIFY(f.store);
    f.next(3);  // 1..3
    f.numbers->markWritten(kFactory, "00000003");
    const QString error = f.numbers->reserveRange(kFactory, 3, 10);
    QVERIFY2(error.contains("00000003..00000012") && error.contains("1 of them"),
             qPrintable(error));
    // Nothing changed: allocation goes on where it was.
    QCOMPARE(f.next(), QString("00000004"));
    QVERIFY(!f.numbers->reserveRange(kFactory, 0, 2).isEmpty());  // 1 is allocated
    QVERIFY(!f.numbers->reserveRange(kFactory, 99999999, 2).isEmpty());
    QVERIFY(!f.numbers->reserveRange(kFactory, 100, 0).isEmpty());
    QVERIFY(!f.numbers->reserveRange("78671", 100, 1).isEmpty());
    QCOMPARE(f.next(), QString("00000005"));
}

void TestMeterNumbers::reservedRangeSkipsUsedNumbers() {
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.numbers->reserveRange(kFactory, 10, 3), QString());
    QCOMPARE(f.next(3), (QStringList{"00000010", "00000011", "00000012"}));
    QCOMPARE(f.numbers->reserveRange(kFactory, 8, 2), QString());
    // Past its range a run skips the numbers handed out before.
    QCOMPARE(f.next(3), (QStringList{"00000008", "00000009", "00000013"}));
}

void TestMeterNumbers::crashedRunLeavesNumberAllocated() {
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.next(), QString("00000001"));
    const auto crashed =
        qm::test::Run(QM_HELPER_PATH, {"allocate-abort", f.dir.filePath("r.sqlite3"), kFactory});
    QCOMPARE(crashed.code, -1);  // aborted
    QCOMPARE(crashed.out, QByteArray("00000002\n"));
    QCOMPARE(f.next(), QString("00000003"));
    const auto left = f.numbers->unfinished(kFactory);
    QCOMPARE(left.size(), 3);  // 1 and 3 are this run's, not yet written
    QCOMPARE(left[1].meter, QString("00000002"));
    QCOMPARE(left[1].station, QString("crashed"));
    QCOMPARE(left[1].state, QString("allocated"));
}

void TestMeterNumbers::limits() {
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.numbers->reserveRange(kFactory, kLastMeter, 1), QString());
    QCOMPARE(f.next(), QString("99999999"));
    QVERIFY2(f.next().contains("all used"), qPrintable(f.next()));
    QVERIFY(f.next("12345").contains("not 6 digits"));
    QVERIFY(f.next("12345a").contains("not 6 digits"));
    QCOMPARE(f.numbers->reserveRange(kFactory, 0, 1), QString());
    QCOMPARE(f.next(), QString("00000000"));
}

void TestMeterNumbers::twoStationsAtOnce() {
    Fixture f;
    QVERIFY(f.store);
    const QString path = f.dir.filePath("r.sqlite3");
    // Both start allocating at the same moment, after opening the records.
    const QString start = QString::number(QDateTime::currentMSecsSinceEpoch() + 1500);
    QProcess a, b;
    a.start(QM_HELPER_PATH, {"allocate", path, kFactory, "10", "A", start});
    b.start(QM_HELPER_PATH, {"allocate", path, kFactory, "10", "B", start});
    const auto ra = qm::test::Wait(a);
    const auto rb = qm::test::Wait(b);
    QVERIFY2(ra.code == 0, ra.err);
    QVERIFY2(rb.code == 0, rb.err);
    QStringList all = QString::fromLatin1(ra.out + rb.out).split('\n', Qt::SkipEmptyParts);
    all.sort();
    QStringList want;
    for (int i = 1; i <= 20; ++i) want << MeterText(i);
    QCOMPARE(all, want);
}

// A meter's label: nothing noted at first, then where it went or why not; the last note counts.
void TestMeterNumbers::labelNotes() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    QCOMPARE(f.next(), QString("00000001"));
    QCOMPARE(f.numbers->find(kFactory, "00000001")->label.state, QString());

    const LabelNote failed{"failed", "Label", "printer 'Label' is stopped"};
    QCOMPARE(f.numbers->noteLabel(kFactory, "00000001", failed), QString());
    LabelNote got = f.numbers->find(kFactory, "00000001")->label;
    QCOMPARE(got.state, failed.state);
    QCOMPARE(got.target, failed.target);
    QCOMPARE(got.reason, failed.reason);

    QCOMPARE(f.numbers->noteLabel(kFactory, "00000001", {"printed", "Label", {}}), QString());
    got = f.numbers->find(kFactory, "00000001")->label;
    QCOMPARE(got.state, QString("printed"));
    QCOMPARE(got.reason, QString());

    // A number the records never handed out gets no note.
    QVERIFY(f.numbers->noteLabel(kFactory, "00000099", failed).contains("no such number"));
    QVERIFY(!f.numbers->find(kFactory, "00000099"));
}

QTEST_GUILESS_MAIN(TestMeterNumbers)
#include "tst_meter_numbers.moc"
