// quillmere-cli records [filters] [--json | --csv | --xlsx FILE] [--lang zh|en]
// [--records PATH|URL]: the recorded exchanges, newest first; records --backup FILE: a copy of
// an SQLite records file.
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "records/Backup.h"
#include "records/DurableRecords.h"
#include "records/MeterNumbers.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"
#include "records/Xlsx.h"

namespace qm::cli {

namespace {

using records::Location;

int Fail(const QString& message) {
    std::cerr << kProgram << ": records: " << message.toStdString() << '\n';
    return kExitPort;
}

int Usage(const QString& message) {
    return UsageError("records: " + message.toStdString());
}

// Digits only, at most `digits` of them, zero-padded to that length.
std::optional<QString> Padded(const QString& text, int digits) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    if (text.size() > digits || !number.match(text).hasMatch()) return std::nullopt;
    return text.rightJustified(digits, QLatin1Char('0'));
}

// A local date or date and time, and the end of the period it names: the day, the minute or
// the second. Both are nullopt when the text is not a valid date.
struct Period {
    QDateTime start;
    QDateTime end;
};

std::optional<Period> ParsePeriod(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?: (\\d{2}):(\\d{2})(?::(\\d{2}))?)?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    if (m.captured(4).isEmpty())
        return Period{QDateTime(date, QTime(0, 0)), QDateTime(date.addDays(1), QTime(0, 0))};
    const bool seconds = !m.captured(6).isEmpty();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     seconds ? m.captured(6).toInt() : 0);
    if (!time.isValid()) return std::nullopt;
    const QDateTime start(date, time);
    return Period{start, start.addSecs(seconds ? 1 : 60)};
}

// --backup: the records named by --records (or QUILLMERE_RECORDS, or the default file) copied
// to `target`.
int Backup(const QString& fromOption, const QString& target) {
    const Location location = records::ResolveLocation(
        fromOption, false, qEnvironmentVariable(records::kRecordsVariable));
    if (location.kind == Location::Kind::Invalid)
        return fromOption.isEmpty() ? Fail(location.error) : Usage(location.error);
    if (location.kind == Location::Kind::Off)
        return Fail(QStringLiteral("the records are off (%1=off); name them with --records PATH")
                        .arg(QLatin1String(records::kRecordsVariable)));
    const records::BackupResult result = records::BackupRecords(location, target);
    if (!result.error.isEmpty()) return Fail(result.error);
    std::cout << "backed up " << location.display().toStdString() << " to " << target.toStdString()
              << ": " << result.exchanges << " exchanges, " << result.meterNumbers
              << " meter numbers; integrity check ok\n";
    return kExitOk;
}

