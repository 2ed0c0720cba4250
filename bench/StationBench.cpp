// What the station itself costs per meter, and how soon a meter placed on the line gets its
// first step: a production run (the station's state machine, its records in an SQLite file
// of the benchmark's own, the exchanges' rows) against the virtual meter, which the benchmark
// places and takes away with its signals, with the line set to 2400 8N1.
//
// A pty ignores the baud rate, so the exchanges take no wire time here: the time from a
// meter found to its result is what the computer spends (the station, the link, the records
// and the virtual meter's own answer, all counted as overhead). It is set against the meter's
// cycle on a real 2400 8N1 line: the wire time of its exchanges (command and reply; the echo
// comes back while the command goes out) plus that overhead.
//
// Presence: from the meter placed to its first step sent. The unanswered polls before it
// already wait as long as on a 2400 line (their reply period is set from the rate); the poll
// that finds the meter takes no wire time on the pty, so its wire time is added.
//
// quillmere-station-bench [METERS [FOLDER [aside]]]   (20 meters unless given; the records
// file in FOLDER, the home folder unless given: a tmpfs there shows the cost without the
// disk's syncs; "aside": the rows are committed on the writer's thread, as produce does)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include <signal.h>

#include "bench/BenchMeter.h"
#include "protocol/Reply.h"
#include "records/durable/CommitThread.h"
#include "records/exchange/ExchangeRecorder.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"
#include "station/Station.h"
#include "station/Steps.h"

namespace {

using qm::station::Phase;
using qm::station::Station;

// A byte on an 8N1 line: start bit, 8 data bits, stop bit.
constexpr double kBitsPerByte = 10;
constexpr double kBaud = 2400;
constexpr double kOverheadGoalPercent = 1;
constexpr double kPresenceGoalMs = 400;

double WireMs(qint64 bytes) {
    return double(bytes) * kBitsPerByte / kBaud * 1000;
}

struct Figures {
    double min = 0, mean = 0, max = 0;
};

Figures Of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()), v.back()};
}

