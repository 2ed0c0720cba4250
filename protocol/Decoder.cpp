// Reply decoding: which frame a completed frame is, its log lines, and the values it carries.
#include <algorithm>
#include <charconv>

#include "protocol/Assembler.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"

namespace qm {

namespace {

// Prefix of the log line for a frame whose control code no row has; the frame's hex text follows
// it.
constexpr std::string_view kUnknownLabel = "未知信息：";
constexpr std::string_view kCrLf = "\r\n";
// Said in place of the data fields that lie past the end of a short reply.
constexpr std::string_view kIncompleteLabel = "回码数据不完整：缺少";
// Joins the names of the missing fields in an incomplete-reply line.
constexpr std::string_view kListSeparator = "、";

// The shortest frame told apart at all holds its control code before CS and the 0x16; the
// identifier is looked at only where it lies inside the frame.
constexpr std::size_t kMinFrameSize = kPosC + 3;

// How a field's bytes become text: Usage and Dec as plain decimal, SignedDec as a 32-bit two's
// complement number, Hex2 as two hex digits, Clock as six hex pairs with separators, and Status as
// the valve, voltage and magnetic texts.
enum class Form : std::uint8_t { Usage, Dec, SignedDec, Hex2, Clock, Status };

// Where a decoded number goes in the reply's values.
template <typename Values>
using Setter = void (*)(Values&, std::uint32_t raw, const std::string& text);

// pos is an absolute frame index counted from the preamble (17 is kPosData), and width is a byte
// count. The part of the label before "：" names the field when the reply is too short to hold it.
template <typename Values>
struct DataField {
    int pos;
    int width;
    std::string_view label;
    Form form;
    Setter<Values> set;
};

// A captureless lambda converts to the Setter pointer. It stores raw cast to the member's type and
// ignores the text, so a one-byte field keeps its byte unchanged.
#define QM_SET(Values, member, Type) \
    [](Values& v, std::uint32_t raw, const std::string&) { v.member = static_cast<Type>(raw); }

// clang-format off
constexpr DataField<MeterReading> kMeterDataFields[] = {
    {17, 4, "累计用量：", Form::Usage,     QM_SET(MeterReading, usage, std::uint32_t)},
    {21, 4, "剩余用量：", Form::SignedDec, QM_SET(MeterReading, remaining, std::int32_t)},
    {25, 4, "总购买量：", Form::Dec,       QM_SET(MeterReading, purchased, std::uint32_t)},
    {29, 1, "购买次数：", Form::Dec,       QM_SET(MeterReading, purchases, std::uint8_t)},
    {30, 1, "仪表状态：", Form::Status,    QM_SET(MeterReading, status, std::uint8_t)},
};

// The last line is there only when L says the frame carries it.
constexpr DataField<DebugCounters> kDebugFields[] = {
    {17, 4, "运行时间：",   Form::Dec,   QM_SET(DebugCounters, runningTime, std::uint32_t)},
    {21, 1, "复位次数：",   Form::Dec,   QM_SET(DebugCounters, resets, std::uint8_t)},
    {22, 1, "复位标志：0x", Form::Hex2,  QM_SET(DebugCounters, resetFlags, std::uint8_t)},
    {23, 1, "校准因子：",   Form::Dec,   QM_SET(DebugCounters, calibration, std::uint8_t)},
    {24, 4, "时钟主频：",   Form::Dec,   QM_SET(DebugCounters, clockHz, std::uint32_t)},
    {28, 4, "系统电压：",   Form::Dec,   QM_SET(DebugCounters, voltage, std::uint32_t)},
    {32, 1, "告警标志：0x", Form::Hex2,  QM_SET(DebugCounters, alarmFlags, std::uint8_t)},
    {33, 2, "寻卡宽度：",   Form::Dec,   QM_SET(DebugCounters, cardSearchWidth, std::uint16_t)},
    {35, 4, "读卡次数：",   Form::Dec,   QM_SET(DebugCounters, cardReads, std::uint32_t)},
    {39, 4, "通信次数：",   Form::Dec,   QM_SET(DebugCounters, communications, std::uint32_t)},
    {43, 6, "系统时钟：20", Form::Clock,
     [](DebugCounters& v, std::uint32_t, const std::string& text) { v.clock = "20" + text; }},
    {49, 1, "卡充次数：",   Form::Dec,   QM_SET(DebugCounters, cardRecharges, std::uint8_t)},
};
// clang-format on
#undef QM_SET
// 0x24 = 3 + 33 data bytes, which covers positions 17..49 and so takes in the card recharge count
// at 49.
constexpr std::uint8_t kDebugLengthWithCardCount = 0x24;

constexpr std::string_view kRechargeCountLabel = "表内充值次数：";
constexpr std::string_view kRechargeAmountLabel = "表内末次成功购买量：";
constexpr int kRechargeDataWidth = 5;

// 24 characters hold any int64 including its sign, and a uint32 argument converts to int64 without
// loss.
void AppendDec(std::string& s, std::int64_t v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    s.append(tmp, static_cast<std::size_t>(r.ptr - tmp));
}

// The frame just completed; a field is read only when it lies within the frame's data.
class FrameView {
  public:
    // The frame runs from the preamble, and its last two bytes are CS and 0x16, so data ends at
    // size - 3. The bound comes from the bytes received, not from L.
    explicit FrameView(std::span<const std::uint8_t> f)
        : f_(f), lastData_(static_cast<int>(f.size()) - 3) {}
    // Unchecked; callers call Holds first, or rely on Decode's minimum size.
    std::uint8_t operator[](int pos) const { return f_[static_cast<std::size_t>(pos)]; }
    bool Holds(int pos, int width) const { return pos + width - 1 <= lastData_; }
    // Most significant byte first: 00 00 01 2C gives 300. A width over 4 would shift the leading
    // bytes out of the 32 bits.
    std::uint32_t Number(int pos, int width) const {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | (*this)[pos + i];
        return v;
    }
    AddressBytes Address() const {
        AddressBytes a;
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = f_[kPosA0 + i];
        return a;
    }

