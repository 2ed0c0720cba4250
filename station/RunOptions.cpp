/*
 * Turns option texts into a RunChoices, with one table giving each option's name, value name and
 * whether it belongs to the serial line. Help, parser registration and reading all walk that table
 * in its order. ReadRunOption passes line options to ReadLineOption and reads the rest itself;
 * each reader returns "" or a message that starts with the option's "--NAME: " prefix.
 * AddRunOptions registers the options on a QCommandLineParser, and ReadRunOptions later reads back
 * only those given, stopping at the first one refused. ReadLineText reuses the same readers for a
 * "2400 8N1" text.
 */
#include "station/RunOptions.h"

#include <QRegularExpression>
#include <algorithm>

#include "records/production/MeterNumbers.h"
#include "serial/MeterLink.h"
#include "serial/PortAddress.h"

namespace qm::station {

namespace {

// The order here is both the help order and the order options are read in. Info searches this
// table and dereferences what it finds, so every RunOption must have an entry. The last field
// marks the options that RunOptionSet::Line keeps.
constexpr RunOptionInfo kOptions[] = {
    {RunOption::Port, "port", "PATH|ADDRESS", true},
    {RunOption::Baud, "baud", "N", true},
    {RunOption::DataBits, "data-bits", "N", true},
    {RunOption::Parity, "parity", "N|E|M|O|S", true},
    {RunOption::StopBits, "stop-bits", "N", true},
    {RunOption::TimeoutMs, "timeout-ms", "N", true},
    {RunOption::Factory, "factory", "N", false},
    {RunOption::FirstMeter, "first-meter", "N", false},
    {RunOption::Continue, "continue", nullptr, false},
    {RunOption::Count, "count", "N", false},
    {RunOption::Steps, "steps", "LIST", false},
    {RunOption::Numbers, "numbers", "allocate|scan", false},
    {RunOption::Rework, "rework", nullptr, false},
    {RunOption::Records, "records", "PATH|URL", false},
};

QString Quoted(const QString& text) {
    return u'\'' + text + u'\'';
}

// For example, RunOption::Port gives "--port: ", which every message from this file starts with.
QString Prefix(RunOption option) {
    return QStringLiteral("--") + QLatin1String(Info(option).name) + QStringLiteral(": ");
}

// A number in decimal digits from `min` to `max`, read by its value.
std::optional<quint64> ReadNumber(RunOption option, const QString& text, quint64 min, quint64 max,
                                  QString& error) {
    const std::optional<quint64> v = DecimalFromText(text);
    const QString head = Prefix(option) + Quoted(text);
    if (!v) {
        error = head + QStringLiteral(" is not a number (decimal digits 0-9 only)");
        return std::nullopt;
    }
    // Both bounds are inclusive. For example, data-bits "9" fails with "--data-bits: '9' is out of
    // range 5 to 8", and the field is left as it was.
    if (*v < min || *v > max) {
        error = head + QStringLiteral(" is out of range %1 to %2").arg(min).arg(max);
        return std::nullopt;
    }
    return v;
}

QString ReadPort(const QString& text, LineSettings& line) {
    if (text.isEmpty()) return Prefix(RunOption::Port) + "a device path or an address is needed";
    if (const QString e = PortNameError(text); !e.isEmpty()) return Prefix(RunOption::Port) + e;
    // Both the shown text and the path take the same accepted text.
    line.portText = line.portPath = text;
    return {};
}

QString ReadLineOption(RunOption option, const QString& text, RunChoices& c) {
    LineSettings& line = c.run.line;
    QString error;
    switch (option) {
        case RunOption::Port:
            return ReadPort(text, line);
        case RunOption::Baud:
            if (const auto n = ReadNumber(option, text, kMinBaudRate, kMaxBaudRate, error))
                line.baudRate = qint32(*n);
            return error;
        case RunOption::DataBits:
            if (const auto n = ReadNumber(option, text, 5, 8, error))
                line.dataBits = QSerialPort::DataBits(*n);  // Data5 to Data8 are 5 to 8
            return error;
        case RunOption::Parity:
            if (const auto parity = ParityFromText(text)) {
                line.parity = *parity;
                return {};
            }
            return Prefix(option) + Quoted(text) + QStringLiteral(" is not N, E, M, O or S");
        case RunOption::StopBits:
            if (const auto n = ReadNumber(option, text, 1, 2, error))
                line.stopBits = *n == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
            return error;
        case RunOption::TimeoutMs:
            if (const auto n = ReadNumber(option, text, 1, kMaxTimeoutMs, error))
                c.run.replyTimeoutMs = int(*n);
            return error;
        // ReadRunOption sends only line options here, so this case returns "" without changing
        // anything.
        default:
            return {};
    }
}

}  // namespace

std::span<const RunOptionInfo> RunOptionTable() {
    return kOptions;
}

const RunOptionInfo& Info(RunOption option) {
    // This is a linear search over the table, with no check for a missing entry.
    return *std::find_if(std::begin(kOptions), std::end(kOptions),
                         [option](const RunOptionInfo& i) { return i.option == option; });
}

QString RunOptionHelp(RunOption option) {
    switch (option) {
        case RunOption::Port:
            return QStringLiteral(
                "The serial device to open, or a serial-device server's address: tcp://HOST:PORT "
                "(the line's bytes as they are; the server's line settings apply) or "
                "rfc2217://HOST:PORT (the line options are set through the server). An IPv6 "
                "address goes in brackets.");
        case RunOption::Baud:
            return QStringLiteral(
                       "Baud rate, %1 to %2; 2400 unless given. The port must report "
                       "it back.")
                .arg(kMinBaudRate)
                .arg(kMaxBaudRate);
        case RunOption::DataBits:
            return QStringLiteral("5, 6, 7 or 8; 8 unless given.");
        case RunOption::Parity:
            return QStringLiteral("N, E, M, O or S; N unless given.");
        case RunOption::StopBits:
            return QStringLiteral("1 or 2; 1 unless given.");
        case RunOption::TimeoutMs:
            return QStringLiteral("Reply timeout of each command, 1 to %1 ms; %2 unless given.")
                .arg(kMaxTimeoutMs)
                .arg(MeterLink::kReplyTimeoutMs);
        case RunOption::Factory:
            return QStringLiteral("Factory code written to every meter, 6 digits; %1 unless given.")
                .arg(QLatin1String(kDefaultFactory));
        case RunOption::FirstMeter:
            return QStringLiteral(
                "Start at this meter number (refused if a number of the run's "
                "range was already produced).");
        case RunOption::Continue:
            return QStringLiteral("Go on after the highest number produced (the default).");
        case RunOption::Count:
            return QStringLiteral("End after N meters; without it the run goes on until Ctrl+C.");
        case RunOption::Steps:
            return QStringLiteral(
                       "The commands run on each meter, comma-separated, with their "
                       "values: base-reading=DIGITS, valve=open|close, "
                       "recharge=COUNT:AMOUNT; %1 unless given.")
                .arg(QLatin1String(kDefaultSteps));
        case RunOption::Numbers:
            return QStringLiteral(
                "Where each meter's number comes from: allocate (the next free number of the "
                "factory, the default) or scan (one 14-digit number, factory and meter, per line "
                "of standard input, as a barcode scanner types it from the nameplate; a number "
                "of another factory, or one already produced, fails the meter before anything "
                "is written).");
        case RunOption::Rework:
            return QStringLiteral(
                "With --numbers scan: a number already produced is written "
                "again, and the meter's line and record say rework.");
        case RunOption::Records:
            return QStringLiteral(
                "The records and meter numbers: an SQLite file or a "
                "postgresql:// database shared by the stations (instead of "
                "QUILLMERE_RECORDS or the default file).");
    }
    // Every enumerator has a case above, so only a value outside the enum reaches this line.
    return {};
}

QString ReadRunOption(RunOption option, const QString& text, RunChoices& c) {
    // Line options never reach the switch below, which is why it has no cases for them.
    if (Info(option).line) return ReadLineOption(option, text, c);
    QString error;
    switch (option) {
        case RunOption::Factory:
            // The check's own message is dropped and replaced by a fixed one quoting the refused
            // text.
            if (!records::CheckFactory(text).isEmpty())
                return Prefix(option) + QStringLiteral("6 digits expected, not ") + Quoted(text);
            c.run.factory = text;
            return {};
        case RunOption::FirstMeter:
            // --first-meter and --count share the range 1 to records::kLastMeter.
            if (const auto n = ReadNumber(option, text, 1, records::kLastMeter, error))
                c.run.first = qint64(*n);
            return error;
        case RunOption::Continue:
            c.continued = true;
            return {};
        case RunOption::Count:
            if (const auto n = ReadNumber(option, text, 1, records::kLastMeter, error))
                c.run.count = qint64(*n);
            return error;
        case RunOption::Steps: {
            std::vector<Step> steps;
            // The steps are read into a local list, so a refused list leaves c.run.steps as it
            // was. The message from ReadSteps is returned unchanged.
            if (QString e = ReadSteps(text, steps); !e.isEmpty()) return e;
            c.run.steps = std::move(steps);
            return {};
        }
        case RunOption::Numbers:
            // The match is exact and case-sensitive, so "Scan" is refused.
            if (text == u"scan" || text == u"allocate") {
                c.run.numbers = text == u"scan" ? NumberSource::Scan : NumberSource::Allocate;
                return {};
            }
            return Prefix(option) + QStringLiteral("allocate or scan, not ") + Quoted(text);
        case RunOption::Rework:
            c.run.rework = true;
            return {};
        case RunOption::Records:
            // Only an empty text is refused here; anything else is stored as given.
            if (text.isEmpty()) return Prefix(option) + QStringLiteral("a path or URL is needed");
            c.records = text;
            return {};
        default:
            return {};
    }
}

void AddRunOptions(QCommandLineParser& parser, RunOptionSet set, bool withRecords) {
    for (const RunOptionInfo& i : kOptions) {
        // The Line set skips every option not marked as a line option. --records is skipped in
        // either set when withRecords is false.
        if (set == RunOptionSet::Line && !i.line) continue;
        if (i.option == RunOption::Records && !withRecords) continue;
        const QString name = QLatin1String(i.name);
        // An option with a null value name is added as a flag that takes no value.
        parser.addOption(i.valueName ? QCommandLineOption(name, RunOptionHelp(i.option),
                                                          QLatin1String(i.valueName))
                                     : QCommandLineOption(name, RunOptionHelp(i.option)));
    }
}

QString ReadRunOptions(const QCommandLineParser& parser, RunOptionSet set, RunChoices& c) {
    // Only the names given: a program without one of the options (its own --records) is not
    // asked about it.
    const QStringList given = parser.optionNames();
    const auto isSet = [&given](RunOption o) {
        return given.contains(QLatin1String(Info(o).name));
    };
    // This check runs before the loop, so when both options are given nothing is read into c. It
    // only applies to the All set, because the Line set holds neither option.
    if (set == RunOptionSet::All && isSet(RunOption::FirstMeter) && isSet(RunOption::Continue))
        return QStringLiteral("--first-meter and --continue exclude each other");
    for (const RunOptionInfo& i : kOptions) {
        if (set == RunOptionSet::Line && !i.line) continue;
        if (!isSet(i.option)) continue;
        // Flags are read with an empty text, and their readers ignore it.
        const QString text = i.valueName ? parser.value(QLatin1String(i.name)) : QString();
        // Options read before the refused one stay written into c.
        if (QString e = ReadRunOption(i.option, text, c); !e.isEmpty()) return e;
    }
    return {};
}

bool ReadLineText(const QString& text, LineSettings& line) {
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d+)\\s+(\\d)([A-Za-z])(\\d)\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return false;
    // The parts are read into a copy, so the caller's line changes only if all four are accepted.
    // For example, "2400 9N1" fails at the data bits and leaves line untouched.
    RunChoices c;
    c.run.line = line;
    const RunOption parts[] = {RunOption::Baud, RunOption::DataBits, RunOption::Parity,
                               RunOption::StopBits};
    for (int i = 0; i < 4; ++i) {
        // Loop index i reads capture group i + 1. The parity letter (group 3) is uppercased,
        // because ParityFromText gets the same text that --parity takes, so "n" becomes "N".
        const QString part = i == 2 ? m.captured(3).toUpper() : m.captured(i + 1);
        if (!ReadRunOption(parts[i], part, c).isEmpty()) return false;
    }
    // The copy started from the caller's line, so its other fields, such as the port, come back
    // unchanged.
    line = c.run.line;
    return true;
}

}  // namespace qm::station
