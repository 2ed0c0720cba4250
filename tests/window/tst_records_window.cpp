// The records window offscreen, over an SQLite file and over a PostgreSQL server of the
// test's own: a filter by meter shows exactly that meter's rows (its write-address row too),
// pages come as the table scrolls, the charts' bars add up to the rows and the production
// results in range, frames are decoded on demand, and what is shown is exported.
#include <QAccessible>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSqlQuery>
#include <QStackedBarSeries>
#include <QTableView>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "../records/PgServer.h"
#include "app/RecordsModel.h"
#include "app/RecordsWindow.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"
#include "records/export/RecordText.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"

using namespace qm::records;

namespace {

// Start of the six-hour window that every generated row and result falls in; each time is a whole
// number of seconds after it.
constexpr qint64 kStart = 1714528800000;  // 2024-05-01 02:00 UTC
// Three meters shared by the rows and the results. The first is also the number the write-address
// row gives out, and the leading zeros matter to the filter test.
const QStringList kMeters{QStringLiteral("00004567"), QStringLiteral("00004568"),
                          QStringLiteral("00012000")};

// Hex text of the bytes from qm::HexWithBlanks, with surrounding whitespace trimmed so that a
// contains() check on the detail text can match it.
QString Hex(const std::vector<std::uint8_t>& bytes) {
    return QString::fromStdString(qm::HexWithBlanks(bytes.data(), bytes.size())).trimmed();
}

// A read-data reply as a meter sends it.
QString ReadDataReply() {
    // The frame is built into a fixed buffer, and only the first n bytes that BuildCommandFrame
    // reports belong to it.
    qm::CommandBuffer buffer{};
    const std::vector<std::uint8_t> data{0x49, 0x96, 0x02, 0xD2, 0xFF, 0xFF, 0xFF,
                                         0x9C, 0x00, 0x00, 0x03, 0x45, 0x05, 0x24};
    const qm::AddressBytes address{0x67, 0x45, 0x00, 0x00, 0x10, 0x67, 0x78};
    // Every generated row carries this same reply text, so framesDecodedOnDemand can rebuild it
    // and look for it, and for its decoding, in the detail text.
    const int n = qm::BuildCommandFrame(buffer, false, address, 0x81, 0x90, 0x1F, data);
    return Hex({buffer.begin(), buffer.begin() + n});
}

// Rows over six hours with random meters, commands and outcomes (seed printed on failure),
// and the write-address row that gave the first meter its number.
QList<ExchangeRecord> MakeRows(quint32 seed, int count) {
    // Seeded, so the same seed gives the same rows on both backends and in every test that passes
    // it.
    QRandomGenerator random(seed);
    // Ok appears three times in six, so about half the rows succeed and the rest split between the
    // three failure outcomes.
    const Outcome outcomes[] = {Outcome::Ok,      Outcome::Ok,   Outcome::Ok,
                                Outcome::Timeout, Outcome::Lost, Outcome::Unsolicited};
    QList<ExchangeRecord> rows;
    for (int i = 0; i < count; ++i) {
        ExchangeRecord r = NewRecord(
            QDateTime::fromMSecsSinceEpoch(kStart + random.bounded(6 * 3600) * 1000, Qt::UTC));
        r.station = random.bounded(2) ? QStringLiteral("工位-1") : QStringLiteral("工位-2");
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.line = QStringLiteral("2400 8N1");
        r.command = CommandNames()[int(random.bounded(CommandNames().size()))];
        r.factory = QStringLiteral("786710");
        r.meter = kMeters[int(random.bounded(kMeters.size()))];
        r.outcome = outcomes[random.bounded(int(std::size(outcomes)))];
        // A drawn write-address command becomes read-data, so the only write-address row is the
        // one added after the loop.
        if (r.command == QLatin1String("write-address")) r.command = QStringLiteral("read-data");
        r.sentHex = QStringLiteral("FE FE FE 68");
        r.replyHex = ReadDataReply();
        rows << r;
    }
    // Written last but timed 1.5 s after kStart, near the oldest end. Its old address matches none
    // of kMeters, so only its newMeter ties it to the first meter.
    ExchangeRecord write = NewRecord(QDateTime::fromMSecsSinceEpoch(kStart + 1500, Qt::UTC));
    write.station = QStringLiteral("工位-1");
    write.command = QStringLiteral("write-address");
    write.factory = QStringLiteral("999999");
    write.meter = QStringLiteral("99999999");
    write.newFactory = QStringLiteral("786710");
    write.newMeter = kMeters[0];
    rows << write;
    return rows;
}

// Production-run results over the same six hours: random stations, meters and PASS/FAIL.
QList<MeterResultRow> MakeResults(quint32 seed, int count) {
    // A generator of its own. The chart test seeds it apart from the rows, so results and
    // exchanges are drawn independently.
    QRandomGenerator random(seed);
    QList<MeterResultRow> results;
    for (int i = 0; i < count; ++i) {
        MeterResultRow r;
        r.time = QDateTime::fromMSecsSinceEpoch(kStart + random.bounded(6 * 3600) * 1000, Qt::UTC);
        r.station = random.bounded(2) ? QStringLiteral("工位-1") : QStringLiteral("工位-2");
        r.runId = QStringLiteral("run-%1").arg(random.bounded(3));
        r.factory = QStringLiteral("786710");
        r.meter = kMeters[int(random.bounded(kMeters.size()))];
        // PASS about three times in four, and each failing result names the step that failed.
        r.pass = random.bounded(4) != 0;
        if (!r.pass) r.failedStep = QStringLiteral("read-data");
        results << r;
    }
    return results;
}

// The sum of the bars of `chart`'s one stacked series, per set name; each set must have
// `hours` bars.
QMap<QString, qreal> BarSums(QChart* chart, int hours) {
    QMap<QString, qreal> sums;
    const QList<QAbstractSeries*> series = chart->series();
    // Each shape mismatch returns a one-entry map that names the mismatch and its count, in place
    // of the sums.
    if (series.size() != 1) return {{QStringLiteral("series"), qreal(series.size())}};
    auto* bars = qobject_cast<QStackedBarSeries*>(series[0]);
    if (!bars) return {{QStringLiteral("not stacked bars"), 0}};
    for (QBarSet* set : bars->barSets()) {
        if (set->count() != hours) return {{QStringLiteral("bars"), qreal(set->count())}};
        // Sums per set label. For example, a set labelled Ok with bars 2, 0 and 3 over three hours
        // adds 5 under Ok.
        sums[set->label()] += set->sum();
    }
    return sums;
}

// Rows matching `keep`, newest first (ties: the later written first).
QList<ExchangeRecord> Expected(const QList<ExchangeRecord>& rows,
                               const std::function<bool(const ExchangeRecord&)>& keep) {
    // Each kept row carries its index in rows, which is its write order, so time ties can be
    // broken.
    QList<std::pair<int, ExchangeRecord>> kept;
    for (int i = 0; i < rows.size(); ++i)
        if (keep(rows[i])) kept << std::pair{i, rows[i]};
    // Newest first. At equal times the higher index, written later, comes first, which is the
    // order the model is expected to show.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        if (a.second.timeUtc != b.second.timeUtc) return a.second.timeUtc > b.second.timeUtc;
        return a.first > b.first;
    });
    QList<ExchangeRecord> out;
    for (const auto& [i, r] : kept) out << r;
    return out;
}

