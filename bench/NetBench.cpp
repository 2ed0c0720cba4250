// What a serial-device server adds to an exchange: read-data after read-data driven by the
// link in one process against the virtual meter, on its pseudo-terminal directly, and through
// a ser2net on loopback as tcp:// and as rfc2217://. A pty ignores the baud rate, so the
// exchanges take no wire time here; the difference to the local pty is the transport's own
// cost per exchange, set against the exchange's wire time on a real 2400 8N1 line.
//
// quillmere-net-bench [EXCHANGES]   (exchanges per batch; 200 unless given)
#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Ser2net.h"
#include "bench/BenchMeter.h"
#include "bench/LinkLoop.h"

namespace {

constexpr int kBatches = 7;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // One meter on the local pty, one behind the server: a device the server has just let go
    // may still be open in it, and would take the local link's replies.
    Meter meter;
    Meter served;
    if (!meter.Start() || !served.Start()) {
        std::fprintf(stderr, "the virtual meter did not start\n");
        return 1;
    }
    // ser2net holds bytes from the line for a few character times before it sends them on
    // (its chardelay, scaled to the configured 2400 baud); QM_CHARDELAY=0 turns that off to
    // show the transport's own cost.
    const bool chardelay = qgetenv("QM_CHARDELAY") != "0";
    qm::test::Ser2net server(
        served.device, QStringLiteral("127.0.0.1"),
        chardelay ? QString() : QStringLiteral("    options:\n      chardelay: false\n"));
    if (!server.ready()) {
        std::fprintf(stderr, "ser2net did not start: %s\n", server.output().constData());
        return 1;
    }

    // One port at a time (the server opens the device per connection); batches of the three
    // in turn, so that a busy moment of the machine falls on all of them alike.
    const QString ports[] = {meter.device, server.tcpAddress(), server.rfc2217Address()};
    const char* names[] = {"local pty", "tcp://", "rfc2217://"};
    std::vector<double> times[3];
    std::size_t sent = 0;
    std::size_t reply = 0;
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < 3; ++i) {
            qm::bench::LinkLoop exchanges(ports[i]);
            times[i].push_back(exchanges.Run(n));
            sent = exchanges.sentBytes();
            reply = exchanges.replyBytes();
        }
    }

    using qm::bench::Median;
    const double wireMs = qm::bench::WireMs(sent, reply);
    const double local = Median(times[0]);
    std::printf("read-data against quillmere-meter (%zu + %zu + %zu bytes: %.1f ms at 2400 8N1)\n",
                sent, sent, reply, wireMs);
    std::printf("median of %d batches of %d exchanges, ms per exchange:\n", kBatches, n);
    for (int i = 0; i < 3; ++i) {
        const double m = Median(times[i]);
        std::printf("  %-12s %8.3f ms", names[i], m);
        if (i > 0)
            std::printf("   +%.3f ms over the pty = %.3f %% of the wire time (goal 1 %%)",
                        m - local, 100 * (m - local) / wireMs);
        std::printf("\n");
    }
    return 0;
}