// --reservations: the ranges runs hold, one a line (or JSON objects).
int Reservations(records::RecordStore& store, const QString& factory, bool json) {
    const QList<records::Reservation> held = records::MeterNumbers(store).reservations(factory);
    if (held.isEmpty())
        std::cerr << kProgram << ": records: no meter numbers are reserved in "
                  << store.location().display().toStdString() << '\n';
    for (const records::Reservation& r : held) {
        const QString since = r.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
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

// The rows a station keeps locally while the records server at `location` does not answer,
// that `filter` matches; told on stderr with what else the spool holds.
QList<records::ExchangeRecord> Spooled(const Location& location,
                                       const records::RecordFilter& filter) {
    const QString path = records::SpoolPath(location);
    const records::SpoolCount count = records::CountSpool(path);
    if (count.total() == 0) return {};
    std::cerr << kProgram << ": records: " << count.exchanges << " exchanges, " << count.results
              << " meter results and " << count.numbers << " number states are held locally in "
              << path.toStdString()
              << ", not yet on the server; the next run that reaches it sends them\n";
    records::StoreOptions options;
    options.create = false;
    options.readOnly = true;
    QString error;
    const auto spool = records::RecordStore::open(records::LocationFromText(path), &error, options);
    if (!spool) return {};
    return spool->query(filter).rows;
}

// The rows as JSON lines or a table; those held locally after the others, marked.
void PrintRows(const QList<records::ExchangeRecord>& rows,
               const QList<records::ExchangeRecord>& spooled, bool json,
               records::Language language) {
    if (json) {
        const auto print = [](const records::ExchangeRecord& row, bool local) {
            QJsonObject o = records::RecordToJson(row);
            if (local) o.insert(QStringLiteral("spooled"), true);
            std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << '\n';
        };
        for (const records::ExchangeRecord& row : rows) print(row, false);
        for (const records::ExchangeRecord& row : spooled) print(row, true);
        return;
    }
    if (!rows.isEmpty()) std::cout << records::RecordsTable(rows, language).toStdString();
    if (spooled.isEmpty()) return;
    std::cout << (language == records::Language::Chinese ? "本地暂存，尚未写入服务器：\n"
                                                         : "Held locally, not yet on the server:\n")
              << records::RecordsTable(spooled, language).toStdString();
}

}  // namespace

int RecordsCommand(const Args& args) {
    Parser parser(
        QStringLiteral("records"), {}, {},
        QStringLiteral(
            "Prints the recorded exchanges, newest first: an aligned table, JSON lines, or CSV\n"
            "(UTF-8 with BOM) for programs; --xlsx writes them as a spreadsheet that keeps every\n"
            "digit. --backup copies an SQLite records file while others keep writing to it. DATE: "
            "YYYY-MM-DD or \"YYYY-MM-DD hh:mm[:ss]\", local time; --until\n"
            "includes the day, minute or second it names. The records are the file or database\n"
            "named by --records, else by QUILLMERE_RECORDS, else ~/.local/share/quillmere/\n"
            "records.sqlite3.\n"
            "Exit: 0 rows or none (message on stderr), 2 bad options, 1 records unreadable."));
    struct Option {
        QString name;
        QString description;
        QString valueName;
    };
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
    for (const Option& o : kOptions) parser.Add(o.name, o.description, o.valueName);
    if (const std::optional<int> code = parser.Parse(args)) return *code;
    const QCommandLineParser& qt = parser.qt();
    if (!qt.positionalArguments().isEmpty())
        return Usage(QStringLiteral("unexpected argument '%1'").arg(qt.positionalArguments()[0]));
    for (const Option& o : kOptions)
        if (!o.valueName.isEmpty() && qt.values(o.name).size() > 1)
            return Usage(QStringLiteral("--%1 given twice").arg(o.name));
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

    if (qt.isSet(backupOpt)) {
        for (const Option& o : kOptions)
            if (o.name != QLatin1String("backup") && o.name != QLatin1String("records") &&
                qt.isSet(o.name))
                return Usage(QStringLiteral("--backup copies every row: --%1 does not go with it")
                                 .arg(o.name));
        return Backup(qt.value(recordsOpt), qt.value(backupOpt));
    }

    records::RecordFilter filter;
    if (qt.isSet(meterOpt)) {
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
    if (qt.isSet(commandOpt)) {
        filter.command = qt.value(commandOpt);
        if (!records::CommandNames().contains(filter.command))
            return Usage(QStringLiteral("--command: '%1' is not one of %2")
                             .arg(filter.command, records::CommandNames().join(QLatin1Char(' '))));
    }
    if (qt.isSet(outcomeOpt)) {
        filter.outcome = records::OutcomeFromName(qt.value(outcomeOpt));
        if (!filter.outcome)
            return Usage(QStringLiteral("--outcome: '%1' is not one of ok timeout lost failed "
                                        "unsolicited")
                             .arg(qt.value(outcomeOpt)));
    }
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
    if (filter.since.isValid() && filter.until.isValid() && filter.since >= filter.until)
        return Usage(QStringLiteral("--since is not before --until"));
    if (qt.isSet(limitOpt)) {
        static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}$"));
        const QString limit = qt.value(limitOpt);
        if (!number.match(limit).hasMatch() || limit.toInt() == 0)
            return Usage(
                QStringLiteral("--limit: '%1' is not a number from 1 to 999999999").arg(limit));
        filter.limit = limit.toInt();
    }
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
    if (int(json) + int(csv) + int(xlsx) > 1)
        return Usage(QStringLiteral("--json, --csv and --xlsx exclude each other"));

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
    const auto store = records::RecordStore::open(location, &error, options);
    if (!store) {
        // The server does not answer: what a station keeps locally can still be shown.
        const int code = Fail(error);
        if (xlsx || csv || qt.isSet(reservationsOpt)) return code;
        PrintRows({}, Spooled(location, filter), json, language);
        return code;
    }
    const auto noneMatch = [&] {
        std::cerr << kProgram << ": records: no records match in "
                  << location.display().toStdString() << '\n';
    };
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
    if (qt.isSet(reservationsOpt)) return Reservations(*store, filter.factory, json);
    const records::QueryResult result = store->query(filter);
    if (!result.error.isEmpty()) return Fail(result.error);
    // Rows kept locally by a station while the server was away: JSON and the table show them
    // after the server's, marked; CSV (for programs) holds the server's only.
    const QList<records::ExchangeRecord> spooled = Spooled(location, filter);
    if (result.rows.isEmpty() && spooled.isEmpty()) {
        noneMatch();
        return kExitOk;
    }

    if (csv) {
        const QByteArray bytes = records::RecordsCsv(result.rows, language);
        std::cout.write(bytes.constData(), bytes.size());
        return kExitOk;
    }
    PrintRows(result.rows, spooled, json, language);
    return kExitOk;
}

}  // namespace qm::cli
