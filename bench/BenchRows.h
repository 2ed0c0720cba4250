// The exchange row the records benchmarks write: a read-data of one meter, with its frames.
#pragma once

#include <QDateTime>
#include <QJsonObject>

#include "records/ExchangeRecord.h"

namespace qm::bench {

// Every row it builds is the same but for its time and its meter number, so a benchmark varies
// only `ms` and `meter` from row to row.
inline qm::records::ExchangeRecord ReadDataRow(qint64 ms, int meter) {
    qm::records::ExchangeRecord r =
        qm::records::NewRecord(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    r.station = QStringLiteral("station-1");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.line = QStringLiteral("2400 8N1");
    r.command = QStringLiteral("read-data");
    r.factory = QStringLiteral("786710");
    // The meter number is zero-padded to eight decimal digits: meter 42 gives "00000042", and a
    // number above 99999999 keeps all its digits.
    r.meter = QStringLiteral("%1").arg(meter, 8, 10, QLatin1Char('0'));
    r.reply = QJsonObject{{"usage", 123456},  {"remaining", -5}, {"purchased", 1000},
                          {"purchases", 1},   {"valve", "open"}, {"low_voltage", false},
                          {"magnetic", false}};
    // Both frames are fixed text, the same in every row.
    r.sentHex = QStringLiteral("FE FE FE 68 10 12 23 34 45 67 89 00 01 03 90 1F 00 AB 16");
    r.replyHex = QStringLiteral(
        "FE FE FE 68 10 12 23 34 45 67 89 00 81 16 90 1F 00 56 34 12 00 00 00 05 00 00 80 E8 03 "
        "00 00 01 00 00 AB 16");
    return r;
}

}  // namespace qm::bench
