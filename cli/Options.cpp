/*
 * Builds the subcommands' command lines on QCommandLineParser. Parser wraps one parser with help
 * and version options, and the free functions add and read the shared field options. Each reader
 * returns a message naming the refused option, or an empty string, for callers to pass to
 * UsageError. A field that is refused leaves the fields read before it already written into the
 * inputs.
 */
#include "cli/Options.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <iostream>

#include "os/Clock.h"
#include "protocol/Text.h"
#include "qm_version.h"
#include "serial/LineSettings.h"

namespace qm::cli {

namespace {

// Puts single quotes around a value in messages, so abc becomes 'abc'.
std::string Quoted(const QString& s) {
    return "'" + Utf8(s) + "'";
}

// "YYYY-MM-DD hh:mm:ss": ASCII digits only, each field as wide as shown, a real date and time.
// Date and time are read apart, so that no time zone's rules move them.
std::optional<LocalTime> ParseTime(const QString& s) {
    // Static, so the pattern is compiled once; the pattern checks only the shape, and QDate and
    // QTime then refuse impossible values such as a 30th of February or hour 25.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    if (!shape.match(s).hasMatch()) return std::nullopt;
    // left(10) is the date part, and mid(11) skips the blank at index 10 to take the time.
    const QDate date = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(s.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return LocalTimeOf(date, time);
}

// A digits-only field of at most `maxLen` characters (exactly, when `exact`).
std::string ReadDigitField(const QCommandLineParser& parser, const QString& name, qsizetype maxLen,
                           bool exact, std::string& target) {
    // An unset option leaves target as it was and is no error.
    if (!parser.isSet(name)) return {};
    const QString v = parser.value(name);
    // Not exact: 0 up to maxLen characters, and an empty text skips the digit check, so it clears
    // the field. Exact: the length must match, so the empty text fails. With maxLen 6, "1234567"
    // fails the length and "12a" fails the digit check.
    const bool lengthOk = exact ? v.size() == maxLen : v.size() <= maxLen;
    if ((!v.isEmpty() && !AllDigits(Utf8(v))) || !lengthOk) {
        const std::string want = exact ? "exactly " + std::to_string(maxLen) + " digits"
                                       : "0 to " + std::to_string(maxLen) + " digits";
        return "--" + Utf8(name) + ": " + Quoted(v) + " is not " + want;
    }
    target = Utf8(v);
    return {};
}

}  // namespace

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// stdout is flushed first, so text already written there appears before this message when both
// streams go to one terminal.
void Tell(const QString& text) {
    std::cout.flush();
    std::cerr << kProgram << ": " << Utf8(text) << '\n';
    std::cerr.flush();
}

Parser::Parser(const QString& subcommand, const QString& arguments, const QString& argumentsHelp,
               const QString& description) {
    parser_.setApplicationDescription(description);
    // The usage line names the subcommand through its arguments' entry, also when it takes
    // none (that entry's empty section is left out of the help).
    parser_.addPositionalArgument(arguments, argumentsHelp, subcommand + u' ' + arguments);
    // Remembered so that Parse can cut the Arguments section from the help of a subcommand that
    // takes none.
    takesArguments_ = !arguments.isEmpty();
    parser_.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Show this help and end.")));
    Add(QStringLiteral("version"), QStringLiteral("Show the program's version and end."));
}

void Parser::Add(const QString& name, const QString& description, const QString& valueName) {
    AddOption(parser_, name, description, valueName);
}

std::optional<int> Parser::Parse(const Args& args) {
    const QString program = QString::fromUtf8(kProgram.data(), qsizetype(kProgram.size()));
    // QCommandLineParser takes the first entry as the program's name, so kProgram is put in front;
    // a parse failure becomes a usage error.
    if (!parser_.parse(QStringList{program} + args)) return UsageError(ParseError(parser_));
    if (parser_.isSet(QStringLiteral("help"))) {
        QString help = parser_.helpText();
        // truncate keeps the newline before the last "\nArguments:", so the help then ends after
        // the options.
        const qsizetype arguments = help.lastIndexOf(QLatin1String("\nArguments:"));
        if (!takesArguments_ && arguments >= 0) help.truncate(arguments + 1);
        std::cout << Utf8(help);
        return kExitOk;
    }
    // Help is checked first, so with both --help and --version only the help is printed.
    if (parser_.isSet(QStringLiteral("version"))) {
        std::cout << VersionText() << '\n';
        return kExitOk;
    }
    return std::nullopt;
}

void AddOption(QCommandLineParser& parser, const QString& name, const QString& description,
               const QString& valueName) {
    parser.addOption(QCommandLineOption(name, description, valueName));
}

// An unknown option is named with its dashes restored: x becomes '-x' and foo becomes '--foo'. Any
// other failure uses Qt's own error text.
std::string ParseError(const QCommandLineParser& parser) {
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty()) return Utf8(parser.errorText());
    const QString& name = unknown.first();
    return "unknown option " + Quoted((name.size() > 1 ? "--" : "-") + name);
}

std::string VersionText() {
    return std::string(kProgram) + " " + QM_VERSION;
}

void AddFieldOptions(QCommandLineParser& parser) {
    AddOption(parser, QStringLiteral("factory"), QStringLiteral("Factory code, 0 to 6 digits."),
              QStringLiteral("T"));
    AddOption(parser, QStringLiteral("meter"), QStringLiteral("Meter number, 0 to 8 digits."),
              QStringLiteral("T"));
    AddOption(parser, QStringLiteral("count"), QStringLiteral("Purchase count, 0 to 3 digits."),
              QStringLiteral("T"));
    AddOption(parser, QStringLiteral("amount"), QStringLiteral("Purchase amount, 0 to 9 digits."),
              QStringLiteral("T"));
    AddOption(parser, QStringLiteral("reading"),
              QStringLiteral("Base reading, exactly 9 digits (hundredths of a tonne)."),
              QStringLiteral("D"));
    AddOption(parser, QStringLiteral("valve"), QStringLiteral("The valve item: open or close."),
              QStringLiteral("open|close"));
    AddOption(parser, QStringLiteral("time"),
              QStringLiteral("The clock command's time instead of the computer's."),
              QStringLiteral("YYYY-MM-DD hh:mm:ss"));
}

std::string ReadFieldOptions(const QCommandLineParser& parser, CommandInputs& inputs,
                             std::optional<LocalTime>& time) {
    struct Field {
        const char* name;
        Input input;
        qsizetype maxLen;
    };
    static constexpr Field kFields[] = {
        {"factory", Input::Factory, 6},
        {"meter", Input::Meter, 8},
        {"count", Input::PurchaseCount, 3},
        {"amount", Input::PurchaseAmount, 9},
    };
    // Fields are read in table order, and the first refusal ends the reading.
    for (const Field& f : kFields) {
        // None of these is exact, so an empty value sets the field to "".
        std::string error =
            ReadDigitField(parser, QLatin1String(f.name), f.maxLen, false, inputs[f.input]);
        if (!error.empty()) return error;
    }
    std::string reading;
    if (std::string error =
            ReadDigitField(parser, QStringLiteral("reading"), kBaseDigits, true, reading);
        !error.empty())
        return error;
    // Each digit goes into its own input: with "000012345", BaseDigit(0) gets "0" and the last
    // gets "5".
    if (!reading.empty())
        for (int i = 0; i < kBaseDigits; ++i) inputs[BaseDigit(i)] = reading.substr(i, 1);

    if (parser.isSet(QStringLiteral("valve"))) {
        const QString v = parser.value(QStringLiteral("valve"));
        // Only the exact lower-case words are accepted, so "Open" is refused.
        if (v == u"open") {
            inputs.valve = ValveChoice::Open;
        } else if (v == u"close") {
            inputs.valve = ValveChoice::Close;
        } else {
            return "--valve: " + Quoted(v) + " is not open or close";
        }
    }
    if (parser.isSet(QStringLiteral("time"))) {
        const QString v = parser.value(QStringLiteral("time"));
        // Assigned even when parsing fails, so time is empty after a refused --time.
        time = ParseTime(v);
        if (!time)
            return "--time: " + Quoted(v) + " is not a date and time \"YYYY-MM-DD hh:mm:ss\"";
    }
    return {};
}

// The names --count and --amount are also added by AddFieldOptions, so decode uses these in their
// place; here the text is not checked.
void AddPurchaseTextOptions(QCommandLineParser& parser) {
    AddOption(parser, QStringLiteral("count"),
              QStringLiteral("What the purchase count field holds (any text)."),
              QStringLiteral("T"));
    AddOption(parser, QStringLiteral("amount"),
              QStringLiteral("What the purchase amount field holds (any text)."),
              QStringLiteral("T"));
}

void ReadPurchaseTextOptions(const QCommandLineParser& parser, CommandInputs& inputs) {
    if (parser.isSet(QStringLiteral("count")))
        inputs[Input::PurchaseCount] = Utf8(parser.value(QStringLiteral("count")));
    if (parser.isSet(QStringLiteral("amount")))
        inputs[Input::PurchaseAmount] = Utf8(parser.value(QStringLiteral("amount")));
}

// The value is changed only when the number lies within min to max inclusive: with min 1 and max
// 10, both 0 and 11 are refused and 10 is accepted.
std::string ReadNumber(const QCommandLineParser& parser, const QString& name, quint64 min,
                       quint64 max, quint64& value) {
    const QString text = parser.value(name);
    const std::optional<quint64> v = DecimalFromText(text);
    const std::string option = "--" + Utf8(name) + ": " + Quoted(text);
    if (!v) return option + " is not a number (decimal digits 0-9 only)";
    if (*v < min || *v > max)
        return option + " is out of range " + std::to_string(min) + " to " + std::to_string(max);
    value = *v;
    return {};
}

}  // namespace qm::cli
