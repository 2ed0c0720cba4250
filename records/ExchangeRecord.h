#pragma once
// One exchange with a meter as it is kept in the records: who, where, what was sent, what came
// back.
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace qm::records {

enum class Outcome {
    Ok,           // the reply was decoded
    Timeout,      // no reply before the reply timeout
    Lost,         // the port was lost during the exchange
    Failed,       // the command could not be written
    Unsolicited,  // a frame that no command asked for: a late reply or an unknown frame
};

// The CLI names of the nine commands, in the window's order.
const QStringList& CommandNames();

QString OutcomeName(Outcome outcome);  // "ok", "timeout", "lost", "failed", "unsolicited"
std::optional<Outcome> OutcomeFromName(const QString& name);

struct ExchangeRecord {
    QDateTime timeUtc;  // when the exchange ended, UTC, millisecond precision
    // The same instant in the station's local time, ISO 8601 with offset; the store fills
    // it from timeUtc when empty.
    QString timeLocal;

    QString station;       // host name
    QString operatorName;  // login name
    QString port;          // device path, e.g. "/dev/ttyUSB0"
    QString line;          // line settings, e.g. "2400 8N1"

    // The command's CLI name (read-address, write-address, valve, recharge, clear,
    // base-reading, read-data, clock, debug); empty for a frame sent without a command.
    QString command;
    QString factory;  // address sent to: 6 digits; empty for a broadcast read-address
    QString meter;    // address sent to: 8 digits; empty for a broadcast read-address

    // Values sent; empty where the command carries none.
    QString newFactory;      // write-address
    QString newMeter;        // write-address
    QString baseReading;     // base-reading, 9 digits
    QString purchaseCount;   // recharge
    QString purchaseAmount;  // recharge
    QString valve;           // "open" or "close"
    QString clock;           // clock, "YYYY-MM-DD hh:mm:ss"

    Outcome outcome = Outcome::Ok;
    QJsonObject reply;             // the decoded reply's values
    std::optional<bool> verified;  // recharge: whether the meter's reply matched the purchase
    QString sentHex;               // "FE FE FE 68 ..."
    QString replyHex;

    bool operator==(const ExchangeRecord&) const = default;
};

// The station's host name and the operator's login name.
QString StationName();
QString OperatorName();

// "2024-05-01T10:00:00.123+08:00": the instant in this computer's local time.
QString LocalTimeText(const QDateTime& time);

// A record stamped with `time` (now unless given), this station and this operator.
ExchangeRecord NewRecord(const QDateTime& time = QDateTime::currentDateTimeUtc());

}  // namespace qm::records
