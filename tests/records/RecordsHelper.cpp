// A second program on the same records, for the tests: opens, writes or allocates as a
// separate process (another user, another station, a crash).
//
//   qm-records-helper open LOCATION
//   qm-records-helper write LOCATION COUNT STATION
//   qm-records-helper allocate LOCATION FACTORY COUNT STATION [START]
//       (START: milliseconds since the epoch at which to begin, once the records are open,
//       so that two helpers surely overlap)
//   qm-records-helper allocate-abort LOCATION FACTORY     (allocates one, then aborts)
//
// Prints the allocated numbers one per line; on failure the error on stderr and exit 1.
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "records/production/MeterNumbers.h"
#include "records/store/RecordStore.h"

using namespace qm::records;

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return Fail(QStringLiteral("usage: MODE LOCATION ..."));
    const QString mode = args[0];
    QString error;
    const auto store = RecordStore::open(LocationFromText(args[1]), &error);
    if (!store) return Fail(error);

    if (mode == QLatin1String("open")) return 0;
    if (mode == QLatin1String("write") && args.size() == 4) {
        const int count = args[2].toInt();
        for (int i = 0; i < count; ++i) {
            ExchangeRecord record = NewRecord(QDateTime::currentDateTimeUtc());
            record.station = args[3];
            record.command = QStringLiteral("read-data");
            record.meter = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
            record.factory = QStringLiteral("786710");
            if (QString e = store->write(record); !e.isEmpty()) return Fail(e);
        }
        return 0;
    }
    MeterNumbers numbers(*store);
    if (mode == QLatin1String("allocate") && (args.size() == 5 || args.size() == 6)) {
        if (args.size() == 6) {
            const qint64 wait = args[5].toLongLong() - QDateTime::currentMSecsSinceEpoch();
            if (wait > 0) QThread::msleep(wait);
        }
        for (int i = 0; i < args[3].toInt(); ++i) {
            const Allocation a = numbers.allocateNext(args[2], args[4], QStringLiteral("run"));
            if (!a.error.isEmpty()) return Fail(a.error);
            std::printf("%s\n", qPrintable(a.meter));
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == QLatin1String("allocate-abort") && args.size() == 3) {
        const Allocation a = numbers.allocateNext(args[2], QStringLiteral("crashed"), {});
        if (!a.error.isEmpty()) return Fail(a.error);
        std::printf("%s\n", qPrintable(a.meter));
        std::fflush(stdout);
        std::abort();
    }
    return Fail(QStringLiteral("bad arguments"));
}
