/*
 * Holds the command table and turns the operator's inputs into command frames. A command first
 * passes through PrepareInputs, which normalises inputs in place and lists each changed one, then
 * through an optional between callback, then through BuildFrame, which packs the address and the
 * command's data and hands them to BuildCommandFrame. FindRow maps a received control code and
 * identifiers back to a table row as an echo or a reply. Info indexes the table by the Command's
 * numeric value, so the rows must stay in enum order.
 */
#include "protocol/Commands.h"

#include "protocol/Recharge.h"
#include "protocol/Text.h"

namespace qm {

namespace {

using S = SentData;
using R = ReplyData;

// clang-format off
constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
    // command, cli name, send caption, echo label, reply label,
    //   bcast  C     reply DI0   DI1   by id  data sent      len reply data
    {Command::ReadAddress, "read-address", "读取表号命令：", "读取表号命令回显：", "读取表号回码信息：",
        true,  0x03, 0x83, 0x81, 0x0A, false, S::None,        0, R::Address},
    {Command::WriteAddress, "write-address", "写入表号命令：", "写入表号命令回显：", "写入表号回码信息：",
        true,  0x15, 0x95, 0xA0, 0x18, false, S::NewAddress,  7, R::None},
    {Command::Valve, "valve", "阀门控制命令：", "阀门控制命令回显：", "阀门控制回码信息：",
        false, 0x04, 0x84, 0xA0, 0x17, true,  S::Valve,       1, R::None},
    {Command::Recharge, "recharge", "写入充值命令：", "写入充值命令回显：", "写入充值回码信息：",
        false, 0x04, 0x84, 0xA0, 0x13, true,  S::Recharge,    5, R::Recharge},
    {Command::Clear, "clear", "清零仪表命令：", "清零仪表命令回显：", "清零仪表回码信息：",
        false, 0x04, 0x84, 0xA0, 0x21, true,  S::ClearMark,   1, R::None},
    {Command::BaseReading, "base-reading", "写表底数命令：", "写表底数命令回显：", "写表底数回码信息：",
        false, 0x16, 0x96, 0xA0, 0x16, false, S::BaseReading, 4, R::None},
    // The echo's label begins with a blank.
    {Command::ReadData, "read-data", "读取数据命令：", " 读取数据命令回显：", "读取数据回码信息：",
        false, 0x01, 0x81, 0x90, 0x1F, true,  S::None,        0, R::MeterData},
    {Command::Clock, "clock", "校准时钟命令：", "校准时钟命令回显：", "校准时钟回码信息：",
        false, 0x04, 0x84, 0xA0, 0xFF, true,  S::Clock,       6, R::None},
    {Command::Debug, "debug", "调试信息命令：", "调试信息命令回显：", "调试信息回码信息：",
        false, 0xEF, 0xFF, 0xFF, 0xFF, false, S::None,        0, R::Debug},
}};
// clang-format on

// Records a set that changes the input's text; a set to the same text changes nothing.
void Set(Preparation& prep, CommandInputs& inputs, Input input, std::string_view text) {
    // An unchanged text returns early, so prep.sets lists only real changes. The entry records the
    // stored copy of the text.
    if (inputs[input] == text) return;
    inputs[input] = std::string(text);
    prep.sets.push_back({input, inputs[input]});
}

// Decimal text of a non-negative number, left-padded with "0" to `width`.
std::string Decimal(int value, std::size_t width) {
    // Digits are built from the least significant end. The loop runs once for 0 and yields "0",
    // and a negative value counts as 0. Decimal(7, 2) gives "07". Wider numbers are not cut:
    // Decimal(123, 2) gives "123".
    std::string digits;
    for (unsigned v = static_cast<unsigned>(value < 0 ? 0 : value); v != 0 || digits.empty();
         v /= 10)
        digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// A clock field as one packed-decimal byte; a text that does not convert gives 0xFF.
std::uint8_t PackedPair(std::string_view twoChars) {
    // Only the low byte of AsciiToHex's result is kept.
    return static_cast<std::uint8_t>(AsciiToHex(twoChars) & 0xFF);
}

// The clock as sent: "20YY-MM-DD hh:mm:ss" from the packed bytes' digits.
std::string ClockText(std::span<const std::uint8_t, 6> packed) {
    // Index i holds the separator placed before byte i: '-' before month and day, a blank before
    // the hour, and ':' before minutes and seconds. Index 0 is never used.
    static constexpr std::string_view kSeparators = " -- ::";  // before each byte but the first
    std::string text = "20";
    for (std::size_t i = 0; i < packed.size(); ++i) {
        if (i != 0) text.push_back(kSeparators[i]);
        // Only the first two characters of one byte's hex text are kept.
        text += HexWithBlanks(&packed[i], 1).substr(0, 2);
    }
    return text;
}

}  // namespace