  private:
    std::span<const std::uint8_t> f_;
    int lastData_;
};

// Names the fields that the reply lacks, in one plain line that ends as the block would.
template <typename Field>
std::string IncompleteLine(std::span<const Field> missing, bool closeBlock) {
    // A label without "：" is kept whole because find returns npos. A label such as "复位标志：0x" loses
    // its "0x", so a reading that lacks its last two fields gives "回码数据不完整：缺少购买次数、仪表状态".
    std::string line(kIncompleteLabel);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const std::string_view label = missing[i].label;
        if (i != 0) line += kListSeparator;
        line += label.substr(0, label.find("："));
    }
    if (closeBlock) line += kCrLf;
    return line;
}

// Bits 0-1 give the valve, 0x04 the voltage and 0x20 the magnetic state; these are the same bits
// that MeterReading's accessors test.
void StatusText(std::uint8_t status, std::string& line) {
    switch (status & 0x03) {
        case 0:
            line += "[阀门:打开]";
            break;
        case 1:
            line += "[阀门:关闭]";
            break;
        default:
            break;  // 2 and 3 say nothing about the valve
    }
    line += (status & 0x04) ? "[电压:欠压]" : "[电压:正常]";
    line += (status & 0x20) ? "[磁扰:异常]" : "[磁扰:正常]";
}

// One plain line per field, in order; the block's last line ends with CR LF when it closes
// the block. A field past the frame's end, and every one after it, is named as missing.
template <typename Values>
void DecodeFields(const FrameView& frame, std::span<const DataField<Values>> fields,
                  bool closeBlock, Values& values, std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const DataField<Values>& f = fields[i];
        // The tables list fields by rising position, so the first field not held means the rest
        // are also absent, and all of them go into one line.
        if (!frame.Holds(f.pos, f.width)) {
            lines.push_back(IncompleteLine(fields.subspan(i), closeBlock));
            return;
        }
        // Only widths up to 4 fit the 32-bit raw; the 6-byte clock gets 0 and reaches its setter
        // as text.
        const std::uint32_t raw = f.width <= 4 ? frame.Number(f.pos, f.width) : 0;
        std::string text;
        switch (f.form) {
            case Form::Usage:
            case Form::Dec:
                AppendDec(text, raw);
                break;
            case Form::SignedDec:
                // Reinterpreting the bits as signed gives a negative remainder, e.g. FF FF FF FE
                // shows as -2.
                AppendDec(text, static_cast<std::int32_t>(raw));
                break;
            case Form::Hex2:
                AppendHexByte(text, frame[f.pos]);
                break;
            case Form::Clock: {
                // Gives yy/MM/dd-hh:mm:ss; each packed decimal byte prints as hex, so 0x09 shows
                // as "09".
                static constexpr std::string_view kSeparators = "//-::";
                for (int k = 0; k < 6; ++k) {
                    if (k != 0) text.push_back(kSeparators[static_cast<std::size_t>(k - 1)]);
                    AppendHexByte(text, frame[f.pos + k]);
                }
                break;
            }
            case Form::Status:
                StatusText(frame[f.pos], text);
                break;
        }
        f.set(values, raw, text);
        std::string line(f.label);
        line += text;
        // Only the table's last line carries CR LF, and only when that line closes the block.
        if (closeBlock && i + 1 == fields.size()) line += kCrLf;
        lines.push_back(std::move(line));
    }
}

