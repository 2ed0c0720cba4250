// quillmere-cli records [filters] [--json | --csv | --xlsx FILE] [--lang zh|en]
// [--records PATH|URL]: the recorded exchanges, newest first; --results, --numbers and
// --reservations: the production runs' meters, numbers and reserved ranges; records --backup
// FILE: a copy of an SQLite records file.
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "records/durable/DurableRecords.h"
#include "records/export/Backup.h"
#include "records/export/RecordText.h"
#include "records/export/Xlsx.h"
#include "records/production/MeterNumbers.h"
#include "records/production/MeterResults.h"
#include "records/store/RecordStore.h"

namespace qm::cli {

namespace {

using records::Location;

// Reports a failure of the records themselves, such as an unreadable store, a failed backup or
// records turned off, on stderr under the program's name, and returns kExitPort. Usage is for bad
// options instead.
int Fail(const QString& message) {
    std::cerr << kProgram << ": records: " << message.toStdString() << '\n';
    return kExitPort;
}

// Bad options: only the "records: " prefix is added here. UsageError decides what is printed and
// which exit code is returned.
int Usage(const QString& message) {
    return UsageError("records: " + message.toStdString());
}

// Digits only, at most `digits` of them, zero-padded to that length.
std::optional<QString> Padded(const QString& text, int digits) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    // The regex needs at least one digit, so an empty text, a sign or a space fails, and so does a
    // text longer than `digits`. Example with 8 digits: "42" gives "00000042", while "123456789"
    // gives nullopt.
    if (text.size() > digits || !number.match(text).hasMatch()) return std::nullopt;
    return text.rightJustified(digits, QLatin1Char('0'));
}

// A local date or date and time, and the end of the period it names: the day, the minute or
// the second. Both are nullopt when the text is not a valid date.
struct Period {
    // The first instant of the named day, minute or second, in local time.
    QDateTime start;
    // The first instant after the named period. `--until` uses it so that the whole period counts
    // as included.
    QDateTime end;
};

std::optional<Period> ParsePeriod(const QString& text) {
    // A date is required, then an optional " hh:mm" and an optional ":ss" after it. Captures 4 to
    // 6 are empty when those parts are absent.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?: (\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The regex accepts any two digits, so QDate catches impossible dates such as 2023-02-30 or
    // month 13.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    // Date only: the period runs from that midnight to the next. For example, "2024-03-05" gives
    // 2024-03-05 00:00 up to 2024-03-06 00:00.
    if (m.captured(4).isEmpty())
        return Period{QDateTime(date, QTime(0, 0)), QDateTime(date.addDays(1), QTime(0, 0))};
    const bool seconds = !m.captured(6).isEmpty();
    // Seconds default to 0 when absent. QTime then rejects values such as 24:00 or 12:60 that the
    // regex lets through.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     seconds ? m.captured(6).toInt() : 0);
    if (!time.isValid()) return std::nullopt;
    const QDateTime start(date, time);
    // "2024-03-05 14:30" ends at 14:31, and "2024-03-05 14:30:15" ends at 14:30:16.
    return Period{start, start.addSecs(seconds ? 1 : 60)};
}

// --backup: the records named by --records (or QUILLMERE_RECORDS, or the default file) copied
// to `target`.
int Backup(const QString& fromOption, const QString& target) {
    // The location is resolved the same way as for a listing, with false for the no-records
    // switch.
    const Location location = records::ResolveLocation(
        fromOption, false, qEnvironmentVariable(records::kRecordsVariable));
    // A bad text given with --records is a usage error. A bad text from the environment variable
    // counts as a records failure, because the command line itself was fine.
    if (location.kind == Location::Kind::Invalid)
        return fromOption.isEmpty() ? Fail(location.error) : Usage(location.error);
    // Off can only come from the environment variable, so the message points to --records as the
    // way around it.
    if (location.kind == Location::Kind::Off)
        return Fail(QStringLiteral("the records are off (%1=off); name them with --records PATH")
                        .arg(QLatin1String(records::kRecordsVariable)));
    // BackupRecords reports failure through a non-empty error. Only on success are the copied
    // counts printed.
    const records::BackupResult result = records::BackupRecords(location, target);
    if (!result.error.isEmpty()) return Fail(result.error);
    std::cout << "backed up " << location.display().toStdString() << " to " << target.toStdString()
              << ": " << result.exchanges << " exchanges, " << result.meterNumbers
              << " meter numbers; integrity check ok\n";
    return kExitOk;
}

// --reservations: the ranges runs hold, one a line (or JSON objects).
int Reservations(records::RecordStore& store, const QString& factory, bool json) {
    // Only the factory filter applies to reservations. An empty list is no failure: the notice
    // goes to stderr and the exit code stays kExitOk.
    const QList<records::Reservation> held = records::MeterNumbers(store).reservations(factory);
    if (held.isEmpty())
        std::cerr << kProgram << ": records: no meter numbers are reserved in "
                  << store.location().display().toStdString() << '\n';
    for (const records::Reservation& r : held) {
        // Shown in local time, in the same format that LocalTime produces for the other listings.
        const QString since = r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // With --json, each reservation becomes one compact object on its own line, so each line
        // can be parsed on its own.
        if (json) {
            const QJsonObject o{{"factory", r.factory}, {"first", r.first}, {"last", r.last},
                                {"station", r.station}, {"run", r.runId},   {"since", since}};
            std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << '\n';
            continue;
        }
        std::cout << QStringLiteral("%1 %2..%3 station %4 run %5 since %6\n")
                         .arg(r.factory, r.first, r.last, r.station, r.runId, since)
                         .toStdString();
    }
    return kExitOk;
}

// The spool of the records server at `location` when it holds rows, told on stderr with what
// it holds; null when there is none. Opened read-only: a listing never writes to it.
std::unique_ptr<records::RecordStore> HeldLocally(const Location& location) {
    // The spool path is derived from the location. If it holds nothing, the spool is not opened at
    // all and null is returned.
    const QString path = records::SpoolPath(location);
    const records::SpoolCount count = records::CountSpool(path);
    if (count.total() == 0) return {};
    // The notice goes to stderr, so stdout stays limited to rows, which matters for --json output.
    std::cerr << kProgram << ": records: " << count.exchanges << " exchanges, " << count.results
              << " meter results and " << count.numbers << " number states are held locally in "
              << path.toStdString()
              << ", not yet on the server; the next run that reaches it sends them\n";
    // Opened without create, so a missing spool never turns into an empty new file. If opening
    // fails, null is returned too and the error is dropped.
    records::StoreOptions options;
    options.create = false;
    options.readOnly = true;
    QString error;
    return records::RecordStore::open(records::LocationFromText(path), &error, options);
}

// What the listing `kind` finds in the local spool of the server at `location`, that `filter`
// matches.
struct Spooled {
    // Spooled exchanges, read through the same query as the server's, so the full filter applies
    // to them.
    QList<records::ExchangeRecord> exchanges;
    // Spooled meter results, filtered by MeterResults::list just like the server's.
    QList<records::MeterResultRow> results;
    // Spooled number states: factory, meter and state only, with no station, run or time.
    QList<records::SpooledNumber> numbers;
};

// Chosen by --results, --numbers or --reservations. With none of these given it is Exchanges.
enum class Listing { Exchanges, Results, Numbers, Reservations };

// Only the list that matches `kind` is filled, and the others stay empty. When HeldLocally finds
// nothing, everything stays empty, whatever the kind.
Spooled ReadSpool(const Location& location, const records::RecordFilter& filter, Listing kind) {
    Spooled found;
    const auto spool = HeldLocally(location);
    if (!spool) return found;
    switch (kind) {
        case Listing::Exchanges:
            found.exchanges = spool->query(filter).rows;
            break;
        case Listing::Results:
            found.results = records::MeterResults(*spool).list(filter);
            break;
        // Numbers are read from the spool path directly, not through the opened store. The opened
        // store still gates this step, because it is null when the spool is empty.
        case Listing::Numbers:
            // Only a number's state is kept there: the filter's factory and meter apply.
            for (const records::SpooledNumber& n :
                 records::SpooledNumbers(records::SpoolPath(location))) {
                if (!filter.factory.isEmpty() && n.factory != filter.factory) continue;
                if (!filter.meter.isEmpty() && n.meter != filter.meter) continue;
                found.numbers << n;
            }
            break;
        case Listing::Reservations:
            break;  // a reservation is made on the server or not at all
    }
    return found;
}

// Takes the object by value, so adding "spooled" leaves the caller's object alone. Each row is
// printed as one compact JSON line.
void PrintJson(QJsonObject o, bool spooled) {
    if (spooled) o.insert(QStringLiteral("spooled"), true);
    std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << '\n';
}

// The heading of the rows held locally, after the server's.
void PrintHeldHeading(records::Language language) {
    // Printed only between the server's table and a non-empty table of locally held rows.
    std::cout << (language == records::Language::Chinese
                      ? "本地暂存，尚未写入服务器：\n"
                      : "Held locally, not yet on the server:\n");
}

// The exchanges as JSON lines or a table; those held locally after the others, marked.
void PrintRows(const QList<records::ExchangeRecord>& rows,
               const QList<records::ExchangeRecord>& spooled, bool json,
               records::Language language) {
    // In JSON, server rows carry no "spooled" key and local rows carry "spooled":true, so a reader
    // can tell them apart line by line.
    if (json) {
        for (const records::ExchangeRecord& row : rows)
            PrintJson(records::RecordToJson(row), false);
        for (const records::ExchangeRecord& row : spooled)
            PrintJson(records::RecordToJson(row), true);
        return;
    }
    // The two tables are aligned separately, so their column widths can differ. If the server has
    // no rows, as when it did not answer, only the heading and the local table appear.
    if (!rows.isEmpty()) std::cout << records::RecordsTable(rows, language).toStdString();
    if (spooled.isEmpty()) return;
    PrintHeldHeading(language);
    std::cout << records::RecordsTable(spooled, language).toStdString();
}

// Converts to local time with whole seconds, the form used in every table and in the JSON "time"
// and "since" fields.
QString LocalTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Both literals are UTF-8, so the Chinese headers come out intact whatever the locale.
QString Header(records::Language language, const char* chinese, const char* english) {
    return QString::fromUtf8(language == records::Language::Chinese ? chinese : english);
}

// The time is given twice: local time for reading, and UTC in ISO form with milliseconds for
// programs. "step" and "reason" are added only for a failed meter.
QJsonObject ResultToJson(const records::MeterResultRow& r) {
    QJsonObject o{{"time", LocalTime(r.time)},
                  {"time_utc", r.time.toUTC().toString(Qt::ISODateWithMs)},
                  {"station", r.station},
                  {"run", r.runId},
                  {"factory", r.factory},
                  {"meter", r.meter},
                  {"result", r.pass ? "pass" : "fail"},
                  {"ms", r.ms},
                  {"rework", r.rework},
                  {"scanned", r.scanned}};
    if (!r.pass) {
        o.insert(QStringLiteral("step"), r.failedStep);
        o.insert(QStringLiteral("reason"), r.reason);
    }
    return o;
}

// The first row holds the headers, and each result adds one row of the same nine columns. The
// duration is shown in seconds with one decimal, so 1234 ms becomes "1.2 s". Rework shows
// "yes"/"是" or stays blank.
QString ResultsTable(const QList<records::MeterResultRow>& rows, records::Language language) {
    QList<QStringList> table{
        {Header(language, "时间", "Time"), Header(language, "工位", "Station"),
         Header(language, "厂商号", "Factory"), Header(language, "表号", "Meter"),
         Header(language, "结果", "Result"), Header(language, "用时", "Time taken"),
         Header(language, "返工", "Rework"), Header(language, "失败步骤", "Failed step"),
         Header(language, "原因", "Reason")}};
    for (const records::MeterResultRow& r : rows)
        table << QStringList{LocalTime(r.time),
                             r.station,
                             r.factory,
                             r.meter,
                             QLatin1String(r.pass ? "PASS" : "FAIL"),
                             QString::number(double(r.ms) / 1000.0, 'f', 1) + QLatin1String(" s"),
                             r.rework ? Header(language, "是", "yes") : QString(),
                             r.failedStep,
                             r.reason};
    return records::AlignedTable(table);
}

// --results: the meters of production runs, newest first; those held locally after, marked.
void PrintResults(const QList<records::MeterResultRow>& rows,
                  const QList<records::MeterResultRow>& spooled, bool json,
                  records::Language language) {
    // The same scheme as PrintRows: server rows first, then local rows marked in JSON or placed
    // under the held heading.
    if (json) {
        for (const records::MeterResultRow& r : rows) PrintJson(ResultToJson(r), false);
        for (const records::MeterResultRow& r : spooled) PrintJson(ResultToJson(r), true);
        return;
    }
    if (!rows.isEmpty()) std::cout << ResultsTable(rows, language).toStdString();
    if (spooled.isEmpty()) return;
    PrintHeldHeading(language);
    std::cout << ResultsTable(spooled, language).toStdString();
}

// --numbers: the meter numbers handed out, the latest change first; the states held locally
// after, marked.
void PrintNumbers(const QList<records::MeterNumber>& numbers,
                  const QList<records::SpooledNumber>& spooled, bool json,
                  records::Language language) {
    // Spooled states carry no station, run or time. Their JSON objects and their table therefore
    // have only factory, meter and state.
    if (json) {
        for (const records::MeterNumber& n : numbers)
            PrintJson({{"factory", n.factory},
                       {"meter", n.meter},
                       {"state", records::NumberStateName(n.state)},
                       {"station", n.station},
                       {"run", n.runId},
                       {"since", LocalTime(n.time)}},
                      false);
        for (const records::SpooledNumber& n : spooled)
            PrintJson({{"factory", n.factory},
                       {"meter", n.meter},
                       {"state", records::NumberStateName(n.state)}},
                      true);
        return;
    }
    // These three headers are shared by the server table and the shorter local table, so both
    // spell them the same way.
    const QString factory = Header(language, "厂商号", "Factory");
    const QString meter = Header(language, "表号", "Meter");
    const QString state = Header(language, "状态", "State");
    if (!numbers.isEmpty()) {
        QList<QStringList> table{{factory, meter, state, Header(language, "工位", "Station"),
                                  Header(language, "时间", "Since"),
                                  Header(language, "运行", "Run")}};
        for (const records::MeterNumber& n : numbers)
            table << QStringList{n.factory, n.meter,           records::NumberStateName(n.state),
                                 n.station, LocalTime(n.time), n.runId};
        std::cout << records::AlignedTable(table).toStdString();
    }
    if (spooled.isEmpty()) return;
    PrintHeldHeading(language);
    QList<QStringList> table{{factory, meter, state}};
    for (const records::SpooledNumber& n : spooled)
        table << QStringList{n.factory, n.meter, records::NumberStateName(n.state)};
    std::cout << records::AlignedTable(table).toStdString();
}

}  // namespace

