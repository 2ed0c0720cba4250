// The station window offscreen against the virtual meter on a pty: the test plays the
// operator (SIGUSR1 takes the meter away, SIGUSR2 places a fresh one), numbers and results
// go to a real SQLite file, and the rows are compared with what produce records.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "../records/PgServer.h"
#include "NumberState.h"
#include "ProduceRun.h"
#include "RandomAddress.h"
#include "Ser2net.h"
#include "app/RecordsModel.h"
#include "app/RecordsWindow.h"
#include "app/StationWindow.h"
#include "app/Translations.h"
#include "labels/LabelSettings.h"
#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"

namespace {

using namespace qm::test;
using qm::records::MeterText;

// Drawn at random for each test: the address the meters have when placed, the factory code
// the run writes and its first meter number.
MeterAddressText gPlaced;
QString gFactory;
qint64 gFirst = 1;

// The placed meter's options: its drawn address, then `extra`.
QStringList MeterArgs(const QStringList& extra = {}) {
    return gPlaced.args() + extra;
}

// The run's options: the drawn factory and first meter, then `extra`.
QStringList RunArgs(const QStringList& extra) {
    return QStringList{"--factory", gFactory, "--first-meter", MeterText(gFirst)} + extra;
}

// "F M" of the run's n-th meter (from 1); `separator` between factory and meter.
QString Number(int n, const QString& separator = QStringLiteral(" ")) {
    return gFactory + separator + MeterText(gFirst + n - 1);
}

// The window on a fresh virtual meter, with the given options of `quillmere --station`.
class Rig {
  public:
    Rig(const QStringList& meterArgs, const QStringList& options) : meter(meterArgs), line_(meter) {
        QCommandLineParser parser;
        StationWindow::AddOptions(parser);
        const QStringList args =
            QStringList{"quillmere", "--station", "--port", meter.device(), "--timeout-ms", "300"} +
            options;
        parser.parse(args);
        error = window.Preset(parser);
        window.show();
    }

    // Plays the operator until `done` holds or `ms` pass: a meter with its result on the
    // banner is taken away, and a fresh one placed once the line has been found silent twice.
    template <typename Done>
    bool Operate(Done done, int ms = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QTest::qWait(20);
            line_.Look(window.findChild<QTableWidget*>("lastTable")->rowCount());
        }
        return true;
    }
    bool Ended(int ms = 60000) {
        return Operate([this] { return !window.running(); }, ms);
    }

    template <typename T>
    T* Child(const char* name) {
        return window.findChild<T*>(QLatin1String(name));
    }
    QString Text(const char* name) { return Child<QLineEdit>(name)->text(); }

    Meter meter;
    StationWindow window;
    QString error;

  private:
    LineOperator line_;
};

// The exchange rows of a records file, apart from the presence polls (broadcast
// read-address), in order: what each step sent and how it ended.
QStringList StepRows(const QString& db) {
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db), &error);
    if (!store) return {"error: " + error};
    QSqlQuery q(store->database());
    q.exec(
        "SELECT command, factory, meter, new_factory, new_meter, base_reading, purchase_count, "
        "purchase_amount, valve, outcome FROM exchanges WHERE factory <> '' ORDER BY id");
    QStringList rows;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < 10; ++i) cells << q.value(i).toString();
        rows << cells.join(u'|');
    }
    return rows;
}

QStringList ResultRows(const QString& db) {
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db), &error);
    if (!store) return {"error: " + error};
    QSqlQuery q(store->database());
    q.exec(
        "SELECT factory, meter, result, failed_step, reason, rework FROM meter_results "
        "ORDER BY id");
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1 %2 %3 %4 %5 %6")
                    .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toString(), q.value(4).toString(), q.value(5).toString())
                    .trimmed();
    return rows;
}

// What the records note about the meter's label: "state target reason", or "none".
QString LabelState(const QString& db, const QString& factory, const QString& meter) {
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db), &error);
    if (!store) return "error: " + error;
    const auto found = qm::records::MeterNumbers(*store).find(factory, meter);
    if (!found) return QStringLiteral("none");
    return QStringLiteral("%1 %2 %3")
        .arg(found->label.state, found->label.target, found->label.reason)
        .trimmed();
}

// Another program's hold on a records file: a connection of its own, on a thread of its own,
// takes the file's write lock (BEGIN EXCLUSIVE) for `holdMs` at a time with `pauseMs` between;
// a negative `pauseMs` holds it until the hold ends. The lock is given back when it ends.
class FileLock {
  public:
    FileLock(const QString& path, int holdMs, int pauseMs)
        : thread_([this, path, holdMs, pauseMs] { Run(path, holdMs, pauseMs); }) {}
    ~FileLock() { end(); }