// Fetches every remaining page first, so the list covers all matching rows and not just the first
// page.
QList<ExchangeRecord> Shown(qm::RecordsModel& model) {
    while (model.canFetchMore({})) model.fetchMore({});
    QList<ExchangeRecord> rows;
    for (int i = 0; i < model.rowCount(); ++i) rows << model.record(i);
    return rows;
}

}  // namespace

// One test object serves all cases: a temporary folder for the SQLite files and one PostgreSQL
// server shared by every test, started once in initTestCase.
class TestRecordsWindow : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void filterByMeter_data();
    void filterByMeter();
    void pagesAsItScrolls_data();
    void pagesAsItScrolls();
    void chartAddsUpToTheRange_data();
    void chartAddsUpToTheRange();
    void framesDecodedOnDemand_data();
    void framesDecodedOnDemand();
    void exportsWhatIsShown_data();
    void exportsWhatIsShown();
    void titleNamesTheRecords();
    void screenReaderNames_data();
    void screenReaderNames();

  private:
    void AddBackends();
    Location Fill(const QString& backend, const QList<ExchangeRecord>& rows,
                  const QList<MeterResultRow>& results = {});

    QTemporaryDir dir_;
    qm::test::PgServer server_;
    // Empty while the server is usable; otherwise the reason, which becomes the skip message for
    // the postgresql rows.
    QString pgMissing_;
    // Counts the databases made, giving each Fill a fresh name r1, r2, and so on.
    // titleNamesTheRecords reads its last value to name the database it just made.
    int databases_ = 0;
    quint32 seed_ = 0;
};