int RecordsCommand(const Args& args) {
    // The help text lists the exit codes: 0 even when nothing matches, 2 for bad options and 1 for
    // unreadable records.
    Parser parser(
        QStringLiteral("records"), {}, {},
        QStringLiteral(
            "Prints the recorded exchanges, newest first: an aligned table, JSON lines, or CSV\n"
            "(UTF-8 with BOM) for programs; --xlsx writes them as a spreadsheet that keeps every\n"
            "digit. --results, --numbers and --reservations list production runs' meters,\n"
            "numbers and reserved ranges instead. Rows a station keeps locally while a records\n"
            "server is away follow the server's, under \"本地暂存，尚未写入服务器：\" (--json:\n"
            "\"spooled\":true), also while it does not answer.\n"
            "--backup copies an SQLite records file while others keep writing to it.\n"
            "DATE: YYYY-MM-DD or \"YYYY-MM-DD hh:mm[:ss]\", local time; --until\n"
            "includes the day, minute or second it names. The records are the file or database\n"
            "named by --records, else by QUILLMERE_RECORDS, else ~/.local/share/quillmere/\n"
            "records.sqlite3.\n"
            "Exit: 0 rows or none (message on stderr), 2 bad options, 1 records unreadable."));
    // One entry per option. An empty valueName marks a flag that takes no value.
    struct Option {
        QString name;
        QString description;
        QString valueName;
    };
    // This one table registers the options and also drives the duplicate check and the --backup
    // check below. A new option added here is covered by both checks.
    const Option kOptions[] = {
        {QStringLiteral("meter"), QStringLiteral("Only this meter number, up to 8 digits."),
         QStringLiteral("N")},
        {QStringLiteral("factory"), QStringLiteral("Only this factory code, up to 6 digits."),
         QStringLiteral("N")},
        {QStringLiteral("command"),
         QStringLiteral("Only this command: %1.").arg(records::CommandNames().join(u' ')),
         QStringLiteral("C")},
        {QStringLiteral("since"), QStringLiteral("Only exchanges from DATE on."),
         QStringLiteral("DATE")},
        {QStringLiteral("until"), QStringLiteral("Only exchanges up to DATE, DATE included."),
         QStringLiteral("DATE")},
        {QStringLiteral("outcome"),
         QStringLiteral("Only this outcome: ok, timeout, lost, failed or unsolicited."),
         QStringLiteral("O")},
        {QStringLiteral("limit"), QStringLiteral("At most the N newest rows."),
         QStringLiteral("N")},
        {QStringLiteral("records"),
         QStringLiteral("The records: an SQLite file or a postgresql:// database (instead of "
                        "QUILLMERE_RECORDS or the default file)."),
         QStringLiteral("PATH|URL")},
        {QStringLiteral("lang"), QStringLiteral("The headers' language: zh (the default) or en."),
         QStringLiteral("zh|en")},
        {QStringLiteral("json"), QStringLiteral("Print one JSON object per row."), {}},
        {QStringLiteral("csv"), QStringLiteral("Print CSV for programs."), {}},
        {QStringLiteral("xlsx"),
         QStringLiteral("Write the rows to FILE as an .xlsx workbook: numbers with their leading "
                        "zeros and frames as text, times as dates, the header in --lang."),
         QStringLiteral("FILE")},
        {QStringLiteral("results"),
         QStringLiteral("List the meters of production runs instead, newest first: time, "
                        "station, factory, meter, PASS or FAIL, the time taken, rework, the "
                        "failing step and why; --meter, --factory, --since, --until and --limit "
                        "narrow it."),
         {}},
        {QStringLiteral("numbers"),
         QStringLiteral("List the meter numbers handed out to production runs instead, the "
                        "latest change first: factory, number, state (allocated, written or "
                        "released), station, since when, run; --meter, --factory, --since, "
                        "--until and --limit narrow it."),
         {}},
        {QStringLiteral("reservations"),
         QStringLiteral("List the meter numbers reserved by production runs (--first-meter): "
                        "factory, range, the station and run that hold it, since when; "
                        "--factory narrows it."),
         {}},
        {QStringLiteral("backup"),
         QStringLiteral("Copy the SQLite records into the new file FILE as one consistent "
                        "snapshot, check the copy and print the rows copied (PostgreSQL: use "
                        "pg_dump)."),
         QStringLiteral("FILE")},
    };
    // When Parse yields an exit code, the command ends with that code and nothing else runs.
    for (const Option& o : kOptions) parser.Add(o.name, o.description, o.valueName);
    if (const std::optional<int> code = parser.Parse(args)) return *code;
    const QCommandLineParser& qt = parser.qt();
    // This command takes no positional arguments, and only the first stray one is named in the
    // message.
    if (!qt.positionalArguments().isEmpty())
        return Usage(QStringLiteral("unexpected argument '%1'").arg(qt.positionalArguments()[0]));
    // A value option given twice would leave QCommandLineParser's value() holding only the last
    // one. It is refused instead of one being picked silently.
    for (const Option& o : kOptions)
        if (!o.valueName.isEmpty() && qt.values(o.name).size() > 1)
            return Usage(QStringLiteral("--%1 given twice").arg(o.name));
    // These options are built by name alone, only to look up the parsed values. Each name must
    // match an entry in kOptions.
    const QCommandLineOption meterOpt(QStringLiteral("meter"));
    const QCommandLineOption factoryOpt(QStringLiteral("factory"));
    const QCommandLineOption commandOpt(QStringLiteral("command"));
    const QCommandLineOption sinceOpt(QStringLiteral("since"));
    const QCommandLineOption untilOpt(QStringLiteral("until"));
    const QCommandLineOption outcomeOpt(QStringLiteral("outcome"));
    const QCommandLineOption limitOpt(QStringLiteral("limit"));
    const QCommandLineOption recordsOpt(QStringLiteral("records"));
    const QCommandLineOption langOpt(QStringLiteral("lang"));
    const QCommandLineOption jsonOpt(QStringLiteral("json"));
    const QCommandLineOption csvOpt(QStringLiteral("csv"));
    const QCommandLineOption xlsxOpt(QStringLiteral("xlsx"));
    const QCommandLineOption backupOpt(QStringLiteral("backup"));
    const QCommandLineOption reservationsOpt(QStringLiteral("reservations"));
    const QCommandLineOption resultsOpt(QStringLiteral("results"));
    const QCommandLineOption numbersOpt(QStringLiteral("numbers"));

    // --backup allows only --records beside it. The first other option found, in table order, is
    // named in the error.
    if (qt.isSet(backupOpt)) {
        for (const Option& o : kOptions)
            if (o.name != QLatin1String("backup") && o.name != QLatin1String("records") &&
                qt.isSet(o.name))
                return Usage(QStringLiteral("--backup copies every row: --%1 does not go with it")
                                 .arg(o.name));
        return Backup(qt.value(recordsOpt), qt.value(backupOpt));
    }

    // Each filter value is checked as it is read, and the first bad one ends the command with a
    // usage error.
    records::RecordFilter filter;
    if (qt.isSet(meterOpt)) {
        // The meter is padded to 8 digits, so "--meter 42" filters on "00000042".
        const auto meter = Padded(qt.value(meterOpt), 8);
        if (!meter)
            return Usage(QStringLiteral("--meter: '%1' is not a meter number of up to 8 digits")
                             .arg(qt.value(meterOpt)));
        filter.meter = *meter;
    }
    if (qt.isSet(factoryOpt)) {
        const auto factory = Padded(qt.value(factoryOpt), 6);
        if (!factory)
            return Usage(QStringLiteral("--factory: '%1' is not a factory code of up to 6 digits")
                             .arg(qt.value(factoryOpt)));
        filter.factory = *factory;
    }
    // The name must be one of CommandNames exactly, including its case.
    if (qt.isSet(commandOpt)) {
        filter.command = qt.value(commandOpt);
        if (!records::CommandNames().contains(filter.command))
            return Usage(QStringLiteral("--command: '%1' is not one of %2")
                             .arg(filter.command, records::CommandNames().join(QLatin1Char(' '))));
    }
    if (qt.isSet(outcomeOpt)) {
        // An unknown name leaves the outcome empty, which is refused below.
        filter.outcome = records::OutcomeFromName(qt.value(outcomeOpt));
        if (!filter.outcome)
            return Usage(QStringLiteral("--outcome: '%1' is not one of ok timeout lost failed "
                                        "unsolicited")
                             .arg(qt.value(outcomeOpt)));
    }
    // --since takes the start of its period and --until takes the end. So "--since 2024-03-05
    // --until 2024-03-05" selects the whole day, from midnight to the next midnight.
    for (const auto& [option, bound] :
         {std::pair{&sinceOpt, &filter.since}, std::pair{&untilOpt, &filter.until}}) {
        if (!qt.isSet(*option)) continue;
        const auto period = ParsePeriod(qt.value(*option));
        if (!period)
            return Usage(QStringLiteral("--%1: '%2' is not a date YYYY-MM-DD or YYYY-MM-DD "
                                        "hh:mm[:ss]")
                             .arg(option->names()[0], qt.value(*option)));
        // --until names a day, minute or second that is included as a whole.
        *bound = option == &sinceOpt ? period->start : period->end;
    }
    // Both bounds are compared after that widening. Example: --since "2024-03-05 10:00" with
    // --until "2024-03-05 09:59" gives until = 10:00 = since, which is refused. The same minute
    // given for both is accepted.
    if (filter.since.isValid() && filter.until.isValid() && filter.since >= filter.until)
        return Usage(QStringLiteral("--since is not before --until"));
    if (qt.isSet(limitOpt)) {
        // At most 9 digits keeps toInt within int range. Zero is refused, and leading zeros are
        // allowed, so "007" becomes 7.
        static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}$"));
        const QString limit = qt.value(limitOpt);
        if (!number.match(limit).hasMatch() || limit.toInt() == 0)
            return Usage(
                QStringLiteral("--limit: '%1' is not a number from 1 to 999999999").arg(limit));
        filter.limit = limit.toInt();
    }
    // Headers are in Chinese unless --lang en is given, and any text other than zh or en is
    // refused.
    records::Language language = records::Language::Chinese;
    if (qt.isSet(langOpt)) {
        const QString lang = qt.value(langOpt);
        if (lang == QLatin1String("en"))
            language = records::Language::English;
        else if (lang != QLatin1String("zh"))
            return Usage(QStringLiteral("--lang: '%1' is not zh or en").arg(lang));
    }
    const bool json = qt.isSet(jsonOpt);
    const bool csv = qt.isSet(csvOpt);
    const bool xlsx = qt.isSet(xlsxOpt);
    // At most one output form may be chosen, and with none the output is an aligned table.
    if (int(json) + int(csv) + int(xlsx) > 1)
        return Usage(QStringLiteral("--json, --csv and --xlsx exclude each other"));

    // What is listed: the exchanges, or another table of the records.
    Listing kind = Listing::Exchanges;
    QString listingName;
    // The first listing option that is set chooses the kind. A second one fails, naming both in
    // table order, for example "--results and --numbers exclude each other".
    for (const auto& [option, listing] :
         {std::pair{&resultsOpt, Listing::Results}, std::pair{&numbersOpt, Listing::Numbers},
          std::pair{&reservationsOpt, Listing::Reservations}}) {
        if (!qt.isSet(*option)) continue;
        if (kind != Listing::Exchanges)
            return Usage(QStringLiteral("--%1 and --%2 exclude each other")
                             .arg(listingName, option->names()[0]));
        kind = listing;
        listingName = option->names()[0];
    }
    // These listings have no command or outcome, and CSV and xlsx are written only for exchanges,
    // so those options are refused with them.
    if (kind == Listing::Results || kind == Listing::Numbers) {
        for (const QCommandLineOption* other : {&commandOpt, &outcomeOpt, &csvOpt, &xlsxOpt})
            if (qt.isSet(*other))
                return Usage(QStringLiteral("--%1 does not go with --%2")
                                 .arg(other->names()[0], listingName));
    }

    // The location is resolved with the same rules and the same errors as in Backup.
    const QString fromOption = qt.value(recordsOpt);
    const Location location = records::ResolveLocation(
        fromOption, false, qEnvironmentVariable(records::kRecordsVariable));
    if (location.kind == Location::Kind::Invalid)
        return fromOption.isEmpty() ? Fail(location.error) : Usage(location.error);
    if (location.kind == Location::Kind::Off)
        return Fail(QStringLiteral("the records are off (%1=off); name them with --records "
                                   "PATH|URL")
                        .arg(QLatin1String(records::kRecordsVariable)));

    QString error;
    records::StoreOptions options;
    options.create = false;   // reading never makes a new file
    options.readOnly = true;  // nor writes to one: a read-only folder or medium will do
    // Opened read-only and without create, so a listing never creates or changes a records file.
    const auto store = records::RecordStore::open(location, &error, options);
    // Fail prints the error first and its exit code is kept even when local rows follow. No spool
    // is read for xlsx, CSV or reservations, because those hold server data only.
    if (!store) {
        // The server does not answer: what a station keeps locally can still be shown.
        const int code = Fail(error);
        if (xlsx || csv || kind == Listing::Reservations) return code;
        const Spooled spooled = ReadSpool(location, filter, kind);
        if (kind == Listing::Results) PrintResults({}, spooled.results, json, language);
        if (kind == Listing::Numbers) PrintNumbers({}, spooled.numbers, json, language);
        if (kind == Listing::Exchanges) PrintRows({}, spooled.exchanges, json, language);
        return code;
    }
    // Not finding anything is not an error: the notice goes to stderr and the exit code stays
    // kExitOk, as the help text says.
    const auto noneMatch = [&](const char* what = "records") {
        std::cerr << kProgram << ": records: no " << what << " match in "
                  << location.display().toStdString() << '\n';
    };
    // No spooled rows are read for the workbook. Zero rows written still gives kExitOk, with both
    // the notice and the count line.
    if (xlsx) {
        // Streamed from the records into the workbook: any number of rows.
        const QString path = qt.value(xlsxOpt);
        qint64 written = 0;
        if (const QString e = records::WriteXlsx(path, *store, filter, language, &written);
            !e.isEmpty())
            return Fail(e);
        if (written == 0) noneMatch();
        std::cout << written << " rows written to " << path.toStdString() << '\n';
        return kExitOk;
    }
    // Reservations take only the factory from the filter, and the other filters are ignored there.
    if (kind == Listing::Reservations) return Reservations(*store, filter.factory, json);
    // Rows kept locally by a station while the server was away: JSON and the tables show them
    // after the server's, marked; CSV (for programs) holds the server's only.
    if (kind == Listing::Results) {
        // A read error from the server ends the command before the spool is read.
        const QList<records::MeterResultRow> rows =
            records::MeterResults(*store).list(filter, &error);
        if (!error.isEmpty()) return Fail(error);
        const Spooled spooled = ReadSpool(location, filter, kind);
        if (rows.isEmpty() && spooled.results.isEmpty()) noneMatch("meter results");
        PrintResults(rows, spooled.results, json, language);
        return kExitOk;
    }
    if (kind == Listing::Numbers) {
        const QList<records::MeterNumber> numbers =
            records::MeterNumbers(*store).list(filter, &error);
        if (!error.isEmpty()) return Fail(error);
        const Spooled spooled = ReadSpool(location, filter, kind);
        if (numbers.isEmpty() && spooled.numbers.isEmpty()) noneMatch("meter numbers");
        PrintNumbers(numbers, spooled.numbers, json, language);
        return kExitOk;
    }
    // The spool is read even for CSV. Its rows then count only toward the "no match" check and are
    // not printed.
    const records::QueryResult result = store->query(filter);
    if (!result.error.isEmpty()) return Fail(result.error);
    const QList<records::ExchangeRecord> spooled = ReadSpool(location, filter, kind).exchanges;
    if (result.rows.isEmpty() && spooled.isEmpty()) {
        noneMatch();
        return kExitOk;
    }

    if (csv) {
        const QByteArray bytes = records::RecordsCsv(result.rows, language);
        // The CSV bytes are written out as they are, with their BOM, so no conversion through
        // QString takes place.
        std::cout.write(bytes.constData(), bytes.size());
        return kExitOk;
    }
    PrintRows(result.rows, spooled, json, language);
    return kExitOk;
}

}  // namespace qm::cli