// The starting text of every input. Each base digit starts as "0" and the valve starts as Open.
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
    // The enum value is the row index, which holds only while the table rows follow the enum
    // order.
    return kCommands[static_cast<int>(command)];
}

// Linear search by CLI name. Returns nullptr when no row matches.
const CommandInfo* FindCommand(std::string_view cliName) {
    for (const CommandInfo& info : kCommands)
        if (info.cliName == cliName) return &info;
    return nullptr;
}

RowMatch FindRow(std::uint8_t c, std::optional<std::uint8_t> di0, std::optional<std::uint8_t> di1,
                 bool& codeKnown) {
    // codeKnown becomes true as soon as any row's command or reply code matches. A true codeKnown
    // with an empty result means the code exists but no row's identifiers fit.
    codeKnown = false;
    for (const CommandInfo& info : kCommands) {
        if (c != info.c && c != info.replyC) continue;
        codeKnown = true;
        // Valve, Recharge, Clear and Clock share their codes and are told apart only by DI0 and
        // DI1. An absent identifier never equals a row's. Rows without byIdentifier match on the
        // code alone, and the first match in table order wins.
        if (info.byIdentifier && (di0 != info.di0 || di1 != info.di1)) continue;
        // The command code marks the row as an echo and the reply code marks it as a reply.
        return {&info, c == info.c ? Row::Echo : Row::Reply};
    }
    return {};
}

// CLI names in table order, separated by single blanks.
std::string CommandNames() {
    std::string names;
    for (const CommandInfo& info : kCommands) {
        if (!names.empty()) names += ' ';
        names += info.cliName;
    }
    return names;
}