void TestRecordsWindow::initTestCase() {
    // One random seed per run, printed at the start. Each test derives its rows and results from
    // it, so a failing run can be repeated from the log.
    seed_ = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed_);
    pgMissing_ = qm::test::PgServer::missing();
    // Starts the server only when its tools are present. The start() answer replaces the reason,
    // and an empty answer means the server is running.
    if (pgMissing_.isEmpty()) pgMissing_ = server_.start();
}

void TestRecordsWindow::cleanupTestCase() {
    // Stops the shared server once every test has run.
    server_.stop();
}

// The row's backend; PostgreSQL rows are skipped where no server could be started.
#define QM_FETCH_BACKEND()                                               \
    QFETCH(QString, backend);                                            \
    if (backend == QLatin1String("postgresql") && !pgMissing_.isEmpty()) \
    QSKIP(qPrintable(pgMissing_))

// Every data-driven test runs twice, once per backend, over the same generated rows.
void TestRecordsWindow::AddBackends() {
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// A new database of `backend` holding `rows`.
Location TestRecordsWindow::Fill(const QString& backend, const QList<ExchangeRecord>& rows,
                                 const QList<MeterResultRow>& results) {
    // A new name on each call, so no test ever sees another test's rows.
    const QString name = QStringLiteral("r%1").arg(++databases_);
    Location location;
    if (backend == QLatin1String("sqlite")) {
        // SQLite: a file path of its own in the temporary folder.
        location = LocationFromText(dir_.filePath(name + QStringLiteral(".sqlite3")));
    } else {
        QString error;
        {
            // PostgreSQL: connects to the server's postgres database to create the new one. The
            // enclosing block ends that admin store before the new database is opened.
            const auto admin =
                RecordStore::open(LocationFromText(server_.url("qm", "postgres")), &error);
            if (!admin) qFatal("%s", qPrintable(error));
            QSqlQuery(admin->database()).exec(QStringLiteral("CREATE DATABASE ") + name);
        }
        location = LocationFromText(server_.url("qm", name));
    }
    QString error;
    const auto store = RecordStore::open(location, &error);
    if (!store) qFatal("cannot fill: %s", qPrintable(error));
    QSqlDatabase db = store->database();
    db.transaction();  // one commit for all
    for (const ExchangeRecord& r : rows)
        if (const QString e = store->write(r); !e.isEmpty())
            qFatal("cannot fill: %s", qPrintable(e));
    // Production results are written through MeterResults on the same store, inside the same
    // transaction as the exchange rows.
    MeterResults kept(*store);
    for (const MeterResultRow& r : results)
        if (const QString e = kept.write(r); !e.isEmpty()) qFatal("cannot fill: %s", qPrintable(e));
    db.commit();
    return location;
}

void TestRecordsWindow::filterByMeter_data() {
    AddBackends();
}

void TestRecordsWindow::filterByMeter() {
    QM_FETCH_BACKEND();
    // 300 random rows over the three meters, plus the write-address row.
    const QList<ExchangeRecord> rows = MakeRows(seed_, 300);
    QString error;
    const auto window = qm::RecordsWindow::Open(Fill(backend, rows), &error);
    QVERIFY2(window, qPrintable(error));
    window->show();
    auto* meter = window->findChild<QLineEdit*>(QStringLiteral("MeterEdit"));
    QVERIFY(meter);
    for (const QString& number : kMeters) {
        // Typed without its leading zeros.
        meter->setText(QString::number(number.toInt()));
        window->ApplyFilter();
        // A meter filter matches either a row's meter or its new meter, so the write-address row
        // counts for the first meter.
        const auto expected = Expected(rows, [&](const ExchangeRecord& r) {
            return r.meter == number || r.newMeter == number;
        });
        const auto shown = Shown(*window->Model());
        QVERIFY2(shown == expected, qPrintable(QStringLiteral("seed %1, meter %2: %3 rows, not %4")
                                                   .arg(seed_)
                                                   .arg(number)
                                                   .arg(shown.size())
                                                   .arg(expected.size())));
    }
    // The first meter's rows include the one that wrote its number.
    meter->setText(kMeters[0]);
    // This time the number is typed in full, and the write-address row must be among the rows
    // shown.
    window->ApplyFilter();
    bool written = false;
    for (const ExchangeRecord& r : Shown(*window->Model()))
        written = written || r.command == QLatin1String("write-address");
    QVERIFY(written);
    // Meter and outcome together, oldest first.
    auto* outcome = window->findChild<QComboBox*>(QStringLiteral("OutcomeComboBox"));
    // The entry is picked by its item data, timeout, and not by its shown text.
    outcome->setCurrentIndex(outcome->findData(QStringLiteral("timeout")));
    auto* order = window->findChild<QComboBox*>(QStringLiteral("OrderComboBox"));
    // Index 1 is oldest first, as the reversed expectation below requires.
    order->setCurrentIndex(1);
    window->ApplyFilter();
    auto expected = Expected(rows, [&](const ExchangeRecord& r) {
        return (r.meter == kMeters[0] || r.newMeter == kMeters[0]) && r.outcome == Outcome::Timeout;
    });
    // Reversing the newest-first list gives oldest first, with time ties reversed too, so the row
    // written earlier comes first.
    std::reverse(expected.begin(), expected.end());
    QVERIFY2(Shown(*window->Model()) == expected, qPrintable(QString::number(seed_)));
}

void TestRecordsWindow::pagesAsItScrolls_data() {
    AddBackends();
}

void TestRecordsWindow::pagesAsItScrolls() {
    QM_FETCH_BACKEND();
    // Two full pages, 50 rows more and the write-address row. With a page of 100 rows, for
    // example, that is 251 rows, fetched as 100, 100 and 51.
    const QList<ExchangeRecord> rows = MakeRows(seed_, 2 * qm::RecordsModel::kPageRows + 50);
    QString error;
    const auto window = qm::RecordsWindow::Open(Fill(backend, rows), &error);
    QVERIFY2(window, qPrintable(error));
    window->resize(900, 600);
    window->show();
    // Shown and exposed so the table lays itself out and scrolling can ask the model for more.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    qm::RecordsModel* model = window->Model();
    // Opening loads only the first page.
    QCOMPARE(model->rowCount(), qm::RecordsModel::kPageRows);
    auto* table = window->findChild<QTableView*>(QStringLiteral("RecordsTable"));
    // Scrolling to the end fetches the next page, and so on to the last row.
    for (int round = 0; round < 10 && model->canFetchMore({}); ++round) {
        table->scrollToBottom();
        QCoreApplication::processEvents();
    }
    // rows.size() includes the write-address row, so every row is loaded now.
    QCOMPARE(model->rowCount(), rows.size());
    const auto expected = Expected(rows, [](const ExchangeRecord&) { return true; });
    QVERIFY(Shown(*model) == expected);
}

void TestRecordsWindow::chartAddsUpToTheRange_data() {
    AddBackends();
}

void TestRecordsWindow::chartAddsUpToTheRange() {
    QM_FETCH_BACKEND();
    // Seeds that differ from the other tests' and from each other, so rows and results come from
    // separate draws.
    const QList<ExchangeRecord> rows = MakeRows(seed_ + 1, 400);
    const QList<MeterResultRow> results = MakeResults(seed_ + 2, 300);
    QString error;
    const auto window = qm::RecordsWindow::Open(Fill(backend, rows, results), &error);
    QVERIFY2(window, qPrintable(error));
    window->show();
    // Hours 1 to 4 of the six.
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(kStart + 3600000, Qt::UTC).toLocalTime();
    const QDateTime until = since.addSecs(3 * 3600);
    window->findChild<QCheckBox*>(QStringLiteral("SinceCheckBox"))->setChecked(true);
    window->findChild<QDateTimeEdit*>(QStringLiteral("SinceEdit"))->setDateTime(since);
    window->findChild<QCheckBox*>(QStringLiteral("UntilCheckBox"))->setChecked(true);
    window->findChild<QDateTimeEdit*>(QStringLiteral("UntilEdit"))->setDateTime(until);
    auto* station = window->findChild<QLineEdit*>(QStringLiteral("StationEdit"));

    // The whole range, then one station's part of it.
    for (const QString& only : {QString(), QStringLiteral("工位-2")}) {
        station->setText(only);
        window->ApplyFilter();
        window->RefreshChart();
        const auto wanted = [&](const QDateTime& t, const QString& s) {
            // Half-open range: a row exactly at until is left out. QDateTime comparison compares
            // instants, so UTC row times and local bounds compare correctly.
            return t >= since && t < until && (only.isEmpty() || s == only);
        };
        QMap<QString, qreal> outcomes;
        for (const ExchangeRecord& r : rows)
            if (wanted(r.timeUtc, r.station)) outcomes[OutcomeName(r.outcome)] += 1;
        // Both results always, so that their colours stay.
        QMap<QString, qreal> passFail{{QStringLiteral("PASS"), 0}, {QStringLiteral("FAIL"), 0}};
        for (const MeterResultRow& r : results)
            if (wanted(r.time, r.station)) passFail[r.pass ? "PASS" : "FAIL"] += 1;

        const QString context =
            QStringLiteral("seed %1/%2, station '%3'").arg(seed_ + 1).arg(seed_ + 2).arg(only);
        // Three bars per set, one for each hour of the range.
        const QMap<QString, qreal> shown = BarSums(window->ExchangesChart(), 3);
        // One bar set for each outcome that occurs in range.
        QCOMPARE(shown.size(), outcomes.size());
        qreal total = 0;
        qreal rowsInRange = 0;
        for (const qreal n : shown) total += n;
        for (const qreal n : outcomes) rowsInRange += n;
        // For exchanges only the totals are compared: the sum of all bars against the number of
        // rows in range.
        QVERIFY2(total == rowsInRange, qPrintable(QStringLiteral("%1: %2 in the chart, %3 rows")
                                                      .arg(context)
                                                      .arg(total)
                                                      .arg(rowsInRange)));
        const QMap<QString, qreal> passFailShown = BarSums(window->ResultsChart(), 3);
        // A screen reader hears the totals.
        const QString said = window->findChild<QChartView*>(QStringLiteral("ResultsChartView"))
                                 ->accessibleDescription();
        // The accessible description must state the PASS total. For example, 57 passing results in
        // range must give PASS 57.
        QVERIFY2(said.contains(QStringLiteral("PASS %1").arg(passFail["PASS"])), qPrintable(said));
        // Results are compared set by set, with both PASS and FAIL entries present even at zero.
        QVERIFY2(passFailShown == passFail,
                 qPrintable(QStringLiteral("%1: PASS %2 FAIL %3 in the chart, %4 and %5 kept")
                                .arg(context)
                                .arg(passFailShown.value(QStringLiteral("PASS")))
                                .arg(passFailShown.value(QStringLiteral("FAIL")))
                                .arg(passFail[QStringLiteral("PASS")])
                                .arg(passFail[QStringLiteral("FAIL")])));
    }
}

void TestRecordsWindow::framesDecodedOnDemand_data() {
    AddBackends();
}

void TestRecordsWindow::framesDecodedOnDemand() {
    QM_FETCH_BACKEND();
    // Five loop rows and the write-address row. The loop never yields write-address, so at least
    // five rows hold the read-data reply.
    const QList<ExchangeRecord> rows = MakeRows(seed_, 5);
    QString error;
    const auto window = qm::RecordsWindow::Open(Fill(backend, rows), &error);
    QVERIFY2(window, qPrintable(error));
    window->show();
    auto* table = window->findChild<QTableView*>(QStringLiteral("RecordsTable"));
    int row = 0;
    while (window->Model()->record(row).command == QLatin1String("write-address")) ++row;
    // Selecting a row fills the detail text with its frames, still undecoded.
    table->setCurrentIndex(window->Model()->index(row, 0));
    const QString reply = ReadDataReply();
    QVERIFY(window->DetailText().contains(reply));
    const QByteArray bytes = QByteArray::fromHex(reply.toLatin1());
    const std::vector<std::uint8_t> frame(bytes.begin(), bytes.end());
    // The expected decoding comes from qm::Decode on the same bytes, so the test does not hold its
    // text.
    const qm::Reply decoded = qm::Decode(frame);
    QVERIFY(!decoded.lines.empty());
    const QString decodedLine = QString::fromStdString(decoded.lines.front());
    // Decoding happens only on demand: before DecodeSelected the decoded line must be absent.
    QVERIFY(!window->DetailText().contains(decodedLine));
    window->DecodeSelected();
    QVERIFY2(window->DetailText().contains(decodedLine), qPrintable(window->DetailText()));
    // A fixed heading string must appear with the decoding as well.
    QVERIFY(window->DetailText().contains(QStringLiteral("读取数据回码信息")));
}

void TestRecordsWindow::exportsWhatIsShown_data() {
    AddBackends();
}

void TestRecordsWindow::exportsWhatIsShown() {
    QM_FETCH_BACKEND();
    const QList<ExchangeRecord> rows = MakeRows(seed_, 300);
    QString error;
    const auto window = qm::RecordsWindow::Open(Fill(backend, rows), &error);
    QVERIFY2(window, qPrintable(error));
    // The second meter, typed in full. The window is never shown, because export needs no visible
    // window.
    window->findChild<QLineEdit*>(QStringLiteral("MeterEdit"))->setText(kMeters[1]);
    window->ApplyFilter();
    // Only r.meter is checked, because the write-address row's new meter is the first meter and
    // not this one.
    const auto expected =
        Expected(rows, [](const ExchangeRecord& r) { return r.meter == kMeters[1]; });
    const QString csv = dir_.filePath(QStringLiteral("shown.csv"));
    QCOMPARE(window->ExportCsv(csv), QString());
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must equal RecordsCsv of the expected rows, byte for byte, in Chinese.
    QCOMPARE(file.readAll(), RecordsCsv(expected, Language::Chinese));
    // The workbook check needs python3 with openpyxl. Without python3 the test ends here and
    // passes.
    if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) return;
    const QString xlsx = dir_.filePath(QStringLiteral("shown.xlsx"));
    QCOMPARE(window->ExportXlsx(xlsx), QString());
    QProcess p;
    // The script prints the row count, cell I2 and its type. That is the header plus one line per
    // row, and the meter must be a string (s) so its leading zeros stay.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, openpyxl; s = openpyxl.load_workbook(sys.argv[1]).active; "
                            "print(s.max_row, s['I2'].value, s['I2'].data_type)"),
             xlsx});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
             QStringLiteral("%1 %2 s").arg(expected.size() + 1).arg(kMeters[1]));
}

