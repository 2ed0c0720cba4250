#include "cli/Options.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>

#include "protocol/Text.h"

namespace qm::cli {

namespace {

bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// A digits-only field of at most `maxLen` characters (exactly, when `exact`).
OptionSet::Handler DigitField(CommandInputs& inputs, Input field, std::string option,
                              std::size_t maxLen, bool exact = false) {
    return [&inputs, field, option, maxLen, exact](std::string_view v) -> std::string {
        const bool lengthOk = exact ? v.size() == maxLen : v.size() <= maxLen;
        if (!AllDigits(v) || !lengthOk) {
            const std::string want = exact ? "exactly " + std::to_string(maxLen) + " digits"
                                           : "0 to " + std::to_string(maxLen) + " digits";
            return option + ": " + Quoted(v) + " is not " + want;
        }
        inputs[field] = std::string(v);
        return {};
    };
}

// Two decimal digits at `pos` of `s`.
int Two(std::string_view s, std::size_t pos) {
    return (s[pos] - '0') * 10 + (s[pos + 1] - '0');
}

std::optional<LocalTime> ParseTime(std::string_view s) {
    // YYYY-MM-DD hh:mm:ss
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (s.size() != kShape.size()) return std::nullopt;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return std::nullopt;
    }
    LocalTime t{
        Two(s, 0) * 100 + Two(s, 2), Two(s, 5), Two(s, 8), Two(s, 11), Two(s, 14), Two(s, 17)};
    if (!QDate(t.year, t.month, t.day).isValid() || !QTime(t.hour, t.minute, t.second).isValid())
        return std::nullopt;
    return t;
}

}  // namespace

void OptionSet::Value(std::string name, Handler handler) {
    options_.push_back({std::move(name), std::move(handler), nullptr});
}

void OptionSet::Flag(std::string name, bool& target) {
    options_.push_back({std::move(name), {}, &target});
}

std::string OptionSet::Parse(const Args& args, std::vector<std::string>& positional) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + i + 1, args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const auto option = std::find_if(options_.begin(), options_.end(),
                                         [&](const Option& o) { return o.name == name; });
        if (option == options_.end()) return "unknown option " + Quoted(name);
        if (option->flag) {
            if (eq != std::string::npos) return name + " takes no value";
            *option->flag = true;
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return name + " needs a value";
        }
        if (std::string error = option->handler(value); !error.empty()) return error;
    }
    return {};
}

void AddFieldOptions(OptionSet& set, CommandInputs& inputs, std::optional<LocalTime>& time) {
    set.Value("--factory", DigitField(inputs, Input::Factory, "--factory", 6));
    set.Value("--meter", DigitField(inputs, Input::Meter, "--meter", 8));
    set.Value("--count", DigitField(inputs, Input::PurchaseCount, "--count", 3));
    set.Value("--amount", DigitField(inputs, Input::PurchaseAmount, "--amount", 9));
    set.Value("--reading", [&inputs](std::string_view v) -> std::string {
        if (v.size() != kBaseDigits || !AllDigits(v))
            return "--reading: " + Quoted(v) + " is not exactly 9 digits";
        for (int i = 0; i < kBaseDigits; ++i)
            inputs[BaseDigit(i)] = std::string(v.substr(i, 1));
        return {};
    });
    set.Value("--valve", [&inputs](std::string_view v) -> std::string {
        if (v == "open") {
            inputs.valve = ValveChoice::Open;
        } else if (v == "close") {
            inputs.valve = ValveChoice::Close;
        } else {
            return "--valve: " + Quoted(v) + " is not open or close";
        }
        return {};
    });
    set.Value("--time", [&time](std::string_view v) -> std::string {
        time = ParseTime(v);
        if (!time)
            return "--time: " + Quoted(v) + " is not a date and time \"YYYY-MM-DD hh:mm:ss\"";
        return {};
    });
}

void AddPurchaseTextOptions(OptionSet& set, CommandInputs& inputs) {
    set.Value("--count", [&inputs](std::string_view v) -> std::string {
        inputs[Input::PurchaseCount] = std::string(v);
        return {};
    });
    set.Value("--amount", [&inputs](std::string_view v) -> std::string {
        inputs[Input::PurchaseAmount] = std::string(v);
        return {};
    });
}

LocalTime Now() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

}  // namespace qm::cli
