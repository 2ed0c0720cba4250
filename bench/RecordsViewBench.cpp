// The records window at scale, offscreen, on an SQLite file of a million rows (10 for each of
// 100,000 meters, one a second): opening the window with its first page shown, a filter by
// meter, and an .xlsx export of 100,000 rows. Goals: 200 ms, 100 ms, 3 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <memory>

#include "app/RecordsModel.h"
#include "app/RecordsWindow.h"
#include "bench/BenchRows.h"
#include "records/store/RecordStore.h"

using namespace qm::records;

namespace {

constexpr int kMeters = 100000;
constexpr int kRowsPerMeter = 10;
constexpr qint64 kStart = 1714521600000;

using qm::bench::ReadDataRow;

// Built once for all the benchmarks.
class MillionRows {
  public:
    MillionRows() : dir_(QStringLiteral("/tmp/quillmere-bench-XXXXXX")) {
        location = LocationFromText(dir_.filePath(QStringLiteral("records.sqlite3")));
        QString error;
        const auto store = RecordStore::open(location, &error);
        if (!store) qFatal("%s", qPrintable(error));
        QSqlDatabase db = store->database();
        qint64 ms = kStart;
        for (int round = 0; round < kRowsPerMeter; ++round) {
            db.transaction();  // one commit per round: a million rows in a few syncs
            for (int meter = 0; meter < kMeters; ++meter)
                if (const QString e = store->write(ReadDataRow(ms += 1000, meter)); !e.isEmpty())
                    qFatal("%s", qPrintable(e));
            db.commit();
        }
    }
    Location location;

  private:
    QTemporaryDir dir_;
};

MillionRows& Rows() {
    static MillionRows rows;
    return rows;
}

std::unique_ptr<qm::RecordsWindow> OpenWindow() {
    QString error;
    auto window = qm::RecordsWindow::Open(Rows().location, &error);
    if (!window) qFatal("%s", qPrintable(error));
    return window;
}

// From nothing to the window on screen with its first page of the newest rows.
void BM_OpenWindow(benchmark::State& state) {
    Rows();
    for (auto _ : state) {
        auto window = OpenWindow();
        window->show();
        QCoreApplication::processEvents();  // laid out and painted
        if (window->Model()->rowCount() != qm::RecordsModel::kPageRows)
            state.SkipWithError("no first page");
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// A meter typed into the filter and 查询: its ten rows shown.
void BM_FilterByMeter(benchmark::State& state) {
    auto window = OpenWindow();
    window->show();
    QCoreApplication::processEvents();
    auto* edit = window->findChild<QLineEdit*>(QStringLiteral("MeterEdit"));
    int meter = 12345;
    for (auto _ : state) {
        edit->setText(QString::number(meter));
        meter = (meter + 7919) % kMeters;
        window->ApplyFilter();
        QCoreApplication::processEvents();
        if (window->Model()->rowCount() != kRowsPerMeter) state.SkipWithError("wrong row count");
    }
}
BENCHMARK(BM_FilterByMeter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's export of a range of 100,000 rows: read from the records, written as .xlsx.
void BM_ExportXlsx100k(benchmark::State& state) {
    auto window = OpenWindow();
    QTemporaryDir dir(QStringLiteral("/tmp/quillmere-bench-XXXXXX"));
    // Seconds 1 to 100,000 of the rows: one second each.
    RecordFilter filter;
    filter.since = QDateTime::fromMSecsSinceEpoch(kStart + 1000, Qt::UTC);
    filter.until = QDateTime::fromMSecsSinceEpoch(kStart + 1000 + 100000 * 1000LL, Qt::UTC);
    window->Model()->setFilter(filter);
    const QString path = dir.filePath(QStringLiteral("records.xlsx"));
    for (auto _ : state) {
        QFile::remove(path);
        if (const QString error = window->ExportXlsx(path); !error.isEmpty())
            state.SkipWithError(qPrintable(error));
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_ExportXlsx100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
