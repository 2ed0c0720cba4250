#include "protocol/Commands.h"

#include "protocol/Recharge.h"
#include "protocol/Text.h"

namespace qm {

namespace {

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "EditFactoryAdd", "EditTabAdd",   "RechargeCountEdit", "RechargeDataEdit", "EditTabBase0",
    "EditTabBase1",   "EditTabBase2", "EditTabBase3",      "EditTabBase4",     "EditTabBase5",
    "EditTabBase6",   "EditTabBase7", "EditTabBase8",
};

// clang-format off
constexpr std::array<CommandInfo, kCommandCount> kCommands = {{
    // command              cli name         button                    caption     hint            question            send caption      bcast  C     DI0   DI1
    {Command::ReadAddress, "read-address", "ReadAddressButton",      "读取表号", "读取设备地址", "",                 "读取表号命令：", true,  0x03, 0x81, 0x0A},
    {Command::WriteAddress,"write-address","WriteAddressButton",     "写入表号", "写入设备地址", "你确定写入此表号", "写入表号命令：", true,  0x15, 0xA0, 0x18},
    {Command::Valve,       "valve",        "VavleCtrlButton",        "阀门控制", "控制仪表阀门", "",                 "阀门控制命令：", false, 0x04, 0xA0, 0x17},
    {Command::Recharge,    "recharge",     "WriteRechargeButton",    "写入充值", "写入充值数据", "你确定写入充值",   "写入充值命令：", false, 0x04, 0xA0, 0x13},
    {Command::Clear,       "clear",        "ClearDataButton",        "清零仪表", "清零仪表数据", "你确定清零此仪表", "清零仪表命令：", false, 0x04, 0xA0, 0x21},
    {Command::BaseReading, "base-reading", "WriteCoefficientButton", "写表底数", "写入表底数",   "你确定写入此底数", "写表底数命令：", false, 0x16, 0xA0, 0x16},
    {Command::ReadData,    "read-data",    "ReadingMeterButton",     "读表数据", "抄取仪表数据", "",                 "读取数据命令：", false, 0x01, 0x90, 0x1F},
    {Command::Clock,       "clock",        "SetDeviceClockButton",   "校准时钟", "校准时钟",     "",                 "校准时钟命令：", false, 0x04, 0xA0, 0xFF},
    {Command::Debug,       "debug",        "DebugDataButton",        "调试信息", "读取调试信息", "",                 "调试信息命令：", false, 0xEF, 0xFF, 0xFF},
}};
// clang-format on

constexpr std::uint8_t kValveOpen = 0x55;
constexpr std::uint8_t kValveClose = 0x99;
constexpr std::uint8_t kClearMark = 0xA5;

// Records a set that changes the field's text; a set to the same text changes nothing.
void Set(Preparation& prep, FieldTexts& texts, Field field, std::u16string_view text) {
    if (texts[field] == text) return;
    texts[field] = std::u16string(text);
    prep.sets.push_back({field, texts[field]});
}

// Decimal text of a non-negative number, left-padded with "0" to `width`.
std::u16string Decimal(int value, std::size_t width) {
    std::u16string digits;
    for (unsigned v = static_cast<unsigned>(value < 0 ? 0 : value); v != 0 || digits.empty();
         v /= 10)
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
    if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
    return digits;
}

// A clock field as one packed-decimal byte; a text that does not convert gives 0xFF.
std::uint8_t PackedPair(std::u16string_view twoChars) {
    return static_cast<std::uint8_t>(AsciiToHex(twoChars) & 0xFF);
}

}  // namespace

std::string_view FieldName(Field field) {
    return kFieldNames[static_cast<int>(field)];
}

FieldTexts FieldTexts::Initial() {
    FieldTexts t;
    t[Field::EditFactoryAdd] = u"786710";
    t[Field::EditTabAdd] = u"45342312";
    t[Field::RechargeCountEdit] = u"5";
    t[Field::RechargeDataEdit] = u"837";
    for (int i = 0; i < kBaseDigits; ++i) t[BaseDigitField(i)] = u"0";
    t.valveIndex = 0;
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

Preparation PrepareFields(Command command, FieldTexts& texts) {
    Preparation prep;
    switch (command) {
        case Command::ReadAddress:
            Set(prep, texts, Field::EditTabAdd, u"");
            Set(prep, texts, Field::EditFactoryAdd, u"");
            break;
        case Command::Recharge: {
            if (texts[Field::RechargeDataEdit].empty())
                Set(prep, texts, Field::RechargeDataEdit, u"0");
            if (texts[Field::RechargeCountEdit].empty())
                Set(prep, texts, Field::RechargeCountEdit, u"0");
            const auto count = StrToInt(texts[Field::RechargeCountEdit]);
            if (!count) {
                prep.error = ConversionErrorText(texts[Field::RechargeCountEdit]);
                break;
            }
            if (*count > 255) Set(prep, texts, Field::RechargeCountEdit, u"255");
            break;
        }
        case Command::BaseReading:
            for (int i = 0; i < kBaseDigits; ++i)
                if (texts[BaseDigitField(i)].empty()) Set(prep, texts, BaseDigitField(i), u"0");
            break;
        case Command::ReadData:
            for (int i = 0; i < kBaseDigits; ++i) Set(prep, texts, BaseDigitField(i), u"0");
            break;
        default:
            break;
    }
    return prep;
}

BuiltFrame BuildFrame(Command command, const FieldTexts& texts, const LocalTime& now) {
    BuiltFrame out;
    const CommandInfo& info = Info(command);
    AddressBytes address{};
    if (command != Command::ReadAddress)
        address = PackMeterAddress(
            ComposeMeterAddress(texts[Field::EditFactoryAdd], texts[Field::EditTabAdd]));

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
            if (texts.valveIndex == 0) {
                data[0] = kValveOpen;
            } else {
                out.valveIndex = 1;  // no item or "关": "关" shows selected
                data[0] = kValveClose;
            }
            dataLen = 1;
            break;
        case Command::Recharge: {
            const auto count = StrToInt(texts[Field::RechargeCountEdit]);
            if (!count) {
                out.error = ConversionErrorText(texts[Field::RechargeCountEdit]);
                return out;
            }
            const auto amount = StrToInt(texts[Field::RechargeDataEdit]);
            if (!amount) {
                out.error = ConversionErrorText(texts[Field::RechargeDataEdit]);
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
                const auto digit = StrToInt(texts[BaseDigitField(i)]);
                if (!digit) {
                    out.error = ConversionErrorText(texts[BaseDigitField(i)]);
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
            const std::u16string year = Decimal(now.year, 4);
            data[0] = PackedPair(std::u16string_view(year).substr(2, 2));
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
