// The communication log at scale, through the log view's own append, save and clear, with
// lines of about 130 characters as a long production run leaves them. Offscreen.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextCursor>

#include "app/LogView.h"
#include "log/LogFile.h"

namespace {

// Log lines of about 130 characters: a time stamp, a caption and a frame in hex.
const QStringList& Lines() {
    static const QStringList lines = [] {
        QStringList out;
        for (int i = 0; i < 1024; ++i) {
            const QString stamp = QStringLiteral("[2022/7/30 %1:%2:%3] ")
                                      .arg(9 + i / 3600, 2, 10, QChar(u'0'))
                                      .arg(i / 60 % 60, 2, 10, QChar(u'0'))
                                      .arg(i % 60, 2, 10, QChar(u'0'));
            QString frame;
            for (int b = 0; b < 31; ++b)
                frame += QStringLiteral(" %1").arg((i * 7 + b * 13) & 0xFF, 2, 16, QChar(u'0'));
            out << stamp + QStringLiteral("读取表号命令回显：") + frame.toUpper();
        }
        return out;
    }();
    return lines;
}

std::int64_t ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The peak resident size since the last ResetPeak(), from /proc/self/status.
std::int64_t PeakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ')[0].toLongLong() * 1024;
    }
    return 0;
}

void ResetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) clearRefs.write("5");
}

std::int64_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

void Fill(qm::LogView& view, qsizetype n) {
    const QStringList& lines = Lines();
    for (qsizetype i = 0; i < n; ++i) view.appendLine(lines[i & 1023]);
}

// A shown view of the window's log size.
struct ShownView {
    ShownView() {
        view.resize(760, 260);
        view.show();
        QCoreApplication::processEvents();
    }
    qm::LogView view;
};

void BM_Append(benchmark::State& state) {
    const qsizetype n = state.range(0);
    ShownView shown;
    for (auto _ : state) {
        Fill(shown.view, n);
        state.PauseTiming();
        QCoreApplication::processEvents();  // the view paints the end once
        shown.view.clear();
        state.ResumeTiming();
    }
    state.counters["per_line"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Append)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The memo the view replaces, for comparison, with the window's way of adding a line.
void BM_MemoAppend(benchmark::State& state) {
    const qsizetype n = state.range(0);
    QPlainTextEdit memo;
    memo.setReadOnly(true);
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.resize(760, 260);
    memo.show();
    const QStringList& lines = Lines();
    for (auto _ : state) {
        malloc_trim(0);
        const std::int64_t before = ResidentBytes();
        for (qsizetype i = 0; i < n; ++i) {
            QTextCursor cursor(memo.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(lines[i & 1023] + u'\n');
            memo.setTextCursor(cursor);
            memo.ensureCursorVisible();
        }
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.counters["bytes_per_line"] = double(ResidentBytes() - before) / double(n);
        memo.clear();
        state.ResumeTiming();
    }
    state.counters["per_line"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MemoAppend)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The bytes a line takes in the log file (CR LF ended) in `codeset`, averaged over the lines
// of Fill().
double FileBytesPerLine(qsizetype n, const char* codeset) {
    const QStringList& lines = Lines();
    QStringEncoder encoder(codeset);
    std::int64_t bytes = 0;
    for (qsizetype i = 0; i < n; ++i) bytes += QByteArray(encoder(lines[i & 1023])).size() + 2;
    return double(bytes) / double(n);
}

// What a line costs in memory, everything included: resident size and heap in use, also as a
// multiple of what it takes in the log file (UTF-8, and GB18030 as under zh_CN.GB18030); and
// what of it stays after the log is cleared (清除日志) and after the view is gone.
void BM_MemoryPerLine(benchmark::State& state) {
    const qsizetype n = state.range(0);
    const double fileBytes = FileBytesPerLine(n, "UTF-8");
    const double gbFileBytes = FileBytesPerLine(n, "GB18030");
    for (auto _ : state) {
        malloc_trim(0);
        const std::int64_t rss = ResidentBytes();
        const std::int64_t heap = HeapBytes();
        {
            ShownView shown;
            Fill(shown.view, n);
            QCoreApplication::processEvents();
            const double heapPerLine = double(HeapBytes() - heap) / double(n);
            state.counters["file_per_line"] = fileBytes;
            state.counters["heap_per_line"] = heapPerLine;
            state.counters["heap_to_file"] = heapPerLine / fileBytes;
            state.counters["heap_to_gb18030_file"] = heapPerLine / gbFileBytes;
            state.counters["rss_per_line"] = double(ResidentBytes() - rss) / double(n);
            state.counters["rss_grown"] = double(ResidentBytes() - rss);
            shown.view.clear();
            QCoreApplication::processEvents();
            state.counters["rss_kept_after_clear"] = double(ResidentBytes() - rss);
        }
        malloc_trim(0);
        state.counters["rss_left_after"] = double(ResidentBytes() - rss);
    }
}
BENCHMARK(BM_MemoryPerLine)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Saving through the log file: ranges are lines and the character set (0 UTF-8, 1 GB18030).
void BM_Save(benchmark::State& state) {
    const qsizetype n = state.range(0);
    const QByteArray codeset = state.range(1) == 0 ? "UTF-8" : "GB18030";
    state.SetLabel(codeset.toStdString());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("通信日志.txt"));
    ShownView shown;
    Fill(shown.view, n);
    QCoreApplication::processEvents();
    double peakRatio = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const std::int64_t before = ResidentBytes();
        ResetPeak();
        const auto error = qm::log::SaveLogFile(
            path,
            [&](QIODevice& out, QStringEncoder& encoder) { return shown.view.save(out, encoder); },
            codeset);
        if (error) state.SkipWithError(qPrintable(*error));
        peakRatio = qMax(peakRatio, double(PeakResidentBytes()) / double(before));
        bytes = QFile(path).size();
    }
    state.counters["peak_ratio"] = peakRatio;
    state.counters["per_line"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Save)
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// After a save: clear() (range 0), or remove all but the last 100 lines (range 1).
void BM_Clear(benchmark::State& state) {
    const qsizetype n = state.range(0);
    ShownView shown;
    for (auto _ : state) {
        state.PauseTiming();
        Fill(shown.view, n);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        if (state.range(1) == 0) {
            shown.view.clear();
        } else {
            shown.view.removeFirstLines(n - 100);
        }
        state.PauseTiming();
        shown.view.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Clear)
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Repainting the whole view at the end of the log: the same for any number of lines.
void BM_Paint(benchmark::State& state) {
    ShownView shown;
    Fill(shown.view, state.range(0));
    shown.view.selectAll();
    for (auto _ : state) shown.view.viewport()->repaint();
}
BENCHMARK(BM_Paint)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
