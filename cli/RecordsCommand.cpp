// quillmere-cli records [filters] [--json | --csv] [--lang zh|en] [--records PATH|URL]: the
// recorded exchanges, newest first.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <iostream>

#include "cli/Cli.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"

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

}  // namespace

int RecordsCommand(const Args& args) {
    static int argc = 1;
    static char name[] = "quillmere-cli";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);  // Qt SQL loads its drivers through the application

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption meterOpt(QStringLiteral("meter"), {}, QStringLiteral("N"));
    const QCommandLineOption factoryOpt(QStringLiteral("factory"), {}, QStringLiteral("N"));
    const QCommandLineOption commandOpt(QStringLiteral("command"), {}, QStringLiteral("C"));
    const QCommandLineOption sinceOpt(QStringLiteral("since"), {}, QStringLiteral("DATE"));
    const QCommandLineOption untilOpt(QStringLiteral("until"), {}, QStringLiteral("DATE"));
    const QCommandLineOption outcomeOpt(QStringLiteral("outcome"), {}, QStringLiteral("O"));
    const QCommandLineOption limitOpt(QStringLiteral("limit"), {}, QStringLiteral("N"));
    const QCommandLineOption recordsOpt(QStringLiteral("records"), {}, QStringLiteral("PATH"));
    const QCommandLineOption langOpt(QStringLiteral("lang"), {}, QStringLiteral("L"));
    const QCommandLineOption jsonOpt(QStringLiteral("json"));
    const QCommandLineOption csvOpt(QStringLiteral("csv"));
    parser.addOptions({meterOpt, factoryOpt, commandOpt, sinceOpt, untilOpt, outcomeOpt, limitOpt,
                       recordsOpt, langOpt, jsonOpt, csvOpt});
    const QStringList arguments = QStringList{QString::fromLatin1(name)} + args;
    if (!parser.parse(arguments)) return Usage(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return Usage(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
    for (const QCommandLineOption* single :
         {&meterOpt, &factoryOpt, &commandOpt, &sinceOpt, &untilOpt, &outcomeOpt, &limitOpt,
          &recordsOpt, &langOpt})
        if (parser.values(*single).size() > 1)
            return Usage(QStringLiteral("--%1 given twice").arg(single->names()[0]));

    records::RecordFilter filter;
    if (parser.isSet(meterOpt)) {
        const auto meter = Padded(parser.value(meterOpt), 8);
        if (!meter)
            return Usage(QStringLiteral("--meter: '%1' is not a meter number of up to 8 digits")
                             .arg(parser.value(meterOpt)));
        filter.meter = *meter;
    }
    if (parser.isSet(factoryOpt)) {
        const auto factory = Padded(parser.value(factoryOpt), 6);
        if (!factory)
            return Usage(QStringLiteral("--factory: '%1' is not a factory code of up to 6 digits")
                             .arg(parser.value(factoryOpt)));
        filter.factory = *factory;
    }
    if (parser.isSet(commandOpt)) {
        filter.command = parser.value(commandOpt);
        if (!records::CommandNames().contains(filter.command))
            return Usage(QStringLiteral("--command: '%1' is not one of %2")
                             .arg(filter.command, records::CommandNames().join(QLatin1Char(' '))));
    }
    if (parser.isSet(outcomeOpt)) {
        filter.outcome = records::OutcomeFromName(parser.value(outcomeOpt));
        if (!filter.outcome)
            return Usage(QStringLiteral("--outcome: '%1' is not one of ok timeout lost failed "
                                        "unsolicited")
                             .arg(parser.value(outcomeOpt)));
    }
    for (const auto& [option, bound] :
         {std::pair{&sinceOpt, &filter.since}, std::pair{&untilOpt, &filter.until}}) {
        if (!parser.isSet(*option)) continue;
        const auto period = ParsePeriod(parser.value(*option));
        if (!period)
            return Usage(QStringLiteral("--%1: '%2' is not a date YYYY-MM-DD or YYYY-MM-DD "
                                        "hh:mm[:ss]")
                             .arg(option->names()[0], parser.value(*option)));
        // --until names a day, minute or second that is included as a whole.
        *bound = option == &sinceOpt ? period->start : period->end;
    }
    if (filter.since.isValid() && filter.until.isValid() && filter.since >= filter.until)
        return Usage(QStringLiteral("--since is not before --until"));
    if (parser.isSet(limitOpt)) {
        static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}$"));
        const QString limit = parser.value(limitOpt);
        if (!number.match(limit).hasMatch() || limit.toInt() == 0)
            return Usage(
                QStringLiteral("--limit: '%1' is not a number from 1 to 999999999").arg(limit));
        filter.limit = limit.toInt();
    }
    records::Language language = records::Language::Chinese;
    if (parser.isSet(langOpt)) {
        const QString lang = parser.value(langOpt);
        if (lang == QLatin1String("en"))
            language = records::Language::English;
        else if (lang != QLatin1String("zh"))
            return Usage(QStringLiteral("--lang: '%1' is not zh or en").arg(lang));
    }
    const bool json = parser.isSet(jsonOpt);
    const bool csv = parser.isSet(csvOpt);
    if (json && csv) return Usage(QStringLiteral("--json and --csv exclude each other"));

    const QString fromOption = parser.value(recordsOpt);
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
    const records::QueryResult result = store->query(filter);
    if (!result.error.isEmpty()) return Fail(result.error);
    if (result.rows.isEmpty()) {
        std::cerr << kProgram << ": records: no records match in "
                  << location.display().toStdString() << '\n';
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
