#include "protocol/Commands.h"

#include "protocol/Recharge.h"
#include "protocol/Text.h"

namespace qm {

namespace {

// clang-format off
constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
    // command              cli name         send caption      bcast  C     DI0   DI1
    {Command::ReadAddress, "read-address",  "读取表号命令：", true,  0x03, 0x81, 0x0A},
    {Command::WriteAddress,"write-address", "写入表号命令：", true,  0x15, 0xA0, 0x18},
    {Command::Valve,       "valve",         "阀门控制命令：", false, 0x04, 0xA0, 0x17},
    {Command::Recharge,    "recharge",      "写入充值命令：", false, 0x04, 0xA0, 0x13},
    {Command::Clear,       "clear",         "清零仪表命令：", false, 0x04, 0xA0, 0x21},
    {Command::BaseReading, "base-reading",  "写表底数命令：", false, 0x16, 0xA0, 0x16},
    {Command::ReadData,    "read-data",     "读取数据命令：", false, 0x01, 0x90, 0x1F},
    {Command::Clock,       "clock",         "校准时钟命令：", false, 0x04, 0xA0, 0xFF},
    {Command::Debug,       "debug",         "调试信息命令：", false, 0xEF, 0xFF, 0xFF},
}};
// clang-format on

constexpr std::uint8_t kValveOpen = 0x55;
constexpr std::uint8_t kValveClose = 0x99;
constexpr std::uint8_t kClearMark = 0xA5;

// Records a set that changes the input's text; a set to the same text changes nothing.
void Set(Preparation& prep, CommandInputs& inputs, Input input, std::string_view text) {
    if (inputs[input] == text) return;
    inputs[input] = std::string(text);
    prep.sets.push_back({input, inputs[input]});
}

// Decimal text of a non-negative number, left-padded with "0" to `width`.
std::string Decimal(int value, std::size_t width) {
    std::string digits;
    for (unsigned v = static_cast<unsigned>(value < 0 ? 0 : value); v != 0 || digits.empty();
         v /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// A clock field as one packed-decimal byte; a text that does not convert gives 0xFF.
std::uint8_t PackedPair(std::string_view twoChars) {
    return static_cast<std::uint8_t>(AsciiToHex(twoChars) & 0xFF);
}

}  // namespace

CommandInputs CommandInputs::Initial() {
    CommandInputs t;
    t[Input::Factory] = "786710";
    t[Input::Meter] = "45342312";
    t[Input::PurchaseCount] = "5";
    t[Input::PurchaseAmount] = "837";
    for (int i = 0; i < kBaseDigits; ++i) t[BaseDigit(i)] = "0";
    t.valve = ValveChoice::Open;
    return t;
}

const std::array<CommandInfo, kCommandCount>& CommandTable() {
    return kCommands;
}

const CommandInfo& Info(Command command) {
    return kCommands[static_cast<int>(command)];
}

const CommandInfo* FindCommand(std::string_view cliName) {
    for (const CommandInfo& info : kCommands)
        if (info.cliName == cliName) return &info;
    return nullptr;
}

Preparation PrepareInputs(Command command, CommandInputs& inputs) {
    Preparation prep;
    switch (command) {
        case Command::ReadAddress:
            Set(prep, inputs, Input::Meter, "");
            Set(prep, inputs, Input::Factory, "");
            break;
        case Command::Recharge: {
            if (inputs[Input::PurchaseAmount].empty())
                Set(prep, inputs, Input::PurchaseAmount, "0");
            if (inputs[Input::PurchaseCount].empty()) Set(prep, inputs, Input::PurchaseCount, "0");
            const auto count = StrToInt(inputs[Input::PurchaseCount]);
            if (!count) {
                prep.error = ConversionErrorText(inputs[Input::PurchaseCount]);
                break;
            }
            if (*count > 255) Set(prep, inputs, Input::PurchaseCount, "255");
            break;
        }
        case Command::BaseReading:
            for (int i = 0; i < kBaseDigits; ++i)
                if (inputs[BaseDigit(i)].empty()) Set(prep, inputs, BaseDigit(i), "0");
            break;
        case Command::ReadData:
            for (int i = 0; i < kBaseDigits; ++i) Set(prep, inputs, BaseDigit(i), "0");
            break;
        default:
            break;
    }
    return prep;
}

BuiltFrame BuildFrame(Command command, const CommandInputs& inputs, const LocalTime& now) {
    BuiltFrame out;
    const CommandInfo& info = Info(command);
    AddressBytes address{};
    if (command != Command::ReadAddress)
        address =
            PackMeterAddress(ComposeMeterAddress(inputs[Input::Factory], inputs[Input::Meter]));

    std::array<std::uint8_t, 8> data{};
    std::size_t dataLen = 0;
    switch (command) {
        case Command::ReadAddress:
        case Command::ReadData:
        case Command::Debug:
            break;
        case Command::WriteAddress:
            std::copy(address.begin(), address.end(), data.begin());
            dataLen = address.size();
            break;
        case Command::Valve:
            if (inputs.valve == ValveChoice::Open) {
                data[0] = kValveOpen;
            } else {
                out.valve = ValveChoice::Close;  // none chosen or close: close shows chosen
                data[0] = kValveClose;
            }
            dataLen = 1;
            break;
        case Command::Recharge: {
            const auto count = StrToInt(inputs[Input::PurchaseCount]);
            if (!count) {
                out.error = ConversionErrorText(inputs[Input::PurchaseCount]);
                return out;
            }
            const auto amount = StrToInt(inputs[Input::PurchaseAmount]);
            if (!amount) {
                out.error = ConversionErrorText(inputs[Input::PurchaseAmount]);
                return out;
            }
            const RechargeData scrambled = ScrambleRecharge(
                address, static_cast<std::uint32_t>(*count), static_cast<std::uint32_t>(*amount));
            std::copy(scrambled.begin(), scrambled.end(), data.begin());
            dataLen = scrambled.size();
            break;
        }
        case Command::Clear:
            data[0] = kClearMark;
            dataLen = 1;
            break;
        case Command::BaseReading: {
            // Hundredths of a tonne; wraps like the 32-bit arithmetic it is sent in.
            std::uint32_t v = 0;
            for (int i = 0; i < kBaseDigits; ++i) {
                const auto digit = StrToInt(inputs[BaseDigit(i)]);
                if (!digit) {
                    out.error = ConversionErrorText(inputs[BaseDigit(i)]);
                    return out;
                }
                v = v * 10u + static_cast<std::uint32_t>(*digit);
            }
            data = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            dataLen = 4;
            break;
        }
        case Command::Clock: {
            // The year within its century: characters 3 and 4 of the year padded to four.
            const std::string year = Decimal(now.year, 4);
            data[0] = PackedPair(std::string_view(year).substr(2, 2));
            const int parts[] = {now.month, now.day, now.hour, now.minute, now.second};
            for (int i = 0; i < 5; ++i) data[1 + i] = PackedPair(Decimal(parts[i], 2));
            dataLen = 6;
            break;
        }
    }
    out.count = BuildCommandFrame(out.buffer, info.broadcast, address, info.c, info.di0, info.di1,
                                  std::span<const std::uint8_t>(data.data(), dataLen));
    return out;
}

std::string SentLogText(std::string_view caption, const std::uint8_t* bytes, std::size_t count) {
    std::string text = "发送";
    text.append(caption);
    text.append(HexWithBlanks(bytes, count));
    return text;
}

}  // namespace qm
