// quillmere-cli records [filters] [--json | --csv | --xlsx FILE] [--lang zh|en]
// [--records PATH|URL]: the recorded exchanges, newest first; records --backup FILE: a copy of
// an SQLite records file.
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QRegularExpression>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "records/Backup.h"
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
    if (!store) return Fail(error);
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
    const records::QueryResult result = store->query(filter);
    if (!result.error.isEmpty()) return Fail(result.error);
    if (result.rows.isEmpty()) {
        noneMatch();
        return kExitOk;
    }

    if (csv) {
        const QByteArray bytes = records::RecordsCsv(result.rows, language);
        std::cout.write(bytes.constData(), bytes.size());
    } else if (json) {
        for (const records::ExchangeRecord& row : result.rows)
            std::cout << QJsonDocument(records::RecordToJson(row))
                             .toJson(QJsonDocument::Compact)
                             .toStdString()
                      << '\n';
    } else {
        std::cout << records::RecordsTable(result.rows, language).toStdString();
    }
    return kExitOk;
}

}  // namespace qm::cli
