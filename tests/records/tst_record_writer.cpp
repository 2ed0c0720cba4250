// The window's record writer on real SQLite files: rows reach the file from a worker thread,
// a failure is reported once and a recovery once, and shutting down drains the queue.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "RecordsSupport.h"
#include "records/durable/RecordWriter.h"

using namespace qm::records;
using qm::test::FullRecord;
using qm::test::RawSqlite;

namespace {

int RowCount(const QString& path) {
    RawSqlite raw(path, QStringLiteral("count"));
    return raw.value("SELECT COUNT(*) FROM exchanges").toInt();
}

RecordWriter::Options QuickOptions() {
    RecordWriter::Options options;
    options.store.busyTimeoutMs = 300;
    options.retryIntervalMs = 0;
    return options;
}

}  // namespace

class TestRecordWriter : public QObject {
    Q_OBJECT

  private slots:
    void rowsReachTheFile();
    void lockedFileOffOnceThenBack();
    void openFailsAtStartThenBack();
    void finishDrainsQueue();
    void finishGivesUpWhenStuck();
    void recordsOff();
};

void TestRecordWriter::rowsReachTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    RecordWriter writer(LocationFromText(path), QuickOptions());
    QSignalSpy off(&writer, &RecordWriter::recordsOff);
    ExchangeRecord first = FullRecord(1714528800000);
    ExchangeRecord second = FullRecord(1714528801000);
    second.outcome = Outcome::Lost;
    writer.submit(first);
    writer.submit(second);
    // Each row is committed on its own, without waiting for shutdown.
    QTRY_COMPARE(RowCount(path), 2);
    QCOMPARE(off.count(), 0);
    QCOMPARE(writer.finish(), 0);

    QString error;
    const auto store = RecordStore::open(LocationFromText(path), &error);
    QVERIFY2(store, qPrintable(error));
    const auto rows = store->query({}).rows;
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows[0] == second);
    QVERIFY(rows[1] == first);
}

void TestRecordWriter::lockedFileOffOnceThenBack() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    RecordWriter::Options options = QuickOptions();
    options.store.busyTimeoutMs = 1000;
    RecordWriter writer(LocationFromText(path), options);
    QSignalSpy off(&writer, &RecordWriter::recordsOff);
    QSignalSpy back(&writer, &RecordWriter::recordsBack);
    writer.submit(FullRecord());
    QTRY_COMPARE(RowCount(path), 1);

    // Another program holds the write lock longer than the writer waits.
    auto lock = std::make_unique<RawSqlite>(path, QStringLiteral("lock"));
    QVERIFY(lock->exec("BEGIN EXCLUSIVE"));
    QElapsedTimer submitting;
    submitting.start();
    for (int i = 0; i < 3; ++i) writer.submit(FullRecord());
    // Three rows that each wait a second for the lock did not hold up the caller.
    QVERIFY2(submitting.elapsed() < 500, QByteArray::number(submitting.elapsed()));
    QTRY_COMPARE_WITH_TIMEOUT(writer.unwritten(), 3, 10000);
    QTRY_COMPARE(off.count(), 1);
    QVERIFY2(off[0][0].toString().contains("locked"), qPrintable(off[0][0].toString()));
    QCOMPARE(back.count(), 0);

    QVERIFY(lock->exec("ROLLBACK"));
    lock.reset();
    writer.submit(FullRecord());
    QTRY_COMPARE(back.count(), 1);
    QCOMPARE(back[0][0].toInt(), 3);
    QCOMPARE(RowCount(path), 2);
    QCOMPARE(off.count(), 1);
    QCOMPARE(writer.finish(), 3);
}

void TestRecordWriter::openFailsAtStartThenBack() {
    // The records' folder is a file: no one, root included, can create the database.
    QTemporaryDir dir;
    const QString folder = dir.filePath("records");
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = folder + "/r.sqlite3";

    RecordWriter writer(LocationFromText(path), QuickOptions());
    QSignalSpy off(&writer, &RecordWriter::recordsOff);
    QSignalSpy back(&writer, &RecordWriter::recordsBack);
    QTRY_COMPARE(off.count(), 1);  // reported before any row
    QVERIFY2(off[0][0].toString().contains(folder), qPrintable(off[0][0].toString()));
    writer.submit(FullRecord());
    writer.submit(FullRecord());
    QTRY_COMPARE(writer.unwritten(), 2);
    QTest::qWait(50);
    QCOMPARE(off.count(), 1);

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    writer.submit(FullRecord());
    QTRY_COMPARE(back.count(), 1);
    QCOMPARE(back[0][0].toInt(), 2);
    QCOMPARE(RowCount(path), 1);
}

void TestRecordWriter::finishDrainsQueue() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    {
        RecordWriter writer(LocationFromText(path), QuickOptions());
        for (int i = 0; i < 100; ++i) writer.submit(FullRecord(1714528800000 + i));
        QCOMPARE(writer.finish(), 0);
        writer.submit(FullRecord());  // too late: counted, not written
        QCOMPARE(writer.unwritten(), 1);
    }
    QCOMPARE(RowCount(path), 100);
}

void TestRecordWriter::finishGivesUpWhenStuck() {
    QTemporaryDir dir;
    const QString path = dir.filePath("r.sqlite3");
    RecordWriter::Options options = QuickOptions();
    options.store.busyTimeoutMs = 400;
    options.finishWaitMs = 500;
    RecordWriter writer(LocationFromText(path), options);
    writer.submit(FullRecord());
    QTRY_COMPARE(RowCount(path), 1);

    RawSqlite lock(path, QStringLiteral("lock"));
    QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
    for (int i = 0; i < 20; ++i) writer.submit(FullRecord());
    QElapsedTimer finishing;
    finishing.start();
    // Twenty rows at 400 ms each would take 8 s; the writer gives up the rest after 500 ms
    // and the one write in progress.
    QCOMPARE(writer.finish(), 20);
    QVERIFY2(finishing.elapsed() < 3000, QByteArray::number(finishing.elapsed()));
    QVERIFY(lock.exec("ROLLBACK"));
    QCOMPARE(RowCount(path), 1);
}

void TestRecordWriter::recordsOff() {
    RecordWriter writer(LocationFromText("off"));
    QSignalSpy off(&writer, &RecordWriter::recordsOff);
    writer.submit(FullRecord());
    QCOMPARE(writer.finish(), 0);
    QCOMPARE(off.count(), 0);
}

QTEST_GUILESS_MAIN(TestRecordWriter)
#include "tst_record_writer.moc"