void TestRecordsWindow::titleNamesTheRecords() {
    QString error;
    // The file path must appear in the window title.
    const Location file = Fill(QStringLiteral("sqlite"), MakeRows(seed_, 1));
    auto window = qm::RecordsWindow::Open(file, &error);
    QVERIFY2(window, qPrintable(error));
    QVERIFY2(window->windowTitle().contains(file.path), qPrintable(window->windowTitle()));
    // A missing file is not made by looking at it.
    const QString missing = dir_.filePath(QStringLiteral("missing.sqlite3"));
    // Opening a file that does not exist fails and leaves no file behind.
    QVERIFY(!qm::RecordsWindow::Open(LocationFromText(missing), &error));
    QVERIFY(!QFile::exists(missing));
    if (!pgMissing_.isEmpty()) return;
    Fill(QStringLiteral("postgresql"), MakeRows(seed_, 1));
    // Fill has just advanced databases_, so this is the name of the database it created.
    const QString name = QStringLiteral("r%1").arg(databases_);
    // Connects with a password in the URL. The title must show the database name but never the
    // password.
    window = qm::RecordsWindow::Open(LocationFromText(server_.url("qm:Se-cret", name)), &error);
    QVERIFY2(window, qPrintable(error));
    QVERIFY2(window->windowTitle().contains(name), qPrintable(window->windowTitle()));
    QVERIFY(!window->windowTitle().contains(QStringLiteral("Se-cret")));
}

