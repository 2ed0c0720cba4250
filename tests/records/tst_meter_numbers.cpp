// Meter-number allocation on a real SQLite file: order, release, reserved ranges, a crashed
// run, the limits, and two stations allocating at once.
#include <QTemporaryDir>
#include <QtTest>

#include "RecordsSupport.h"
#include "records/durable/CommitThread.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"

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
    // The states of the numbers, "none" for one never handed out.
    QStringList states(const QStringList& meters) {
        QStringList got;
        for (const QString& meter : meters) {
            const auto number = numbers->find(kFactory, meter);
            got << (number ? NumberStateName(number->state) : QStringLiteral("none"));
        }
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
    void rangesBesideContinue();
    void lockWaitBounded();
    void lockWaitCancelled();
    void labelNotes();
    void statesOnTheWritersThread();
};

void TestMeterNumbers::consecutivePerFactory() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    QCOMPARE(f.next(3), (QStringList{"00000001", "00000002", "00000003"}));
    QCOMPARE(f.next("123456"), QString("00000001"));
    QCOMPARE(f.next(), QString("00000004"));
    const auto number = f.numbers->find(kFactory, "00000002");
    QVERIFY(number);
    QCOMPARE(number->state, NumberState::Allocated);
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
    QCOMPARE(f.numbers->find(kFactory, "00000001")->state, NumberState::Written);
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
    QCOMPARE(f.numbers->reserveRange(kFactory, 500, 3, "st1", "run1"), QString());
    // The run starts at its first number; the number released below it waits.
    QCOMPARE(f.next(4), (QStringList{"00000500", "00000501", "00000502", "00000503"}));
    QCOMPARE(f.numbers->find(kFactory, "00000002")->state, NumberState::Released);
    // A released number inside a new range is free to take; past the range the run goes on
    // with the lowest number never handed out.
    QCOMPARE(f.numbers->reserveRange(kFactory, 2, 1, "st1", "run1"), QString());
    QCOMPARE(f.next(2), (QStringList{"00000002", "00000004"}));
}

void TestMeterNumbers::reservedRangeRefused() {
    Fixture f;
    QVERIFY(f.store);
    f.next(3);  // 1..3
    f.numbers->markWritten(kFactory, "00000003");
    const QString error = f.numbers->reserveRange(kFactory, 3, 10, "st1", "run1");
    QVERIFY2(error.contains("00000003..00000012") && error.contains("1 of them"),
             qPrintable(error));
    // Nothing changed: allocation goes on where it was.
    QCOMPARE(f.next(), QString("00000004"));
    QVERIFY(!f.numbers->reserveRange(kFactory, 0, 2, "st1", "run1").isEmpty());  // 1 is allocated
    QVERIFY(!f.numbers->reserveRange(kFactory, 99999999, 2, "st1", "run1").isEmpty());
    QVERIFY(!f.numbers->reserveRange(kFactory, 100, -1, "st1", "run1").isEmpty());
    QVERIFY(!f.numbers->reserveRange("78671", 100, 1, "st1", "run1").isEmpty());
    QCOMPARE(f.next(), QString("00000005"));
}

void TestMeterNumbers::reservedRangeSkipsUsedNumbers() {
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.numbers->reserveRange(kFactory, 10, 3, "st1", "run1"), QString());
    QCOMPARE(f.next(3), (QStringList{"00000010", "00000011", "00000012"}));
    QCOMPARE(f.numbers->reserveRange(kFactory, 8, 2, "st1", "run1"), QString());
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
    // 1 and 3 are this run's, not yet written.
    QCOMPARE(f.states({"00000001", "00000002", "00000003", "00000004"}),
             (QStringList{"allocated", "allocated", "allocated", "none"}));
    QCOMPARE(f.numbers->find(kFactory, "00000002")->station, QString("crashed"));
}

void TestMeterNumbers::limits() {
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.numbers->reserveRange(kFactory, kLastMeter, 1, "st1", "run1"), QString());
    QCOMPARE(f.next(), QString("99999999"));
    QVERIFY2(f.next().contains("all used"), qPrintable(f.next()));
    QVERIFY(f.next("12345").contains("not 6 digits"));
    QVERIFY(f.next("12345a").contains("not 6 digits"));
    QCOMPARE(f.numbers->reserveRange(kFactory, 0, 1, "st1", "run1"), QString());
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