// The five data bytes and the frame's address go to UnscrambleRecharge. reply.recharge is set only
// when all five bytes are present, and the amount line closes the block.
void DecodeRecharge(const FrameView& frame, Reply& reply) {
    // Gives IncompleteLine a label member to read, as DataField has.
    struct Shown {
        std::string_view label;
    };
    static constexpr Shown kShown[] = {{kRechargeCountLabel}, {kRechargeAmountLabel}};
    if (!frame.Holds(kPosData, kRechargeDataWidth)) {
        reply.lines.push_back(IncompleteLine(std::span<const Shown>(kShown), true));
        return;
    }
    RechargeData data;
    for (int i = 0; i < kRechargeDataWidth; ++i)
        data[static_cast<std::size_t>(i)] = frame[kPosData + i];
    const RechargeValues meter = UnscrambleRecharge(frame.Address(), data);
    reply.recharge = meter;
    std::string count(kRechargeCountLabel);
    AppendDec(count, meter.count);
    std::string amount(kRechargeAmountLabel);
    AppendDec(amount, meter.amount);
    amount += kCrLf;
    reply.lines.push_back(std::move(count));
    reply.lines.push_back(std::move(amount));
}

}  // namespace

// A status of 2 or 3 in the low bits gives Unknown, matching StatusText, which prints no valve
// text for them.
std::optional<ValveState> MeterReading::valve() const {
    if (!status) return std::nullopt;
    switch (*status & 0x03) {
        case 0:
            return ValveState::Open;
        case 1:
            return ValveState::Closed;
        default:
            return ValveState::Unknown;
    }
}

std::optional<bool> MeterReading::lowVoltage() const {
    if (!status) return std::nullopt;
    return (*status & 0x04) != 0;
}

std::optional<bool> MeterReading::magnetic() const {
    if (!status) return std::nullopt;
    return (*status & 0x20) != 0;
}