    // Waits until the lock has been taken `times` times; false after `ms`.
    bool waitTaken(int times = 1, int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (taken_ < times) {
            if (clock.elapsed() > ms) return false;
            QTest::qWait(10);
        }
        return true;
    }
    int taken() const { return taken_; }
    QString error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void Run(const QString& path, int holdMs, int pauseMs) {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            if (db.open())
                Hold(db, holdMs, pauseMs);
            else
                Fail(db.lastError().text());
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    void Hold(QSqlDatabase& db, int holdMs, int pauseMs) {
        QSqlQuery q(db);
        for (;;) {
            if (!q.exec(QStringLiteral("BEGIN EXCLUSIVE"))) return Fail(q.lastError().text());
            ++taken_;
            const bool ending = Sleep(pauseMs < 0 ? -1 : holdMs);
            q.exec(QStringLiteral("ROLLBACK"));
            if (ending || Sleep(pauseMs)) return;
        }
    }
    // Sleeps `ms` (-1: until the end); true once the hold ends.
    bool Sleep(int ms) {
        std::unique_lock lock(mutex_);
        if (ms < 0) {
            wake_.wait(lock, [this] { return ending_; });
            return true;
        }
        return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ending_; });
    }
    void Fail(const QString& why) {
        std::lock_guard lock(mutex_);
        error_ = why;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    QString error_;
    std::atomic<int> taken_{0};
    std::thread thread_;  // last: it starts once the rest is ready
};

// Longer than any pause of the window's events on a busy machine, shorter than the records'
// waits for a lock (seconds).
constexpr qint64 kLongestPauseMs = 1500;

// A timer on the GUI thread: the longest pause between its ticks says how long the window
// stopped handling events (painting, keys, 停止).
class Pulse {
  public:
    Pulse() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        timer_.start();
    }
    qint64 longestMs() const { return longest_; }

  private:
    void Tick() { longest_ = std::max(longest_, clock_.restart()); }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// The exchange rows of a records file: how many there are, and how many lack an outcome or
// an end (a row half-written).
QPair<int, int> ExchangeCount(const QString& db) {
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db), &error);
    if (!store) return {-1, -1};
    QSqlQuery q(store->database());
    q.exec("SELECT COUNT(*), COALESCE(SUM(outcome IS NULL OR outcome = ''), 0) FROM exchanges");
    return q.next() ? qMakePair(q.value(0).toInt(), q.value(1).toInt()) : qMakePair(-1, -1);
}

QString IntegrityCheck(const QString& db) {
    QString error;
    auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db), &error);
    if (!store) return "error: " + error;
    QSqlQuery q(store->database());
    q.exec("PRAGMA integrity_check");
    return q.next() ? q.value(0).toString() : q.lastError().text();
}

// The meters the last-meters table shows as PASS.
QStringList ShownPass(QTableWidget* table) {
    QStringList pass;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 2)->text().startsWith(QLatin1String("PASS")))
            pass << table->item(row, 1)->text();
    return pass;
}

}  // namespace

