/*
 * Turns a comma-separated step list into Step values and writes steps back into that list form.
 * ReadSteps looks up each word's name as a CLI command name and checks any value the step takes.
 * It then builds the step's frame through StepInputError, so that a mistake is caught before any
 * meter is reached. Each accepted step is appended to the caller's vector, and a list with no
 * write-address step is refused.
 */
#include "station/Steps.h"

#include <QStringList>

#include "protocol/Commands.h"
#include "protocol/Text.h"

namespace qm::station {

namespace {

std::string Utf8(const QString& text) {
    return text.toStdString();
}

bool AllDigits(const QString& s) {
    return qm::AllDigits(Utf8(s));
}

QString Latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

}  // namespace

Step StepOf(Command command, const QString& name) {
    Step step;
    step.command = command;
    // An empty name falls back to the command's CLI name from its info.
    step.name = name.isEmpty() ? Latin1(Info(command).cliName) : name;
    return step;
}

QString Step::text() const {
    switch (command) {
        case Command::BaseReading:
            // An unset reading writes all zeros; 12345 gives "base-reading=000012345" with nine
            // digits.
            return name + u'=' +
                   QStringLiteral("%1").arg(baseReading.value_or(0), kBaseDigits, 10,
                                            QLatin1Char('0'));
        case Command::Valve:
            return name + (inputs.valve == ValveChoice::Open ? QStringLiteral("=open")
                                                             : QStringLiteral("=close"));
        case Command::Recharge:
            return name + u'=' + QString::fromStdString(inputs[Input::PurchaseCount]) + u':' +
                   QString::fromStdString(inputs[Input::PurchaseAmount]);
        default:
            return name;
    }
}

std::string StepInputError(Command command, CommandInputs inputs) {
    // The frame is built with a default LocalTime, and only its error text is kept; an empty
    // string means the inputs prepare and build.
    return PrepareAndBuild(command, inputs, [] { return LocalTime{}; })->error;
}

QString ReadSteps(const QString& list, std::vector<Step>& steps) {
    // Each word is trimmed, and any text after its first '=' is its value. Steps read before a
    // failing word remain in `steps`.
    for (const QString& word : list.split(u',')) {
        const QString item = word.trimmed();
        const qsizetype eq = item.indexOf(u'=');
        const QString name = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        const CommandInfo* info = FindCommand(Utf8(name));
        if (!info) return QStringLiteral("--steps: unknown step '%1'").arg(item);
        // The step starts from the initial inputs under its CLI name.
        Step step = StepOf(info->command);
        switch (info->command) {
            case Command::BaseReading: {
                // Without a value the reading written is 000000000.
                const QString digits = eq < 0 ? QStringLiteral("0") : value;
                if (!AllDigits(digits) || digits.size() > kBaseDigits)
                    return QStringLiteral("--steps: base-reading takes 1 to 9 digits, not '%1'")
                        .arg(value);
                // For example, "12345" pads to "000012345": each character goes into its own digit
                // input, and baseReading becomes 12345.
                const QString padded = digits.rightJustified(kBaseDigits, u'0');
                for (int i = 0; i < kBaseDigits; ++i)
                    step.inputs[BaseDigit(i)] = Utf8(padded.mid(i, 1));
                step.baseReading = padded.toUInt();
                break;
            }
            case Command::Valve:
                if (value == u"open")
                    step.inputs.valve = ValveChoice::Open;
                else if (value == u"close")
                    step.inputs.valve = ValveChoice::Close;
                else
                    return QStringLiteral("--steps: valve=open or valve=close, not '%1'").arg(item);
                break;
            case Command::Recharge: {
                // "1:500" gives count "1" and amount "500". The count may have at most three
                // digits and be at most 255, and the amount at most nine digits.
                const QStringList parts = value.split(u':');
                if (parts.size() != 2 || !AllDigits(parts[0]) || parts[0].size() > 3 ||
                    parts[0].toInt() > 255 || !AllDigits(parts[1]) || parts[1].size() > 9)
                    return QStringLiteral(
                               "--steps: recharge=COUNT:AMOUNT (count 0 to 255, amount up to 9 "
                               "digits), not '%1'")
                        .arg(item);
                step.inputs[Input::PurchaseCount] = Utf8(parts[0]);
                step.inputs[Input::PurchaseAmount] = Utf8(parts[1]);
                break;
            }
            default:
                // Commands other than the three handled above accept only a bare name.
                if (eq >= 0) return QStringLiteral("--steps: %1 takes no value").arg(name);
                break;
        }
        if (const std::string e = StepInputError(step.command, step.inputs); !e.empty())
            return QStringLiteral("--steps: %1: %2").arg(item, QString::fromStdString(e));
        steps.push_back(std::move(step));
    }
    // This is checked only once every word has been read, so word errors are reported first.
    const bool numbers = std::any_of(steps.begin(), steps.end(), [](const Step& s) {
        return s.command == Command::WriteAddress;
    });
    if (!numbers)
        return QStringLiteral(
            "--steps: write-address is needed: the run gives each meter its number");
    return {};
}

QString StepsText(const std::vector<Step>& steps) {
    QStringList words;
    for (const Step& step : steps) words << step.text();
    return words.join(u',');
}

}  // namespace qm::station