Reply Decode(std::span<const std::uint8_t> frame) {
    Reply reply;
    reply.frameText = HexWithBlanks(frame.data(), frame.size());
    bool codeKnown = false;
    RowMatch match;
    // A frame outside these bounds never reaches FindRow, so codeKnown stays false and the frame
    // is logged as unknown.
    if (frame.size() >= kMinFrameSize && frame.size() <= static_cast<std::size_t>(kRxdBufferSize)) {
        const FrameView view(frame);
        // The identifier is offered only when both DI bytes lie inside the data, which needs at
        // least 18 bytes.
        const bool withId = view.Holds(kPosDI0, 2);
        match = FindRow(frame[kPosC], withId ? std::optional(frame[kPosDI0]) : std::nullopt,
                        withId ? std::optional(frame[kPosDI1]) : std::nullopt, codeKnown);
    }
    if (!match.info) {
        // A known code with another identifier is consumed without a word.
        reply.kind = codeKnown ? FrameKind::Foreign : FrameKind::Unknown;
        if (!codeKnown) reply.logText = std::string(kUnknownLabel) + reply.frameText;
        return reply;
    }

    const CommandInfo& info = *match.info;
    const bool isReply = match.row == Row::Reply;
    reply.kind = isReply ? FrameKind::Reply : FrameKind::Echo;
    reply.command = info.command;
    reply.logText = std::string(isReply ? info.replyLabel : info.echoLabel) + reply.frameText;
    // An echo gets its log line without CR LF and carries no values.
    if (!isReply) return reply;
    reply.logText += kCrLf;

    const FrameView view(frame);
    switch (info.replyData) {
        case ReplyData::None:
            break;
        case ReplyData::Address:
            reply.address = SplitAddress(view.Address());
            break;
        case ReplyData::MeterData:
            // The reading exists even when the reply is too short for any field, so its absence
            // means the command's reply carries no data.
            reply.reading.emplace();
            DecodeFields<MeterReading>(view, kMeterDataFields, true, *reply.reading, reply.lines);
            break;
        case ReplyData::Recharge:
            DecodeRecharge(view, reply);
            break;
        case ReplyData::Debug: {
            // Without the card recharge count, its field is dropped and closeBlock is false, so no
            // line of the block ends with CR LF.
            const bool withCardCount = frame[kPosL] == kDebugLengthWithCardCount;
            std::span<const DataField<DebugCounters>> fields = kDebugFields;
            if (!withCardCount) fields = fields.first(fields.size() - 1);
            reply.debug.emplace();
            DecodeFields(view, fields, withCardCount, *reply.debug, reply.lines);
            break;
        }
    }
    return reply;
}

// Nine digits, most significant first, from a divisor of 10^8; 12345 gives "000012345". Digits
// above the ninth are dropped by the % 10.
std::string BaseReadingDigits(std::uint32_t usage) {
    std::string digits(kBaseDigits, '0');
    std::uint32_t divisor = 100000000;
    for (std::size_t d = 0; d < digits.size(); ++d, divisor /= 10)
        digits[d] = static_cast<char>('0' + (usage / divisor) % 10);
    return digits;
}

RechargeCheck CheckRecharge(const RechargeValues& meter, std::string_view countText,
                            std::string_view amountText) {
    RechargeCheck check;
    const auto count = StrToInt(countText);
    if (!count) {
        check.error = ConversionErrorText(countText);
        return check;
    }
    // A count that differs from the meter's gives an unverified check without parsing the amount,
    // so a bad amount text goes unreported then.
    if (*count != meter.count) return check;
    const auto amount = StrToInt(amountText);
    if (!amount) {
        check.error = ConversionErrorText(amountText);
        return check;
    }
    // A negative amount never verifies; it would otherwise wrap in the unsigned comparison.
    check.verified = *amount >= 0 && static_cast<std::uint32_t>(*amount) == meter.amount;
    return check;
}

// A reply that is not a recharge reply passes through unchanged. A recharge reply whose check
// failed to convert shows nothing, and a verified one is preceded by kRechargeOkText.
std::vector<std::string> AppliedLines(const Reply& reply, const RechargeCheck& check) {
    if (!reply.recharge) return reply.lines;
    if (!check.error.empty()) return {};
    std::vector<std::string> lines;
    lines.reserve(reply.lines.size() + 1);
    if (check.verified) lines.emplace_back(kRechargeOkText);
    lines.insert(lines.end(), reply.lines.begin(), reply.lines.end());
    return lines;
}

}  // namespace qm