class TestStationWindow : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        db_ = dir_->filePath("station.sqlite3");
        // Each test starts from the window's defaults.
        qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toUtf8());
        QSettings().clear();
        gPlaced = DrawAddress(random_);
        gFactory = DrawAddress(random_).factory;
        // Room for the three meters a test produces at most.
        gFirst = 1 + qint64(random_.bounded(quint32(qm::records::kLastMeter - 2)));
    }
    void cleanup() { ReportSeedOnFailure(); }

    // Three meters with allocated numbers: banners, counters, the list, and the same rows
    // as produce records for the same steps.
    void threeMetersPass() {
        // The numbers from the records' own next one, which the field shows before and after.
        gFirst = 1;
        Rig rig(MeterArgs(), {"--factory", gFactory, "--records", db_, "--count", "3"});
        QCOMPARE(rig.error, QString());
        QCOMPARE(rig.window.windowTitle(), QStringLiteral("生产线 - Quillmere"));
        // Read off the window's thread: it comes as an event.
        QTRY_COMPARE_WITH_TIMEOUT(rig.Text("nextEdit"), MeterText(gFirst), 10000);
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        QTest::keyClick(&rig.window, Qt::Key_F5);
        QVERIFY(rig.window.running());
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(), "PASS " + Number(3));
        QCOMPARE(rig.Text("runPassed"), QStringLiteral("3"));
        QCOMPARE(rig.Text("runFailed"), QStringLiteral("0"));
        QCOMPARE(rig.Text("todayPassed"), QStringLiteral("3"));
        auto* table = rig.Child<QTableWidget>("lastTable");
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, 1)->text(), Number(3));
        QCOMPARE(table->item(2, 2)->text(), QStringLiteral("PASS"));
        auto* steps = rig.Child<QListWidget>("stepList");
        QCOMPARE(steps->count(), 7);
        QCOMPARE(steps->item(6)->text(), QStringLiteral("完成  verify read-data"));
        QCOMPARE(rig.Text("nextEdit"), MeterText(gFirst + 3));

        // The banner: named "结果" for a screen reader, its text read with it.
        QWidget* banner = rig.Child<QWidget>("banner");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(banner);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("结果"));
        QCOMPARE(a->text(QAccessible::Description), rig.window.bannerText());
        QCOMPARE(QAccessible::queryAccessibleInterface(rig.Child<QWidget>("runPassed"))
                     ->text(QAccessible::Name),
                 QStringLiteral("合格数"));
        QCOMPARE(QAccessible::queryAccessibleInterface(rig.Child<QWidget>("runFailed"))
                     ->text(QAccessible::Name),
                 QStringLiteral("不合格数"));
        QVERIFY(rig.Child<QLabel>("bannerText")->font().pixelSize() >= 48);

        // 记录…: the records window on the station's records, with the run's rows.
        QTest::mouseClick(rig.Child<QPushButton>("recordsButton"), Qt::LeftButton);
        auto* records = rig.window.findChild<qm::RecordsWindow*>();
        QVERIFY(records && records->isVisible());
        QVERIFY2(records->windowTitle().contains(db_), qPrintable(records->windowTitle()));
        QVERIFY(records->Model()->rowCount() >= 3 * 7);

        // produce on a records file of its own, same steps, three meters.
        const QString cliDb = dir_->filePath("cli.sqlite3");
        const ProduceRun cli =
            Produce({"--factory", gFactory, "--records", cliDb, "--count", "3"}, {}, MeterArgs());
        QVERIFY2(cli.code == 0, cli.out + cli.err);
        const QStringList window = StepRows(db_);
        // Per meter, the rows sent to its own address: base-reading, clock, clear, read-data
        // and the read-data that verifies (write-address goes out to the broadcast address).
        QCOMPARE(window.size(), 3 * 5);
        QCOMPARE(window, StepRows(cliDb));
        QCOMPARE(ResultRows(db_), ResultRows(cliDb));
    }

    // A meter failing a step: FAIL with the step on the banner, the step marked failed.
    void failingStep() {
        Rig rig(MeterArgs({"--silent-on", "clear"}), RunArgs({"--records", db_, "--count", "1"}));
        QCOMPARE(rig.error, QString());
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(),
                 "FAIL " + Number(1) + QStringLiteral(" — clear: no reply (timeout)"));
        QCOMPARE(rig.Text("runFailed"), QStringLiteral("1"));
        auto* steps = rig.Child<QListWidget>("stepList");
        QCOMPARE(steps->item(3)->text(), QStringLiteral("失败  clear：no reply (timeout)"));
        QCOMPARE(steps->item(4)->text(), QStringLiteral("等待  read-data"));
        QCOMPARE(rig.Child<QTableWidget>("lastTable")->item(0, 3)->text(), QStringLiteral("clear"));
    }

    // The records server stopped mid-meter: the banner says so while it is away, the meter
    // still passes (its rows kept locally), and the run goes on once the server is back.
    void serverUnavailable() {
        PgServer server;
        const QString url = StartServer(server);
        if (url.isEmpty()) return;  // skipped, or the server did not start
        Rig rig(MeterArgs({"--delay", "300"}),
                RunArgs({"--records", url, "--count", "2", "--timeout-ms", "3000"}));
        QCOMPARE(rig.error, QString());
        auto* banner = rig.Child<QLabel>("serverBanner");
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(!banner->isVisible());
        QVERIFY(rig.Operate([&] {
            return rig.meter.log().contains("in  FE FE FE 68 AA AA AA AA AA AA AA AA 15");
        }));
        server.stop();
        QVERIFY(rig.Operate([&] { return banner->isVisible(); }));
        QCOMPARE(banner->text(), QStringLiteral("数据库不可用"));
        QVERIFY(server.restart().isEmpty());
        QVERIFY(rig.Ended());
        QVERIFY(!banner->isVisible());
        // The status line with the results, should they differ: it says what the spool holds.
        const QStringList results = ResultRows(url);
        QVERIFY2(results == (QStringList{Number(1) + " pass   0", Number(2) + " pass   0"}),
                 qPrintable(results.join(u',') + u'|' + rig.Child<QLabel>("statusLabel")->text()));
    }

    // The run ends while the records server is away: the meter's rows stay in the local
    // spool, the status line says how many, and the next run (in the same window, once the
    // server is back) sends them to the server first, its banner no longer shown.
    void serverAwayAtEnd() {
        PgServer server;
        const QString url = StartServer(server);
        if (url.isEmpty()) return;  // skipped, or the server did not start
        Rig rig(MeterArgs({"--delay", "300"}),
                RunArgs({"--records", url, "--count", "1", "--timeout-ms", "3000"}));
        QCOMPARE(rig.error, QString());
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.Operate([&] { return rig.meter.log().contains("address now"); }));
        server.stop();
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(), "PASS " + Number(1));
        auto* banner = rig.Child<QLabel>("serverBanner");
        QVERIFY(banner->isVisible());
        const QString status = rig.Child<QLabel>("statusLabel")->text();
        QVERIFY2(status.startsWith("已完成；") && status.contains("条记录暂存在本地") &&
                     status.contains(dir_->filePath("data")),
                 qPrintable(status));

        QVERIFY(server.restart().isEmpty());
        QVERIFY(ResultRows(url).isEmpty());
        rig.Child<QLineEdit>("nextEdit")->setText(MeterText(gFirst + 1));
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(!banner->isVisible());
        QVERIFY(rig.Ended());
        QVERIFY(!banner->isVisible());
        QCOMPARE(ResultRows(url), (QStringList{Number(1) + " pass   0", Number(2) + " pass   0"}));
        // Per meter: base-reading, clock, clear, read-data and the read-data that verifies.
        QCOMPARE(StepRows(url).size(), 2 * 5);
    }

    // 停止 (Esc) while write-address waits for its reply: the exchange comes to its end and is
    // recorded, the number is written, the next step fails as interrupted.
    void stopFinishesTheStep() {
        // At 300 baud a presence poll waits longer than the meter's delay.
        Rig rig(MeterArgs({"--delay", "700"}),
                RunArgs({"--records", db_, "--timeout-ms", "3000", "--baud", "300"}));
        QVERIFY(rig.window.Start().isEmpty());
        // Waited for with the event loop running: the run goes on from it.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.meter.log().contains("in  FE FE FE 68 AA AA AA AA AA AA AA AA 15"), 20000);
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window));
        QTest::keyClick(&rig.window, Qt::Key_Escape);
        QVERIFY(rig.window.running());  // the exchange is still under way
        QTRY_VERIFY_WITH_TIMEOUT(!rig.window.running(), 20000);
        QCOMPARE(NumberState(db_, gFactory, MeterText(gFirst)), QStringLiteral("written"));
        QCOMPARE(rig.window.bannerText(),
                 "FAIL " + Number(1) + QStringLiteral(" — base-reading: interrupted"));
        // The only step that went out: write-address (to the broadcast address), answered.
        QCOMPARE(StepRows(db_), QStringList());
        QString error;
        auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        QVERIFY2(store, qPrintable(error));
        QSqlQuery q(store->database());
        QVERIFY(
            q.exec("SELECT command, new_factory, new_meter, outcome FROM exchanges "
                   "WHERE command <> 'read-address' ORDER BY id"));
        QStringList rows;
        while (q.next())
            rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                q.value(3).toString()}
                        .join(u'|');
        QCOMPARE(rows, QStringList{"write-address|" + Number(1, "|") + "|ok"});
    }

    // Another program holds the records file's write lock now and then, each time shorter
    // than the window's writer waits: the rows wait for it, and every meter shown PASS has
    // all its exchange rows and its result in the file.
    void recordsHeldBriefly() {
        Rig rig(MeterArgs(), RunArgs({"--records", db_, "--count", "3"}));
        QCOMPARE(rig.error, QString());
        QVERIFY(rig.window.Start().isEmpty());
        FileLock lock(db_, 300, 150);
        QVERIFY2(lock.waitTaken(), qPrintable(lock.error()));
        QVERIFY(rig.Ended());
        lock.end();
        QVERIFY2(lock.taken() > 2, "the lock was not held while the meters ran");
        QCOMPARE(rig.window.bannerText(), "PASS " + Number(3));
        auto* table = rig.Child<QTableWidget>("lastTable");
        QCOMPARE(ShownPass(table), (QStringList{Number(3), Number(2), Number(1)}));
        QCOMPARE(ResultRows(db_), (QStringList{Number(1) + " pass   0", Number(2) + " pass   0",
                                               Number(3) + " pass   0"}));
        // Per meter: base-reading, clock, clear, read-data and the read-data that verifies.
        const QStringList rows = StepRows(db_);
        QCOMPARE(rows.size(), 3 * 5);
        for (int n = 1; n <= 3; ++n) QCOMPARE(rows.filter("|" + Number(n, "|") + "|").size(), 5);
        QCOMPARE(ExchangeCount(db_).second, 0);
    }

    // Another program takes the records file's write lock mid-meter and keeps it: the meter's
    // rows cannot be written, so it ends FAIL, nothing is shown as PASS, and 停止 (after the
    // meter's result, or while its steps run and their rows queue up) ends the run without
    // waiting on the lock for longer than a batch or two of the writer's.
    void recordsLocked_data() {
        QTest::addColumn<bool>("midSteps");
        QTest::newRow("stop after its result") << false;
        QTest::newRow("stop mid-steps") << true;
    }
    void recordsLocked() {
        QFETCH(bool, midSteps);
        // The records' own next number: no range reserved, whose end would wait for the lock.
        gFirst = 1;
        Rig rig(MeterArgs({"--delay", "100"}),
                {"--factory", gFactory, "--records", db_, "--timeout-ms", "3000"});
        QCOMPARE(rig.error, QString());
        QVERIFY(rig.window.Start().isEmpty());
        // Once write-address has been answered and its number marked, the file is taken.
        QVERIFY(rig.Operate([&] { return rig.meter.log().contains("address now"); }));
        QTRY_COMPARE_WITH_TIMEOUT(NumberState(db_, gFactory, MeterText(gFirst)),
                                  QStringLiteral("written"), 10000);
        FileLock lock(db_, 0, -1);
        QVERIFY2(lock.waitTaken(), qPrintable(lock.error()));
        auto* table = rig.Child<QTableWidget>("lastTable");
        auto* steps = rig.Child<QListWidget>("stepList");
        if (midSteps) {
            // Two more steps go out meanwhile; their rows wait behind the lock.
            QVERIFY(rig.Operate([&] { return rig.meter.log().contains("clock"); }));
        } else {
            QVERIFY(rig.Operate([&] { return rig.window.bannerText().startsWith("FAIL"); }));
            QVERIFY2(rig.window.bannerText().startsWith("FAIL " + Number(1) + " — records: "),
                     qPrintable(rig.window.bannerText()));
            // Each row that cannot be written is said (the rows of the polls that follow too).
            auto* status = rig.Child<QLabel>("statusLabel");
            QVERIFY2(rig.Operate([&] { return status->text().startsWith("记录未写入："); }, 20000),
                     qPrintable(status->text()));
            // A step whose row is not in the file is not shown done.
            QCOMPARE(steps->item(steps->count() - 1)->text(),
                     QStringLiteral("失败  verify read-data：记录未写入"));
        }

        // 停止 while the lock is still held.
        QElapsedTimer clock;
        clock.start();
        rig.window.Stop();
        QVERIFY(rig.Operate([&] { return !rig.window.running(); }, 20000));
        const qint64 stopMs = clock.elapsed();
        QVERIFY2(stopMs < 6000, qPrintable(QString::number(stopMs)));
        qInfo("停止 with the records file locked took %lld ms", stopMs);
        QVERIFY2(rig.window.bannerText().startsWith("FAIL " + Number(1)),
                 qPrintable(rig.window.bannerText()));
        QCOMPARE(ShownPass(table), QStringList());
        QCOMPARE(rig.Text("runPassed"), QStringLiteral("0"));
        for (int i = 0; i < steps->count(); ++i)
            QVERIFY2(!steps->item(i)->text().startsWith("完成  clock"),
                     qPrintable(steps->item(i)->text()));
        lock.end();
        // Nothing recorded as PASS either; what was written is whole.
        QCOMPARE(ResultRows(db_).filter(" pass "), QStringList());
        QCOMPARE(ExchangeCount(db_).second, 0);
        QCOMPARE(IntegrityCheck(db_), QStringLiteral("ok"));
    }

    // Another program holds the records file's write lock: the window goes on handling events
    // all the while (the records' waits are not on its thread), 停止 returns at once, and no
    // number or range is left taken. Held from before 开始 with the records' own numbers, the
    // meter on the line waits for its number: 停止 then ends the run at once, or else the
    // meter fails "allocate" at the wait's bound. A range typed in cannot be reserved: the
    // run ends saying why. Taken mid-meter after a range was reserved: the range is released
    // once the lock ends.
    void recordsLockedKeepsPainting_data() {
        QTest::addColumn<bool>("reserve");  // a first number typed over the records' own
        QTest::addColumn<QString>("stopAt");
        QTest::newRow("stop while allocating") << false << "allocating";
        QTest::newRow("allocation given up") << false << "allocate failed";
        QTest::newRow("range typed in") << true << "not reserved";
        QTest::newRow("range released after stop") << true << "mid-meter";
    }
    void recordsLockedKeepsPainting() {
        QFETCH(bool, reserve);
        QFETCH(QString, stopAt);
        if (!reserve) gFirst = 1;
        const QStringList records{"--records", db_, "--timeout-ms", "3000"};
        auto window = std::make_unique<Rig>(
            MeterArgs({"--delay", "100"}),
            reserve ? RunArgs(records) : QStringList{"--factory", gFactory} + records);
        Rig& rig = *window;
        QCOMPARE(rig.error, QString());
        std::unique_ptr<FileLock> lock;
        const auto takeLock = [&] {
            lock = std::make_unique<FileLock>(db_, 0, -1);
            return lock->waitTaken();
        };
        if (stopAt != u"mid-meter") QVERIFY2(takeLock(), qPrintable(lock->error()));
        Pulse pulse;
        QVERIFY(rig.window.Start().isEmpty());
        auto* status = rig.Child<QLabel>("statusLabel");
        if (stopAt == u"mid-meter") {
            QVERIFY(rig.Operate([&] { return rig.meter.log().contains("address now"); }));
            QTRY_COMPARE_WITH_TIMEOUT(NumberState(db_, gFactory, MeterText(gFirst)),
                                      QStringLiteral("written"), 10000);
            QVERIFY2(takeLock(), qPrintable(lock->error()));
        } else if (stopAt == u"not reserved") {
            QVERIFY(rig.Ended(30000));
            QVERIFY2(status->text().contains("lock"), qPrintable(status->text()));
            QVERIFY(!rig.meter.log().contains("in  FE"));
        } else if (stopAt == u"allocating") {
            // The meter answered the line: its number is being allocated.
            QVERIFY(rig.Operate([&] { return status->text() == QStringLiteral("正在分配表号…"); }));
        } else {
            QVERIFY2(rig.Operate([&] { return rig.window.bannerText().contains(" — allocate: "); },
                                 30000),
                     qPrintable(rig.window.bannerText()));
        }
        QElapsedTimer clock;
        clock.start();
        rig.window.Stop();
        const qint64 stopCallMs = clock.elapsed();
        QVERIFY(rig.Operate([&] { return !rig.window.running(); }, 30000));
        const qint64 endMs = clock.elapsed();
        qInfo(
            "停止 returned in %lld ms; the run ended %lld ms after it; the longest pause of "
            "the window's events: %lld ms",
            stopCallMs, endMs, pulse.longestMs());
        lock->end();
        QVERIFY2(pulse.longestMs() < kLongestPauseMs,
                 qPrintable(QString::number(pulse.longestMs())));
        if (stopAt == u"allocating") {
            // Ended by 停止, not by the wait's bound (which fails the meter): below the
            // allocation's 3 s, with room for load.
            QVERIFY2(!rig.window.bannerText().contains("allocate"),
                     qPrintable(rig.window.bannerText()));
            QVERIFY2(endMs < 2500, qPrintable(QString::number(endMs)));
        }
        // No range stays reserved once the window is closed, the lock over; no number was
        // handed out without a meter.
        window.reset();
        QString error;
        auto store = qm::records::RecordStore::open(qm::records::LocationFromText(db_), &error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(qm::records::MeterNumbers(*store).reservations(gFactory).size(), 0);
        if (!reserve)
            QCOMPARE(NumberState(db_, gFactory, MeterText(gFirst)), QStringLiteral("none"));
        QCOMPARE(ResultRows(db_).filter(" pass "), QStringList());
        QCOMPARE(ExchangeCount(db_).second, 0);
        QCOMPARE(IntegrityCheck(db_), QStringLiteral("ok"));
    }

    // The window closed mid-run: the exchange under way ends and the run with it, the window
    // closes (no hang), every frame the meter got has its whole row, and every meter shown
    // PASS has its rows and result in the file.
    void closeMidRun() {
        Rig rig(MeterArgs({"--delay", "150"}),
                RunArgs({"--records", db_, "--count", "3", "--timeout-ms", "3000"}));
        QCOMPARE(rig.error, QString());
        QVERIFY(rig.window.Start().isEmpty());
        auto* table = rig.Child<QTableWidget>("lastTable");
        // Mid-way through the second meter.
        QVERIFY(rig.Operate([&] { return rig.meter.log().count("address now") == 2; }));
        QVERIFY(rig.Operate([&] { return rig.meter.log().count("base reading") == 2; }));
        QVERIFY(rig.window.close() == false);  // it waits for the exchange under way
        QVERIFY(rig.Operate([&] { return !rig.window.isVisible(); }, 20000));
        QVERIFY(!rig.window.running());
        const QByteArray log = rig.meter.log();
        const QPair<int, int> rows = ExchangeCount(db_);
        QCOMPARE(rows.second, 0);
        QCOMPARE(rows.first, int(log.count("in  FE") + log.count("ignored FE")));
        QCOMPARE(IntegrityCheck(db_), QStringLiteral("ok"));
        const QStringList shown = ShownPass(table);
        QCOMPARE(shown, QStringList{Number(1)});
        QCOMPARE(ResultRows(db_).first(), Number(1) + " pass   0");
        QCOMPARE(StepRows(db_).filter("|" + Number(1, "|") + "|").size(), 5);
    }

    // Scanned numbers through the scan field: a fresh one is written and verified; one
    // already produced is refused with no frame sent to the meter, unless 返修; one of
    // another factory is refused.
    // The rows' texts: {N} the scanned number "F M", {SF} its factory, {F} the run's.
    void scannedNumbers_data() {
        QTest::addColumn<QString>("scan");  // fresh, produced (before) or other (factory)
        QTest::addColumn<bool>("rework");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("result");
        QTest::newRow("fresh") << "fresh" << false << "PASS {N}"
                               << "{N} pass   0";
        QTest::newRow("already produced")
            << "produced" << false << "FAIL {N} — scan: {N} was already produced"
            << "{N} fail scan {N} was already produced 0";
        QTest::newRow("rework") << "produced" << true << "PASS {N}"
                                << "{N} pass   1";
        QTest::newRow("other factory")
            << "other" << false << "FAIL {N} — scan: factory {SF} is not the run's factory {F}"
            << "{N} fail scan factory {SF} is not the run's factory {F} 0";
    }
    void scannedNumbers() {
        QFETCH(QString, scan);
        QFETCH(bool, rework);
        QFETCH(QString, banner);
        QFETCH(QString, result);
        MeterAddressText scanned{gFactory, MeterText(gFirst)};
        if (scan == u"fresh") {
            while (scanned.meter == MeterText(gFirst)) scanned.meter = DrawAddress(random_).meter;
        } else if (scan == u"other") {
            scanned = DrawAddress(random_);
            while (scanned.factory == gFactory) scanned.factory = DrawAddress(random_).factory;
        }
        const QString number = scanned.factory + u' ' + scanned.meter;
        for (QString* text : {&banner, &result})
            text->replace("{N}", number).replace("{SF}", scanned.factory).replace("{F}", gFactory);
        {
            // The run's first number produced before.
            Rig first(MeterArgs(), RunArgs({"--records", db_, "--count", "1"}));
            QVERIFY(first.window.Start().isEmpty());
            QVERIFY(first.Ended());
        }
        Rig rig(MeterArgs(),
                {"--factory", gFactory, "--records", db_, "--count", "1", "--numbers", "scan"});
        rig.Child<QCheckBox>("reworkCheck")->setChecked(rework);
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.meter.waitForLog("read address"));
        const int before = int(rig.meter.log().count("in  FE"));
        QTest::qWait(300);  // the meter waits for its number: only presence polls go out
        auto* field = rig.Child<QLineEdit>("scanEdit");
        field->setFocus();
        QTest::keyClicks(field, scanned.factory + scanned.meter);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(), banner);
        QCOMPARE(ResultRows(db_).last(), result);
        if (banner.startsWith("FAIL")) {
            // Nothing but read-address went to the meter.
            const QByteArray log = rig.meter.log();
            QVERIFY2(!log.contains("address now") && !log.contains("base reading"),
                     log.constData());
            Q_UNUSED(before);
        } else {
            QVERIFY(rig.meter.log().contains("address now " +
                                             (scanned.factory + scanned.meter).toLatin1()));
            QCOMPARE(NumberState(db_, scanned.factory, scanned.meter), QStringLiteral("written"));
        }
    }

    // Labels from the station: every PASS gets one in the folder of the settings, a FAIL
    // none; a folder that cannot be written leaves the meter PASS, says so in red naming the
    // file, and the records note it; "补打" prints the meter chosen in the last-meters list.
    // The rows' texts: {2} the run's second number "F M", {2f} its file name.
    void labels_data() {
        QTest::addColumn<QStringList>("meterArgs");
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<QString>("banner");
        QTest::addColumn<QString>("note");
        QTest::newRow("pass") << QStringList{} << true << "PASS {2}"
                              << "saved %1/{2f}.pdf";
        QTest::newRow("fail") << QStringList{"--silent-on", "clear"} << true
                              << "FAIL {2} — clear: no reply (timeout)"
                              << "";
        QTest::newRow("folder missing") << QStringList{} << false << "PASS {2}"
                                        << "failed %1/{2f}.pdf cannot write %1/{2f}.pdf";
    }
    void labels() {
        QFETCH(QStringList, meterArgs);
        QFETCH(bool, folderThere);
        QFETCH(QString, banner);
        QFETCH(QString, note);
        for (QString* text : {&banner, &note})
            text->replace("{2f}", Number(2, {})).replace("{2}", Number(2));
        const QString folder = dir_->filePath("labels");
        if (folderThere) QVERIFY(QDir().mkpath(folder));
        {
            QSettings settings;
            settings.beginGroup("station");
            qm::labels::LabelSettings s;
            s.enabled = true;
            s.destination = qm::labels::LabelSettings::Destination::Folder;
            s.folder = folder;
            qm::labels::SaveLabelSettings(settings, s);
        }
        Rig rig(MeterArgs(meterArgs), RunArgs({"--records", db_, "--count", "2"}));
        QCOMPARE(rig.error, QString());
        QVERIFY(rig.Child<QCheckBox>("printLabelsCheck")->isChecked());
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(), banner);
        const QString first = folder + u'/' + Number(1, {}) + ".pdf";
        const QString second = folder + u'/' + Number(2, {}) + ".pdf";
        if (note.isEmpty()) {
            // No label for a failed meter (nothing noted), and none to print again.
            QCOMPARE(LabelState(db_, gFactory, MeterText(gFirst + 1)), QString());
            QVERIFY(QDir(folder).isEmpty());
            QVERIFY(!rig.Child<QPushButton>("reprintButton")->isEnabled());
            return;
        }
        const QString noted = LabelState(db_, gFactory, MeterText(gFirst + 1));
        QVERIFY2(noted.startsWith(note.arg(folder)), qPrintable(noted));
        auto* status = rig.Child<QWidget>("labelPanel")->findChild<QLabel*>("statusLabel");
        if (!folderThere) {
            QVERIFY(!QFile::exists(second));
            QCOMPARE(rig.Text("runPassed"), QString("2"));
            // The panel's line names the file and says the result stands.
            QVERIFY2(status->text().contains("标签未打印") && status->text().contains(second) &&
                         status->text().contains("表计结果不变"),
                     qPrintable(status->text()));
            return;
        }
        QVERIFY(QFile::exists(first) && QFile::exists(second));

        // 补打: the last meter unless one is chosen in the list.
        QVERIFY(QFile::remove(first) && QFile::remove(second));
        auto* reprint = rig.Child<QPushButton>("reprintButton");
        QVERIFY(reprint->isEnabled());
        QTest::mouseClick(reprint, Qt::LeftButton);
        QVERIFY(QFile::exists(second) && !QFile::exists(first));
        auto* table = rig.Child<QTableWidget>("lastTable");
        QCOMPARE(table->item(1, 1)->text(), Number(1));
        table->selectRow(1);
        QTest::mouseClick(reprint, Qt::LeftButton);
        QVERIFY(QFile::exists(first));
    }

    // In English every text of the window is English: the title, the buttons, the banner's
    // name for a screen reader, the counters, the list's headers, the label controls.
    void english() {
        qm::LoadTranslations(*qApp, QLocale(QLocale::English, QLocale::UnitedStates));
        StationWindow window;
        qm::LoadTranslations(*qApp, QLocale::system());
        QCOMPARE(window.windowTitle(), QStringLiteral("Production line - Quillmere"));
        QCOMPARE(window.findChild<QPushButton*>("startButton")->text(), QStringLiteral("Start"));
        QCOMPARE(window.findChild<QPushButton*>("stopButton")->text(), QStringLiteral("Stop"));
        QCOMPARE(window.findChild<QWidget*>("banner")->accessibleName(), QStringLiteral("Result"));
        QCOMPARE(window.bannerText(), QStringLiteral("Ready"));
        QCOMPARE(window.findChild<QWidget*>("runPassed")->accessibleName(),
                 QStringLiteral("Passed"));
        QCOMPARE(window.findChild<QWidget*>("runFailed")->accessibleName(),
                 QStringLiteral("Failed"));
        QStringList texts;
        for (const QLabel* w : window.findChildren<QLabel*>()) texts << w->text();
        for (const QAbstractButton* w : window.findChildren<QAbstractButton*>())
            texts << w->text() << w->toolTip();
        for (const QGroupBox* w : window.findChildren<QGroupBox*>()) texts << w->title();
        for (const QComboBox* w : window.findChildren<QComboBox*>())
            for (int i = 0; i < w->count(); ++i) texts << w->itemText(i);
        for (const QWidget* w : window.findChildren<QWidget*>())
            texts << w->accessibleName() << w->toolTip();
        const auto* table = window.findChild<QTableWidget*>("lastTable");
        for (int c = 0; c < table->columnCount(); ++c)
            texts << table->horizontalHeaderItem(c)->text();
        static const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
        QCOMPARE(texts.filter(chinese), QStringList());
    }

    // The port field takes a serial-device server's address typed in, as the main window's
    // dialog does: a meter behind a real ser2net, raw TCP and RFC 2217.
    void networkPort_data() {
        QTest::addColumn<bool>("rfc2217");
        QTest::newRow("tcp") << false;
        QTest::newRow("rfc2217") << true;
    }
    void networkPort() {
        QFETCH(bool, rfc2217);
        Rig rig(MeterArgs(), RunArgs({"--records", db_, "--count", "1", "--timeout-ms", "3000"}));
        Ser2net server(rig.meter.device());
        if (!server.ready()) QSKIP("ser2net is not installed or did not start");
        const QString address = rfc2217 ? server.rfc2217Address() : server.tcpAddress();
        auto* port = rig.Child<QComboBox>("portCombo");
        QVERIFY(port->isEditable());
        port->lineEdit()->clear();
        QTest::keyClicks(port, address);
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(), "PASS " + Number(1));
        QVERIFY(rig.meter.log().contains("address now " + Number(1, {}).toLatin1()));
    }

    // The step editor: the steps of --steps in order with their values; moved, added after
    // the chosen one, removed, a value changed; the run takes them in that order and they are
    // remembered. A value that does not read stops 开始 with the reason.
    void stepEditor() {
        Rig rig(MeterArgs(), RunArgs({"--records", db_, "--count", "1", "--steps",
                                      "write-address,valve=open,clear"}));
        QCOMPARE(rig.error, QString());
        auto* table = rig.Child<QTableWidget>("stepsTable");
        const auto rows = [table] {
            QStringList r;
            for (int i = 0; i < table->rowCount(); ++i)
                r << table->item(i, 0)->text() + u'|' + table->item(i, 1)->text();
            return r;
        };
        QCOMPARE(rows(), (QStringList{"write-address|", "valve|open", "clear|"}));
        const auto click = [&rig](const char* button) {
            QTest::mouseClick(rig.Child<QAbstractButton>(button), Qt::LeftButton);
        };
        table->setCurrentCell(2, 0);
        click("upStepButton");
        QCOMPARE(rows(), (QStringList{"write-address|", "clear|", "valve|open"}));
        click("upStepButton");
        click("upStepButton");  // already first: stays
        click("downStepButton");
        QCOMPARE(rows(), (QStringList{"write-address|", "clear|", "valve|open"}));
        auto* commands = rig.Child<QComboBox>("stepCommandCombo");
        commands->setCurrentIndex(commands->findText("base-reading"));
        click("addStepButton");  // after clear, its value ready to be typed
        QCOMPARE(rows(),
                 (QStringList{"write-address|", "clear|", "base-reading|000000000", "valve|open"}));
        QCOMPARE(table->currentRow(), 2);
        auto* editor = table->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "000012345");
        QTest::keyClick(editor, Qt::Key_Return);
        table->setCurrentCell(3, 0);
        click("removeStepButton");
        QCOMPARE(rows(), (QStringList{"write-address|", "clear|", "base-reading|000012345"}));

        // A value that does not read: not started, the reason shown.
        table->item(2, 1)->setText("12x");
        QVERIFY(rig.window.Start().contains("base-reading"));
        QVERIFY(!rig.window.running());
        table->item(2, 1)->setText("000012345");

        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.Ended());
        QCOMPARE(rig.window.bannerText(), "PASS " + Number(1));
        auto* steps = rig.Child<QListWidget>("stepList");
        QStringList done;
        for (int i = 0; i < steps->count(); ++i) done << steps->item(i)->text();
        QCOMPARE(done, (QStringList{"完成  write-address", "完成  clear", "完成  base-reading",
                                    "完成  verify read-address", "完成  verify read-data"}));
        QVERIFY(rig.meter.log().contains("base reading: usage now 12345"));
        QCOMPARE(QSettings().value("station/steps").toString(),
                 QStringLiteral("write-address,clear,base-reading=000012345"));
    }

    // Renders the window for the README (QM_STATION_PNG=path).
    void renderWindow() {
        const QString path = qEnvironmentVariable("QM_STATION_PNG");
        if (path.isEmpty()) QSKIP("QM_STATION_PNG not set");
        Rig rig({}, {"--records", db_, "--count", "2"});
        QVERIFY(rig.window.Start().isEmpty());
        QVERIFY(rig.Ended());
        QVERIFY(rig.window.grab().save(path));
    }

  private:
    // A PostgreSQL server of the test's own, the runs' local spool in this test's folder: its
    // records' URL, or "" when the test is skipped (no PostgreSQL) or has failed.
    QString StartServer(PgServer& server) {
        QString url;
        [&] {
            if (const QString why = PgServer::missing(); !why.isEmpty()) QSKIP(qPrintable(why));
            QVERIFY2(server.start().isEmpty(), "the test's PostgreSQL did not start");
            qputenv("XDG_DATA_HOME", dir_->filePath("data").toUtf8());  // the local spool
            url = server.url("qm", "postgres");
        }();
        return url;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString db_;
    QRandomGenerator random_{TestSeed()};
};

QTEST_MAIN(TestStationWindow)
#include "tst_station_window.moc"
