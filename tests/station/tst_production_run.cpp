// The production run in this process, without a face: the virtual meter on a real pty, the
// records in a real SQLite file, the test as the operator of the line (a meter whose result
// is out is taken away, a fresh one placed).
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "CliRun.h"
#include "NumberState.h"
#include "RandomAddress.h"
#include "records/Location.h"
#include "station/ProductionRun.h"

using namespace qm;
using namespace qm::test;
using station::EndReason;
using station::MeterResult;
using station::ProductionRun;
using station::RunEnd;
using station::StepEnd;

namespace {

// A run on a fresh virtual meter, with what it showed collected.
class Rig {
  public:
    explicit Rig(const QStringList& meterArgs) : meter(meterArgs), line_(meter) {}

    station::RunSettings Settings(const QString& factory) const {
        station::RunSettings s;
        s.line.portPath = s.line.portText = meter.device();
        s.replyTimeoutMs = 300;
        s.factory = factory;
        station::ReadSteps(QString::fromLatin1(station::kDefaultSteps), s.steps);
        s.records = records::LocationFromText(Db());
        return s;
    }
    QString Db() const { return dir_.filePath(QStringLiteral("records.sqlite3")); }

    // Builds the run, opens its records and port and starts it: "" or why not.
    QString Start(const station::RunSettings& settings) {
        run = std::make_unique<ProductionRun>(settings);
        QObject::connect(run.get(), &ProductionRun::meterShown, run.get(),
                         [this](const MeterResult& m) { results << m; });
        QObject::connect(run.get(), &ProductionRun::stepShown, run.get(),
                         [this](const StepEnd& s, bool recorded) {
                             steps << s;
                             unrecorded += recorded ? 0 : 1;
                         });
        QObject::connect(run.get(), &ProductionRun::recordsNote, run.get(),
                         [this](const QString& text) { notes << text; });
        QObject::connect(run.get(), &ProductionRun::ending, run.get(),
                         [this](const RunEnd& e, bool) {
                             end = e;
                             portOpenAtEnd = run->link().isOpen();
                         });
        if (QString e = run->openRecords(); !e.isEmpty()) return e;
        QObject::connect(&run->station(), &station::Station::finished, run.get(),
                         [this] { finished = true; });
        if (QString e = run->reserve(); !e.isEmpty()) return e;
        if (run->openPort() != MeterLink::OpenResult::Opened) return QStringLiteral("port");
        return run->start();
    }

    // Plays the operator until the run has finished, or `ms` pass; `swap`: meters with their
    // result are taken away and fresh ones placed. Then the run's rows are settled (what
    // waited for them is shown); `abandon`: those not yet being written are given up.
    bool Operate(bool swap = true, int ms = 60000, bool abandon = false) {
        QElapsedTimer clock;
        clock.start();
        while (!finished) {
            if (clock.elapsed() > ms) return false;
            QTest::qWait(20);
            if (swap) line_.Look(int(results.size()));
        }
        run->settle(abandon);
        return true;
    }

    QTemporaryDir dir_;
    Meter meter;
    std::unique_ptr<ProductionRun> run;
    QList<MeterResult> results;
    QList<StepEnd> steps;
    QStringList notes;
    int unrecorded = 0;
    std::optional<RunEnd> end;
    bool portOpenAtEnd = true;
    bool finished = false;

  private:
    LineOperator line_;
};

}  // namespace

