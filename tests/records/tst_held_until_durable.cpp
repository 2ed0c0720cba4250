// What a face shows waits for the rows handed to the writer before it, driven by a real writer
// on a real SQLite file: shown in order once the rows have ended, a row that could not be
// written shown as not recorded without holding up what follows, and nothing held for a row
// that is durable already.
#include <QTemporaryDir>
#include <QtTest>

#include "RecordsSupport.h"
#include "records/durable/CommitThread.h"
#include "records/durable/HeldUntilDurable.h"

using namespace qm::records;
using qm::test::FullRecord;

namespace {

// A writer on a new file and the things shown through `held`, in the order shown; a thing
// shown as not recorded ends in "!".
struct Face {
    QTemporaryDir dir;
    CommitThread writer;
    HeldUntilDurable held;
    QStringList shown;
    qint64 told = 0;  // the last row the writer's word on has come to this thread

    Face() {
        // As the window and the CLI take the writer's word: on their own thread, in order.
        QObject::connect(&writer, &CommitThread::committed, &writer,
                         [this](qint64 seq, const QString& why) {
                             told = seq;
                             held.committed(seq, why);
                         });
    }
    QString open() { return writer.open(LocationFromText(dir.filePath("r.sqlite3"))); }
    void show(const QString& name) {
        held.show([this, name](bool recorded) { shown << (recorded ? name : name + u'!'); });
    }
    void exchange(qint64 at) { held.handedOver(writer.submit(FullRecord(1714528800000 + at))); }
    // A number's state the records refuse (never handed out): the row is lost.
    void refusedRow() {
        held.handedOver(
            writer.submitNumber("123456", "00009999", qm::records::NumberState::Written));
    }
};

}  // namespace

class TestHeldUntilDurable : public QObject {
    Q_OBJECT

  private slots:
    // Things shown behind rows wait until their rows are told of, and come out in the order
    // shown; those behind a lost row come out as not recorded, and the rows after it go on.
    void inOrderAcrossALostRow() {
        Face f;
        QCOMPARE(f.open(), QString());
        f.show("first");  // nothing handed over yet
        f.exchange(1);
        f.show("a");
        f.refusedRow();
        f.show("b");
        f.show("c");
        f.exchange(2);
        f.show("d");
        // The writer's word comes to this thread as a queued call: nothing has been shown yet.
        QCOMPARE(f.shown, QStringList{"first"});
        QTRY_COMPARE_WITH_TIMEOUT(f.shown.size(), 5, 30000);
        QCOMPARE(f.shown, (QStringList{"first", "a", "b!", "c!", "d"}));
        QVERIFY(!f.writer.lostReason(2).isEmpty());
        f.held.settled();
        QCOMPARE(f.shown.size(), 5);
    }

    // A row durable before anything is shown behind it holds nothing up; what comes after the
    // next row handed over waits again.
    void rowDurableBeforeShown() {
        Face f;
        QCOMPARE(f.open(), QString());
        f.exchange(1);
        QTRY_COMPARE_WITH_TIMEOUT(f.told, 1, 30000);
        f.show("a");
        QCOMPARE(f.shown, QStringList{"a"});
        f.exchange(2);
        f.show("b");
        QCOMPARE(f.shown, QStringList{"a"});
        QTRY_COMPARE_WITH_TIMEOUT(f.shown, (QStringList{"a", "b"}), 30000);
    }

    // Rows given up by a stopped run (another program holds the file's write lock) are passed
    // over without a word: what waited for them comes out as not recorded, in order, when a
    // later row is told of, or when the run has settled; what waited for a row taken up before
    // the stop comes out as recorded.
    void givenUpRows() {
        Face f;
        QCOMPARE(f.open(), QString());
        auto lock = std::make_unique<qm::test::RawSqlite>(f.dir.filePath("r.sqlite3"), "lock");
        QVERIFY(lock->exec("BEGIN EXCLUSIVE"));
        for (int i = 0; i < 3; ++i) {
            f.exchange(i);
            f.show(QString(QChar(u'a' + i)));
        }
        f.writer.abandon();
        const qint64 givenUp = f.writer.failed();
        f.exchange(3);
        f.show("d");
        lock.reset();  // rolled back
        QTRY_COMPARE_WITH_TIMEOUT(f.shown.size(), 4, 30000);
        // Those taken up before the stop were written, the rest given up: a, b, c in order.
        QStringList expected{"a", "b", "c"};
        for (qint64 i = 3 - givenUp; i < 3; ++i) expected[i] += u'!';
        QCOMPARE(f.shown, expected + QStringList{"d"});

        // Once more, with nothing after the given-up row: the run's end shows it.
        lock = std::make_unique<qm::test::RawSqlite>(f.dir.filePath("r.sqlite3"), "lock");
        QVERIFY(lock->exec("BEGIN EXCLUSIVE"));
        f.exchange(4);
        f.show("e");
        f.writer.abandon();
        const bool eGivenUp = f.writer.failed() > givenUp;
        lock.reset();
        f.writer.drain();
        QCoreApplication::sendPostedEvents(&f.writer, QEvent::MetaCall);
        f.held.settled();
        QCOMPARE(f.shown.size(), 5);
        QCOMPARE(f.shown.last(), eGivenUp ? QStringLiteral("e!") : QStringLiteral("e"));
    }
};

QTEST_GUILESS_MAIN(TestHeldUntilDurable)
#include "tst_held_until_durable.moc"