void TestMeterNumbers::rangesBesideContinue() {
    // Two stations on one file: one goes on from the factory's last number, the other works
    // through a range reserved for its run; neither takes the other's numbers, and the one
    // that goes on goes on after the range (a lower number is used only when asked for).
    Fixture f;
    QVERIFY(f.store);
    const auto b = RecordStore::open(LocationFromText(f.dir.filePath("r.sqlite3")), nullptr);
    QVERIFY(b);
    MeterNumbers other(*b);
    const auto take = [](MeterNumbers& n, const char* run) {
        const Allocation a = n.allocateNext(kFactory, QStringLiteral("st"), run);
        return a.error.isEmpty() ? a.meter : a.error;
    };
    for (int i = 1; i <= 41; ++i) QCOMPARE(take(*f.numbers, "cont"), MeterText(i));
    QCOMPARE(other.reserveRange(kFactory, 43, 5, "st2", "range"), QString());
    const auto listed = f.numbers->reservations(kFactory);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].first, QString("00000043"));
    QCOMPARE(listed[0].last, QString("00000047"));
    QCOMPARE(listed[0].station, QString("st2"));
    QCOMPARE(listed[0].runId, QString("range"));
    QStringList ranged, continued;
    for (int i = 0; i < 5; ++i) {
        ranged << take(other, "range");
        continued << take(*f.numbers, "cont");
    }
    QCOMPARE(ranged, (QStringList{"00000043", "00000044", "00000045", "00000046", "00000047"}));
    QCOMPARE(continued, (QStringList{"00000048", "00000049", "00000050", "00000051", "00000052"}));
    // A range that touches another run's range is refused and names who holds it.
    QCOMPARE(f.numbers->reserveRange(kFactory, 60, 20, "st3", "third"), QString());
    const QString overlap = other.reserveRange(kFactory, 70, 2, "st2", "fourth");
    QVERIFY2(overlap.contains("reserved by station st3") && overlap.contains("00000060..00000079"),
             qPrintable(overlap));
    // A run that released a number of its range gets it back; the run going on never does.
    QCOMPARE(take(*f.numbers, "third"), QString("00000060"));
    QCOMPARE(f.numbers->release(kFactory, "00000060"), QString());
    QCOMPARE(take(other, "cont2"), QString("00000080"));
    QCOMPARE(take(*f.numbers, "third"), QString("00000060"));
    // Ended, the range's unused numbers are free for everyone: a run asking for them gets
    // them; one going on goes on after the highest number produced.
    QCOMPARE(f.numbers->endReservation("third"), QString());
    QCOMPARE(f.numbers->endReservation("range"), QString());
    QVERIFY(f.numbers->reservations().isEmpty());
    QCOMPARE(take(*f.numbers, "cont"), QString("00000081"));
    QCOMPARE(f.numbers->reserveRange(kFactory, 61, 19, "st3", "fifth"), QString());
    QCOMPARE(take(*f.numbers, "fifth"), QString("00000061"));
}

void TestMeterNumbers::lockWaitBounded() {
    // Another program holds the write lock: the allocation gives up within its bound, with
    // its reason, and uses no number.
    Fixture f;
    QVERIFY(f.store);
    QCOMPARE(f.next(), QString("00000001"));
    qm::test::RawSqlite holder(f.dir.filePath("r.sqlite3"));
    QVERIFY(holder.exec("BEGIN IMMEDIATE"));
    f.numbers->setWait(600);
    QElapsedTimer clock;
    clock.start();
    const Allocation a = f.numbers->allocateNext(kFactory, "st1", "run1");
    const qint64 waited = clock.elapsed();
    QVERIFY2(a.meter.isEmpty() && a.error.contains("lock for more than 0.6 s"),
             qPrintable(a.error));
    QVERIFY(!a.interrupted);
    QVERIFY2(waited >= 500 && waited < 10000, qPrintable(QString::number(waited)));
    QVERIFY(holder.exec("ROLLBACK"));
    QCOMPARE(f.next(), QString("00000002"));
    QCOMPARE(f.states({"00000001", "00000002", "00000003"}),
             (QStringList{"allocated", "allocated", "none"}));
}

void TestMeterNumbers::lockWaitCancelled() {
    Fixture f;
    QVERIFY(f.store);
    qm::test::RawSqlite holder(f.dir.filePath("r.sqlite3"));
    QVERIFY(holder.exec("BEGIN IMMEDIATE"));
    QElapsedTimer clock;
    clock.start();
    // A long bound, cancelled a moment after the wait began.
    f.numbers->setWait(60000, [&clock] { return clock.elapsed() > 300; });
    const Allocation a = f.numbers->allocateNext(kFactory, "st1", "run1");
    QVERIFY2(a.interrupted && a.error.contains("interrupted"), qPrintable(a.error));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(holder.exec("ROLLBACK"));
    QCOMPARE(f.states({"00000001"}), QStringList{"none"});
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

// A run's rows on the writer's thread, in one batch: exchanges, numbers' states and a result
// reach the file in order; a state the number cannot take is refused alone, with its reason,
// and the rows around it are kept.
void TestMeterNumbers::statesOnTheWritersThread() {
    Fixture f;
    QVERIFY2(f.store, qPrintable(f.error));
    const QStringList meters = f.next(2);
    CommitThread writer;
    QCOMPARE(writer.open(LocationFromText(f.dir.filePath("r.sqlite3"))), QString());
    QSignalSpy committed(&writer, &CommitThread::committed);
    QList<qint64> seqs;
    for (int i = 0; i < 5; ++i) seqs << writer.submit(qm::test::FullRecord(1714528800000 + i));
    seqs << writer.submitNumber(kFactory, meters[0], NumberState::Written);
    seqs << writer.submitNumber(kFactory, "00009999", NumberState::Written);  // never handed out
    seqs << writer.submitResult({QDateTime::currentDateTimeUtc(),
                                 "st1",
                                 "run1",
                                 kFactory,
                                 meters[0],
                                 true,
                                 {},
                                 {},
                                 false,
                                 false,
                                 10});
    seqs << writer.submitNumber(kFactory, meters[1], NumberState::Released);
    writer.drain();
    QCOMPARE(seqs, (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(writer.done(), 9);
    QCOMPARE(writer.failed(), 1);
    QCOMPARE(writer.failedExchanges(), 0);
    QVERIFY2(writer.lostReason(7).contains("00009999"), qPrintable(writer.lostReason(7)));
    for (qint64 seq : {1, 6, 8, 9}) QCOMPARE(writer.lostReason(seq), QString());
    QCOMPARE(committed.size(), 9);
    for (int i = 0; i < committed.size(); ++i) QCOMPARE(committed[i][0].toLongLong(), i + 1);
    QCOMPARE(f.states(meters), (QStringList{"written", "released"}));
    QCOMPARE(f.store->query({}).rows.size(), 5);
    QCOMPARE(MeterResults(*f.store).count("st1", QDateTime::fromMSecsSinceEpoch(0)).passed, 1);
}

QTEST_GUILESS_MAIN(TestMeterNumbers)
#include "tst_meter_numbers.moc"