QString LoadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "quillmere-station-bench: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int meters = argc > 1 ? std::atoi(argv[1]) : 20;
    if (meters < 1) Fail("METERS: a count of at least 1");

    Meter meter;
    if (!meter.Start({QStringLiteral("--away")})) Fail("the virtual meter did not start");
    const auto signalMeter = [&meter](int sig) { ::kill(pid_t(meter.process.processId()), sig); };

    // The records on the same disk as the user's unless told.
    const QDir base = argc > 2 ? QDir(QString::fromLocal8Bit(argv[2])) : QDir::home();
    QTemporaryDir dir(base.filePath(QStringLiteral(".quillmere-station-bench-XXXXXX")));
    if (!dir.isValid()) Fail("cannot make a folder for the records");
    QString error;
    auto store = qm::records::RecordStore::open(
        qm::records::LocationFromText(dir.filePath(QStringLiteral("records.sqlite3"))), &error);
    if (!store) Fail(qPrintable(error));
    qm::records::MeterNumbers numbers(*store);
    qm::records::MeterResults results(*store);

    qm::station::RunSettings run;
    run.line.portText = run.line.portPath = meter.device;  // 2400 8N1 by default
    if (!qm::station::ReadSteps(QString::fromLatin1(qm::station::kDefaultSteps), run.steps)
             .isEmpty())
        Fail("the default steps do not read");
    run.count = meters;

    qm::MeterLink link;
    // The time the exchanges' rows take to be committed (each synced to the disk), per meter.
    QElapsedTimer rowClock;
    double rowMs = 0;
    // "aside": the rows are committed on a thread of their own while the link goes on, and
    // a meter's result waits for its last rows (what quillmere-cli produce does on a file).
    const bool aside = argc > 3 && std::strcmp(argv[3], "aside") == 0;
    qm::records::CommitThread commits;
    if (aside) {
        if (const QString e = commits.open(
                qm::records::LocationFromText(dir.filePath(QStringLiteral("records.sqlite3"))));
            !e.isEmpty())
            Fail(qPrintable(e));
        QObject::connect(&commits, &qm::records::CommitThread::committed,
                         [](qint64, const QString& e) {
                             if (!e.isEmpty()) Fail(qPrintable(e));
                         });
    }
    qm::records::ExchangeRecorder recorder(link, [&](const qm::records::ExchangeRecord& r) {
        rowClock.start();
        if (aside)
            commits.submit(r);
        else if (const QString e = store->write(r); !e.isEmpty())
            Fail(qPrintable(e));
        rowMs += double(rowClock.nsecsElapsed()) / 1e6;
    });
    recorder.SetLine(run.line.portPath, qm::LineSettingsText(run.line));
    if (link.open(run.line) != qm::MeterLink::OpenResult::Opened)
        Fail(qPrintable(link.errorText()));
    Station station(link, numbers, run);
    station.keepResults(&results);
    if (aside) station.keepCommits(&commits);

    // Bytes on the wire: the current exchange's, the last presence poll's, the meter's.
    qint64 exchangeBytes = 0, pollBytes = 0, meterBytes = 0;
    int meterExchanges = 0;
    bool inMeter = false;
    QObject::connect(&link, &qm::MeterLink::frameSent,
                     [&](const qm::SentFrame& sent) { exchangeBytes = sent.bytes.size(); });
    QObject::connect(&link, &qm::MeterLink::frameDecoded, [&](const qm::Reply& r, bool answered) {
        if (!answered) return;
        exchangeBytes += r.frameText.size() / 3;  // "FE " per byte
        if (r.command == qm::Command::ReadAddress && !inMeter) pollBytes = exchangeBytes;
        if (!inMeter) return;
        meterBytes += exchangeBytes;
        ++meterExchanges;
    });

    QElapsedTimer clock;
    clock.start();
    qint64 placedAt = -1;
    std::vector<double> presence, overhead, wire, rows;
    int placedCount = 0, failed = 0;

    // Places the next meter at a moment spread over the presence poll, as an operator would.
    const int pollMs = station.presencePollMs();
    const auto placeLater = [&] {
        const int offset = 200 + (placedCount * 61) % pollMs;
        QTimer::singleShot(offset, [&] {
            ++placedCount;
            placedAt = clock.elapsed();
            signalMeter(SIGUSR2);
        });
    };
    QObject::connect(&station, &Station::meterStarted, [&] {
        inMeter = true;
        rowMs = 0;
        meterBytes = 0;
        meterExchanges = 0;
    });
    QObject::connect(&station, &Station::stepStarted, [&](const qm::station::StepStart& s) {
        if (s.index != 0 || placedAt < 0) return;
        presence.push_back(double(clock.elapsed() - placedAt) + WireMs(pollBytes));
        placedAt = -1;
    });
    QObject::connect(&station, &Station::meterEnded, [&](const qm::station::MeterResult& m) {
        inMeter = false;
        if (!m.pass) ++failed;
        overhead.push_back(double(m.ms));
        wire.push_back(WireMs(meterBytes));
        rows.push_back(rowMs);
        signalMeter(SIGUSR1);  // taken away
    });
    QObject::connect(&station, &Station::phaseChanged, [&](Phase phase) {
        if (phase == Phase::WaitingForMeter && placedCount < meters) placeLater();
    });
    QEventLoop loop;
    qm::station::RunEnd end;
    QObject::connect(&station, &Station::finished, &loop, [&](const qm::station::RunEnd& e) {
        end = e;
        loop.quit();
    });
    const QString loadBefore = LoadAverage();
    if (const QString e = station.start(); !e.isEmpty()) Fail(qPrintable(e));
    loop.exec();
    link.close();
    if (end.reason != qm::station::EndReason::CountReached || failed > 0)
        Fail("the run did not end with every meter passed");

    const Figures o = Of(overhead), w = Of(wire), p = Of(presence), r = Of(rows);
    const double percent = o.mean / (w.mean + o.mean) * 100;
    std::printf("production run against quillmere-meter, %d meters, steps %s, 2400 8N1\n", meters,
                qm::station::kDefaultSteps);
    std::printf("  exchanges per meter          %d (%.0f ms on the wire at 2400 8N1)\n",
                meterExchanges, w.mean);
    std::printf(
        "  station per meter            %8.1f ms (min %.1f, max %.1f): %.2f %% of a "
        "%.0f ms cycle (goal <= %.0f %%)\n",
        o.mean, o.min, o.max, percent, w.mean + o.mean, kOverheadGoalPercent);
    std::printf(
        "    of which exchange rows     %8.1f ms (min %.1f, max %.1f; %s)\n", r.mean, r.min, r.max,
        aside ? "handed to the commit thread; the wait for the last ones is in the meter's time"
              : "each committed and synced on its own");
    std::printf(
        "  presence, placed -> 1st step %8.1f ms (min %.1f, max %.1f; polls of %d ms, "
        "%.0f ms of them on the wire) (goal <= %.0f ms)\n",
        p.mean, p.min, p.max, pollMs, WireMs(pollBytes), kPresenceGoalMs);
    std::printf("  load average                 %s before, %s after (2 cores)\n",
                qPrintable(loadBefore), qPrintable(LoadAverage()));
    std::printf("  goals %s\n",
                percent <= kOverheadGoalPercent && p.mean <= kPresenceGoalMs ? "met" : "NOT met");
    return 0;
}