Preparation PrepareInputs(Command command, CommandInputs& inputs) {
    Preparation prep;
    switch (command) {
        case Command::ReadAddress:
            // Reading the address clears factory and meter. Each is recorded only if it was not
            // already empty.
            Set(prep, inputs, Input::Meter, "");
            Set(prep, inputs, Input::Factory, "");
            break;
        case Command::Recharge: {
            // Empty recharge fields become "0" before parsing. A count above 255 is set to "255",
            // and a count that does not parse sets prep.error and stays as typed. The amount is
            // parsed only in BuildFrame.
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
            // Read-data resets every base digit to "0". Set records only the digits that were not
            // already "0".
            for (int i = 0; i < kBaseDigits; ++i) Set(prep, inputs, BaseDigit(i), "0");
            break;
        default:
            break;
    }
    return prep;
}

BuiltFrame BuildFrame(Command command, const CommandInputs& inputs, const LocalTime& now) {
    BuiltFrame out;
    out.command = command;
    const CommandInfo& info = Info(command);
    AddressBytes address{};
    // The address is packed for every addressed command and for write-address, which is broadcast
    // but carries the new address as its data. Other broadcast commands keep the zero-filled
    // address.
    if (!info.broadcast || info.sent == SentData::NewAddress)
        address =
            PackMeterAddress(ComposeMeterAddress(inputs[Input::Factory], inputs[Input::Meter]));
    CommandValues& values = out.values;
    if (!info.broadcast) values.address = SplitAddress(address);

    std::array<std::uint8_t, 8> data{};
    switch (info.sent) {
        case SentData::None:
            break;
        case SentData::NewAddress:
            std::copy(address.begin(), address.end(), data.begin());
            values.newAddress = SplitAddress(address);
            break;
        case SentData::Valve:
            if (inputs.valve == ValveChoice::Open) {
                data[0] = kValveOpen;
            } else {
                // Any choice but Open sends close, and out.valve reports Close so that
                // PrepareAndBuild can store it back into the inputs.
                out.valve = ValveChoice::Close;  // none chosen or close: close shows chosen
                data[0] = kValveClose;
            }
            values.valveOpen = data[0] == kValveOpen;
            break;
        case SentData::Recharge: {
            const auto count = StrToInt(inputs[Input::PurchaseCount]);
            // A parse failure returns before BuildCommandFrame, so no frame bytes are built.
            if (!count) {
                out.error = ConversionErrorText(inputs[Input::PurchaseCount]);
                return out;
            }
            const auto amount = StrToInt(inputs[Input::PurchaseAmount]);
            if (!amount) {
                out.error = ConversionErrorText(inputs[Input::PurchaseAmount]);
                return out;
            }
            // The frame carries the count's low byte and the amount's 32 bits.
            const auto sentCount = static_cast<std::uint32_t>(*count);
            const auto sentAmount = static_cast<std::uint32_t>(*amount);
            // The scramble uses the packed address, which is why the address is packed before this
            // switch.
            const RechargeData scrambled = ScrambleRecharge(address, sentCount, sentAmount);
            std::copy(scrambled.begin(), scrambled.end(), data.begin());
            // The values show only the count's low byte: a count of 300 shows 44.
            values.purchaseCount = static_cast<std::uint8_t>(sentCount & 0xFF);
            values.purchaseAmount = sentAmount;
            break;
        }
        case SentData::ClearMark:
            data[0] = kClearMark;
            break;
        case SentData::BaseReading: {
            // Hundredths of a tonne; wraps like the 32-bit arithmetic it is sent in.
            std::uint32_t v = 0;
            for (int i = 0; i < kBaseDigits; ++i) {
                const auto digit = StrToInt(inputs[BaseDigit(i)]);
                if (!digit) {
                    out.error = ConversionErrorText(inputs[BaseDigit(i)]);
                    return out;
                }
                // Digits fold in most significant first: 1, 2, 3 give 123. The total 123456 is
                // then sent high byte first as 00 01 E2 40.
                v = v * 10u + static_cast<std::uint32_t>(*digit);
            }
            data = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
            values.baseReading = v;
            break;
        }
        case SentData::Clock: {
            // The year within its century: characters 3 and 4 of the year padded to four.
            const std::string year = Decimal(now.year, 4);
            // The year is padded to four characters and characters 3 and 4 are kept: year 7 gives
            // "0007" and sends "07", and year 12345 sends "34".
            data[0] = PackedPair(std::string_view(year).substr(2, 2));
            const int parts[] = {now.month, now.day, now.hour, now.minute, now.second};
            // Month through second each take two decimal characters: minute 5 becomes "05".
            for (int i = 0; i < 5; ++i) data[1 + i] = PackedPair(Decimal(parts[i], 2));
            values.clock = ClockText(std::span<const std::uint8_t, 6>(data.data(), 6));
            break;
        }
    }
    // Only the first dataLength bytes of data go into the frame, for example 1 for the valve and 6
    // for the clock.
    out.count = BuildCommandFrame(out.buffer, info.broadcast, address, info.c, info.di0, info.di1,
                                  std::span<const std::uint8_t>(data.data(), info.dataLength));
    return out;
}

std::optional<BuiltFrame> PrepareAndBuild(Command command, CommandInputs& inputs,
                                          const std::function<LocalTime()>& now,
                                          const BetweenSteps& between) {
    // PrepareInputs changes the inputs before the callback runs, so the callback sees the
    // normalised inputs and the list of sets. A false return gives nullopt, which is distinct from
    // a refused frame that carries an error.
    const Preparation prep = PrepareInputs(command, inputs);
    if (between && !between(prep, inputs)) return std::nullopt;
    if (!prep.error.empty()) {
        BuiltFrame refused;
        refused.command = command;
        refused.error = prep.error;
        return refused;
    }
    // The clock source is called only for the clock command. Every other command gets a default
    // LocalTime.
    const bool clock = Info(command).sent == SentData::Clock;
    BuiltFrame frame = BuildFrame(command, inputs, clock ? now() : LocalTime{});
    // This writes back the valve choice BuildFrame reports, so a missing choice becomes Close in
    // the inputs.
    if (frame.valve) inputs.valve = *frame.valve;
    return frame;
}

std::string SentLogText(std::string_view caption, const std::uint8_t* bytes, std::size_t count) {
    // The log line is "发送", then the caption, then the frame bytes in hex.
    std::string text = "发送";
    text.append(caption);
    text.append(HexWithBlanks(bytes, count));
    return text;
}

}  // namespace qm