void TestRecordsWindow::screenReaderNames_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("name");
    const struct {
        const char* widget;
        const char* chinese;
        const char* english;
    } names[] = {
        {"MeterEdit", "筛选：表号", "Filter: meter number"},
        {"FactoryEdit", "筛选：厂商号", "Filter: factory code"},
        {"CommandComboBox", "筛选：命令", "Filter: command"},
        {"OutcomeComboBox", "筛选：结果", "Filter: outcome"},
        {"StationEdit", "筛选：工位", "Filter: station"},
        {"PortEdit", "筛选：端口", "Filter: port"},
        {"SinceCheckBox", "限定开始时间", "Limit the start time"},
        {"SinceEdit", "开始时间", "Start time"},
        {"UntilCheckBox", "限定结束时间", "Limit the end time"},
        {"UntilEdit", "结束时间", "End time"},
        {"OrderComboBox", "排列顺序", "Order"},
        {"ApplyButton", "按筛选查询", "Search with this filter"},
        {"ExportXlsxButton", "导出为 Excel 工作簿", "Export as an Excel workbook"},
        {"ExportCsvButton", "导出为 CSV 文件", "Export as a CSV file"},
        {"TabWidget", "记录与图表", "Records and charts"},
        {"RecordsTable", "通信记录表", "Table of exchanges"},
        {"DetailText", "所选记录的帧与解码", "Frames of the selected row, decoded"},
        {"DecodeButton", "解码所选记录", "Decode the selected row"},
        {"ExchangesChartView", "图表：每小时通信（按结果）",
         "Chart: exchanges per hour by outcome"},
        {"ResultsChartView", "图表：每小时生产结果（PASS/FAIL）",
         "Chart: production results per hour (PASS/FAIL)"},
    };
    // Each widget twice, Chinese and then English: the 20 widgets give 40 rows, named like zh
    // MeterEdit.
    for (const bool english : {false, true})
        for (const auto& n : names)
            QTest::addRow("%s %s", english ? "en" : "zh", n.widget)
                << english << QString::fromLatin1(n.widget)
                << QString::fromUtf8(english ? n.english : n.chinese);
}

