// The numbering rules as runs in sequence and the numbers each gets, on a real SQLite file
// and on a PostgreSQL server the test starts itself.
//
// A row is a script of steps separated by '|'; each step names what a station does and,
// after '=', the numbers it gets (unpadded; '!' for an allocation that is refused):
//   run = 1 2       a run without a range (--continue, the default) produces two meters
//   first 50 = 50   a run with --first-meter 50 (no --count: it reserves as it goes)
//   first 10x2 = …  a run with --first-meter 10 --count 2
//   fail = 3        a run whose meter fails before write-address: the number is released
//   scan 777        a meter whose scanned number 00000777 is produced
//   hold 100x10     another station's run reserves 100..109 and is still going
//   end             the held ranges' runs end
//   peek = 110      the number shown as the next one
// Every run's numbers are written (produced) and its reservation ended before the next step.
#include <QTemporaryDir>
#include <QtTest>

#include "PgServer.h"
#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"

using namespace qm::records;

namespace {

// One factory's numbers on one store, driven by a script's steps.
class Numbering {
  public:
    Numbering(RecordStore& store, const QString& factory) : numbers_(store), factory_(factory) {}

    // Runs the whole script and returns it as it came out: equal to the script when every
    // step got the numbers it expected.
    QString play(const QString& script) {
        QStringList done;
        for (const QString& step : script.split(u'|')) done << take(step.trimmed());
        return done.join(QStringLiteral(" | "));
    }

  private:
    QString take(const QString& step) {
        const QStringList sides = step.split(u'=');
        const QStringList words = sides[0].split(u' ', Qt::SkipEmptyParts);
        const qsizetype wanted =
            sides.size() > 1 ? sides[1].split(u' ', Qt::SkipEmptyParts).size() : 0;
        const QString op = words.value(0);
        const QString arg = words.value(1);
        const QString run = QStringLiteral("run-%1").arg(++runs_);
        QStringList got;
        if (op == QLatin1String("run") || op == QLatin1String("fail")) {
            got = produce(run, wanted, op == QLatin1String("fail"));
        } else if (op == QLatin1String("first")) {
            const auto [first, count] = Range(arg);
            const QString refused = numbers_.reserveRange(factory_, first, count, "st", run);
            got = refused.isEmpty() ? produce(run, wanted, false) : QStringList{"!"};
        } else if (op == QLatin1String("hold")) {
            const auto [first, count] = Range(arg);
            const QString refused = numbers_.reserveRange(factory_, first, count, "other", run);
            if (!refused.isEmpty()) return step + QStringLiteral(" (refused: %1)").arg(refused);
            held_ << run;
        } else if (op == QLatin1String("scan")) {
            const Claim c = numbers_.claim(factory_, MeterText(arg.toLongLong()), "st", run, false);
            if (!c.error.isEmpty() || !c.refused.isEmpty())
                return step + " (" + c.error + c.refused + ")";
            numbers_.markWritten(factory_, MeterText(arg.toLongLong()));
        } else if (op == QLatin1String("end")) {
            for (const QString& id : std::exchange(held_, {})) numbers_.endReservation(id);
        } else if (op == QLatin1String("peek")) {
            got << QString::number(numbers_.peekNext(factory_));
        } else {
            return step + QStringLiteral(" (no such step)");
        }
        return sides.size() > 1 ? sides[0].trimmed() + QStringLiteral(" = ") + got.join(u' ')
                                : sides[0].trimmed();
    }

    // A run's meters: each number allocated, then written, or released when its meter fails.
    QStringList produce(const QString& run, qsizetype meters, bool fails) {
        QStringList got;
        for (qsizetype i = 0; i < meters; ++i) {
            const Allocation a = numbers_.allocateNext(factory_, "st", run);
            if (!a.error.isEmpty()) {
                got << QStringLiteral("!");
                continue;
            }
            got << QString::number(a.meter.toLongLong());
            fails ? numbers_.release(factory_, a.meter) : numbers_.markWritten(factory_, a.meter);
        }
        numbers_.endReservation(run);
        return got;
    }

    // "50" (no count: reserves as it goes) or "50x3".
    static std::pair<qint64, qint64> Range(const QString& text) {
        const QStringList parts = text.split(u'x');
        return {parts[0].toLongLong(), parts.value(1, QStringLiteral("0")).toLongLong()};
    }

    MeterNumbers numbers_;
    QString factory_;
    int runs_ = 0;
    QStringList held_;
};

}  // namespace

class TestNumbering : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void runsInSequence_data();
    void runsInSequence();

  private:
    qm::test::PgServer server_;
    QString postgres_;  // the server's URL, or "" when it cannot run here
    QString noPostgres_;
};

void TestNumbering::initTestCase() {
    noPostgres_ = qm::test::PgServer::missing();
    if (!noPostgres_.isEmpty()) return;
    noPostgres_ = server_.start();
    if (noPostgres_.isEmpty()) postgres_ = server_.url("qm", "postgres");
}

void TestNumbering::runsInSequence_data() {
    QTest::addColumn<bool>("onPostgres");
    QTest::addColumn<QString>("script");
    const QList<std::pair<const char*, const char*>> rules{
        {"a new factory starts at 1", "peek = 1 | run = 1 2 3 | run = 4"},
        {"after a typed range the default goes on above it",
         "run = 1 | first 50 = 50 | run = 51 | run = 52"},
        {"a typed range below is used only when typed",
         "run = 1 2 | first 100x2 = 100 101 | first 10x2 = 10 11 | run = 102"},
        {"a typed range grows as its run goes on", "first 5 = 5 6 7 | run = 8"},
        {"a range held by another run: the default goes on above it",
         "run = 1 | hold 100x10 | peek = 110 | run = 110 111 | end | run = 112"},
        {"a held range ended unused is free again", "run = 1 | hold 20x5 | end | run = 2"},
        {"a scanned number counts as produced", "run = 1 | scan 777 | peek = 778 | run = 778"},
        {"a released number comes back first", "run = 1 2 | fail = 3 | peek = 3 | run = 3 4"},
        {"a released number inside a held range waits for it",
         "run = 1 | fail = 2 | hold 2x3 | peek = 5 | run = 5 | end | run = 2 6"},
        {"the last number, then none", "first 99999998 = 99999998 | run = 99999999 ! | peek = 0"},
    };
    for (const bool pg : {false, true}) {
        for (const auto& [name, script] : rules)
            QTest::addRow("%s: %s", pg ? "postgres" : "sqlite", name) << pg << QString(script);
    }
}

void TestNumbering::runsInSequence() {
    QFETCH(bool, onPostgres);
    QFETCH(QString, script);
    if (onPostgres && postgres_.isEmpty()) QSKIP(qPrintable(noPostgres_));
    QTemporaryDir dir;
    QString error;
    const auto store = RecordStore::open(
        LocationFromText(onPostgres ? postgres_ : dir.filePath("r.sqlite3")), &error);
    QVERIFY2(store, qPrintable(error));
    // On the one server each row numbers a factory of its own.
    static int rows = 0;
    const QString factory = QString::number(700000 + ++rows);
    QCOMPARE(Numbering(*store, factory).play(script), script);
}

QTEST_GUILESS_MAIN(TestNumbering)
#include "tst_numbering.moc"
