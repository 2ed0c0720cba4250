// The cost the records add to an exchange: one row written through RecordStore::write on an
// SQLite file in /tmp (WAL, synchronous FULL), and a --meter query over a million rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchRows.h"
#include "records/store/RecordStore.h"

using namespace qm::records;

namespace {

constexpr int kMeters = 100000;
constexpr int kRowsPerMeter = 10;

using qm::bench::ReadDataRow;

std::unique_ptr<RecordStore> Open(const QString& path) {
    QString error;
    auto store = RecordStore::open(LocationFromText(path), &error);
    if (!store) qFatal("%s", qPrintable(error));
    return store;
}

// state.range(0) == 0: as the store writes (synchronous FULL); 1: the same without the
// per-commit flush (synchronous NORMAL), which shows what SQLite and Qt cost beside the disk.
void BM_WriteRow(benchmark::State& state) {
    QTemporaryDir dir(QStringLiteral("/tmp/quillmere-bench-XXXXXX"));
    const auto store = Open(dir.filePath(QStringLiteral("records.sqlite3")));
    if (state.range(0) == 1)
        QSqlQuery(store->database()).exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    std::vector<double> micros;
    qint64 ms = 1714521600000;
    int meter = 0;
    for (auto _ : state) {
        const ExchangeRecord row = ReadDataRow(ms++, meter++ % kMeters);
        const auto start = std::chrono::steady_clock::now();
        const QString error = store->write(row);
        const auto end = std::chrono::steady_clock::now();
        if (!error.isEmpty()) state.SkipWithError(qPrintable(error));
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
    state.counters["p99_us"] = micros.empty() ? 0 : micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_WriteRow)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("unsynced")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// The floor under BM_WriteRow: what the file system takes to put 4 KiB on disk with
// fdatasync, as SQLite does once per commit with synchronous FULL in WAL mode.
void BM_Fdatasync(benchmark::State& state) {
    QTemporaryDir dir(QStringLiteral("/tmp/quillmere-bench-XXXXXX"));
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("sync")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return state.SkipWithError("cannot create the file");
    const std::vector<char> page(4096, 'x');
    std::vector<double> micros;
    off_t offset = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (::pwrite(fd, page.data(), page.size(), offset) != ssize_t(page.size()) ||
            ::fdatasync(fd) != 0)
            state.SkipWithError("write failed");
        const auto end = std::chrono::steady_clock::now();
        offset = (offset + 4096) % (4096 * 1000);
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    ::close(fd);
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
}
BENCHMARK(BM_Fdatasync)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A million rows, 10 for each of 100,000 meters, built once.
class MillionRows {
  public:
    MillionRows() : dir_(QStringLiteral("/tmp/quillmere-bench-XXXXXX")) {
        store = Open(dir_.filePath(QStringLiteral("records.sqlite3")));
        QList<ExchangeRecord> batch;
        qint64 ms = 1714521600000;
        for (int round = 0; round < kRowsPerMeter; ++round) {
            for (int meter = 0; meter < kMeters; ++meter) {
                batch << ReadDataRow(ms, meter);
                ms += 1000;
            }
            // One transaction per round: a million rows in a few syncs.
            QSqlDatabase db = store->database();
            db.transaction();
            for (const ExchangeRecord& row : batch)
                if (const QString error = store->write(row); !error.isEmpty())
                    qFatal("%s", qPrintable(error));
            db.commit();
            batch.clear();
        }
    }
    std::unique_ptr<RecordStore> store;

  private:
    QTemporaryDir dir_;
};

void BM_QueryMeter(benchmark::State& state) {
    static MillionRows rows;
    int meter = 12345;
    for (auto _ : state) {
        RecordFilter filter;
        filter.meter = QStringLiteral("%1").arg(meter, 8, 10, QLatin1Char('0'));
        meter = (meter + 7919) % kMeters;
        const QueryResult result = rows.store->query(filter);
        if (result.rows.size() != kRowsPerMeter) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_QueryMeter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // Qt SQL loads its drivers through the application
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