// What a screen reader hears for each control: its accessible name, in Chinese, and in
// English with the program's built English catalogue.
void TestRecordsWindow::screenReaderNames() {
    QFETCH(bool, english);
    QFETCH(QString, widget);
    QFETCH(QString, name);
    QTranslator translator;
    // Installed only for Open and removed right after it, so the names checked are the ones set
    // while the window was built.
    if (english) {
        QVERIFY(translator.load(QStringLiteral(QM_ENGLISH_CATALOGUE)));
        QCoreApplication::installTranslator(&translator);
    }
    QString error;
    // An empty SQLite database is enough, because the names do not depend on rows.
    const auto window = qm::RecordsWindow::Open(Fill(QStringLiteral("sqlite"), {}), &error);
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(window, qPrintable(error));
    auto* control = window->findChild<QWidget*>(widget);
    QVERIFY(control);
    QCOMPARE(control->accessibleName(), name);
    // The name is also read through the accessibility interface, as assistive technology reads it,
    // and not only from the widget property.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(control);
    QVERIFY(spoken);
    if (!qobject_cast<QComboBox*>(control)) {
        QCOMPARE(spoken->text(QAccessible::Name), name);
        return;
    }
    // Qt on Linux announces a drop-down list by its value and by the label it is the buddy
    // of, not by its name.
    QLabel* buddy = nullptr;
    // Finds a label whose buddy is this combo box, the last one if there are several.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy() == control) buddy = label;
    QVERIFY(buddy);
    QStringList labels;
    // Collects the names of the Label relations, and one of them must be the buddy's text.
    for (const auto& [label, relation] : spoken->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    QVERIFY2(labels.contains(buddy->text()), qPrintable(labels.join(QLatin1Char('|'))));
}

// With the widgets module included, QTEST_MAIN builds a QApplication, which the window needs.
QTEST_MAIN(TestRecordsWindow)
#include "tst_records_window.moc"