class TestProductionRun : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { ReportSeedOnFailure(); }

    // Allocated numbers from a typed first one: each meter written, read back and shown once
    // its rows are durable; the run ends at its count with the port closed, the numbers
    // written, and what it did not use of its range free again.
    void allocatedMeters() {
        const MeterAddressText placed = DrawAddress(random_);
        const QString factory = DrawAddress(random_).factory;
        const qint64 first = 1 + random_.bounded(records::kLastMeter - 10);
        Rig rig(placed.args());
        station::RunSettings s = rig.Settings(factory);
        s.count = 2;
        s.first = first;
        QCOMPARE(rig.Start(s), QString());
        QVERIFY(rig.Operate());
        rig.run->finish();

        QVERIFY(rig.end);
        QCOMPARE(int(rig.end->reason), int(EndReason::CountReached));
        QVERIFY(!rig.portOpenAtEnd);
        QCOMPARE(rig.results.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const MeterResult& m = rig.results[i];
            QVERIFY2(m.pass, qPrintable(m.failedStep + QStringLiteral(": ") + m.reason));
            QCOMPARE(m.factory, factory);
            QCOMPARE(m.meter, records::MeterText(first + i));
            QCOMPARE(NumberState(rig.Db(), factory, m.meter), QStringLiteral("written"));
        }
        // Every step shown, each after its row was written; the read-backs included.
        const int perMeter = int(station::Station::PlannedSteps(s).size());
        QCOMPARE(rig.steps.size(), 2 * perMeter);
        QCOMPARE(rig.unrecorded, 0);
        QCOMPARE(rig.run->station().counters().passed, 2);
        QCOMPARE(rig.run->station().counters().first, records::MeterText(first));
        QCOMPARE(rig.notes, QStringList());
        // The range is released: a run after it may start where this one ended.
        Rig next(placed.args());
        station::RunSettings again = next.Settings(factory);
        again.records = s.records;
        again.count = 1;
        again.first = first + 2;
        QCOMPARE(next.Start(again), QString());
        QVERIFY(next.Operate());
        QCOMPARE(next.results.size(), 1);
        QCOMPARE(next.results[0].meter, records::MeterText(first + 2));
    }

    // Scanned numbers: once no more will come, the run ends after the meter in progress,
    // the meter still on the line.
    void scannedEndsAfterTheMeter() {
        const MeterAddressText placed = DrawAddress(random_);
        const MeterAddressText scanned = DrawAddress(random_);
        Rig rig(placed.args());
        station::RunSettings s = rig.Settings(scanned.factory);
        s.numbers = station::NumberSource::Scan;
        QCOMPARE(rig.Start(s), QString());
        QSignalSpy wanted(&rig.run->station(), &station::Station::numberWanted);
        QVERIFY(wanted.wait(30000));
        QCOMPARE(rig.run->scanNumber(scanned.factory + scanned.meter), QString());
        QCOMPARE(rig.run->station().phase(), station::Phase::Running);
        rig.run->numbersEnded();
        QVERIFY(rig.Operate(false, 30000));
        QCOMPARE(rig.results.size(), 1);
        QVERIFY(rig.results[0].pass);
        QVERIFY(rig.results[0].scanned);
        QCOMPARE(int(rig.end->reason), int(EndReason::NumbersEnded));
        QCOMPARE(NumberState(rig.Db(), scanned.factory, scanned.meter), QStringLiteral("written"));
    }

    // Stopped while a meter's steps run: the exchange under way ends first, the meter fails
    // as interrupted, its rows are settled, and the run is taken down (records before the
    // link they watch) without a word about rows lost.
    void stoppedMidMeter() {
        const MeterAddressText placed = DrawAddress(random_);
        Rig rig(placed.args());
        station::RunSettings s = rig.Settings(DrawAddress(random_).factory);
        QCOMPARE(rig.Start(s), QString());
        QSignalSpy started(&rig.run->station(), &station::Station::stepStarted);
        QVERIFY(started.wait(30000));
        QVERIFY(started.wait(30000));  // the second step is under way
        rig.run->stop();
        QVERIFY(rig.Operate(false, 30000, true));
        QCOMPARE(int(rig.end->reason), int(EndReason::Stopped));
        QCOMPARE(rig.results.size(), 1);
        QVERIFY(!rig.results[0].pass);
        QCOMPARE(rig.results[0].reason, QStringLiteral("interrupted"));
        rig.run->finish();
        QCOMPARE(rig.notes, QStringList());
        rig.run.reset();
    }

    // The meter's end of the line goes away mid-run: the run ends as port lost, and a run
    // taken down without finish() leaves nothing behind.
    void portLost() {
        const MeterAddressText placed = DrawAddress(random_);
        Rig rig(placed.args());
        QCOMPARE(rig.Start(rig.Settings(DrawAddress(random_).factory)), QString());
        QVERIFY(rig.meter.waitForLog("read address"));
        rig.meter.killNow();
        QVERIFY(rig.Operate(false, 30000));
        QCOMPARE(int(rig.end->reason), int(EndReason::PortLost));
        QVERIFY(!rig.portOpenAtEnd);
        rig.run.reset();
    }

  private:
    QRandomGenerator random_{TestSeed()};
};

QTEST_GUILESS_MAIN(TestProductionRun)
#include "tst_production_run.moc"
