// Reply decoding: which frame a completed frame is, its log line, and the data it carries.
#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "protocol/Frame.h"
#include "protocol/Receiver.h"
#include "protocol/Recharge.h"

namespace qm {

namespace {

using Buffer = std::array<std::uint8_t, kRxdBufferSize>;

// What a recognised frame carries beyond its log line.
enum class Data : std::uint8_t { None, Address, MeterData, Recharge, Debug };

struct Row {
    std::uint8_t c;
    bool anyId;  // the identifier is not looked at
    std::uint8_t di0, di1;
    std::string_view label;
    bool reply;  // a reply stops the reply timer, and its line ends with CR LF
    Data data;
};

// clang-format off
constexpr Row kRows[] = {
    {0x01, false, 0x90, 0x1F, " 读取数据命令回显：", false, Data::None},
    {0x03, true,  0x00, 0x00, "读取表号命令回显：",  false, Data::None},
    {0x04, false, 0xA0, 0xFF, "校准时钟命令回显：",  false, Data::None},
    {0x04, false, 0xA0, 0x17, "阀门控制命令回显：",  false, Data::None},
    {0x04, false, 0xA0, 0x21, "清零仪表命令回显：",  false, Data::None},
    {0x04, false, 0xA0, 0x13, "写入充值命令回显：",  false, Data::None},
    {0x15, true,  0x00, 0x00, "写入表号命令回显：",  false, Data::None},
    {0x16, true,  0x00, 0x00, "写表底数命令回显：",  false, Data::None},
    {0xEF, true,  0x00, 0x00, "调试信息命令回显：",  false, Data::None},
    {0x81, false, 0x90, 0x1F, "读取数据回码信息：",  true,  Data::MeterData},
    {0x83, true,  0x00, 0x00, "读取表号回码信息：",  true,  Data::Address},
    {0x84, false, 0xA0, 0xFF, "校准时钟回码信息：",  true,  Data::None},
    {0x84, false, 0xA0, 0x17, "阀门控制回码信息：",  true,  Data::None},
    {0x84, false, 0xA0, 0x21, "清零仪表回码信息：",  true,  Data::None},
    {0x84, false, 0xA0, 0x13, "写入充值回码信息：",  true,  Data::Recharge},
    {0x95, true,  0x00, 0x00, "写入表号回码信息：",  true,  Data::None},
    {0x96, true,  0x00, 0x00, "写表底数回码信息：",  true,  Data::None},
    {0xFF, true,  0x00, 0x00, "调试信息回码信息：",  true,  Data::Debug},
};
// clang-format on

constexpr std::string_view kUnknownLabel = "未知信息：";
constexpr std::string_view kCrLf = "\r\n";
// Said in place of the data fields that lie past the end of a short reply.
constexpr std::string_view kIncompleteLabel = "回码数据不完整：缺少";
constexpr std::string_view kListSeparator = "、";

// A frame must hold C, L, DI0, DI1, SER and CS before its 0x16 to be told apart at all.
constexpr std::int32_t kMinEndPos = kPosSER + 2;

enum class Form : std::uint8_t { Usage, Dec, SignedDec, Hex2, Clock, Status };

struct DataField {
    int pos;
    int width;
    std::string_view label;
    Form form;
};

// clang-format off
constexpr DataField kMeterDataFields[] = {
    {17, 4, "累计用量：", Form::Usage},
    {21, 4, "剩余用量：", Form::SignedDec},
    {25, 4, "总购买量：", Form::Dec},
    {29, 1, "购买次数：", Form::Dec},
    {30, 1, "仪表状态：", Form::Status},
};

// The last line is there only when L says the frame carries it.
constexpr DataField kDebugFields[] = {
    {17, 4, "运行时间：",   Form::Dec},
    {21, 1, "复位次数：",   Form::Dec},
    {22, 1, "复位标志：0x", Form::Hex2},
    {23, 1, "校准因子：",   Form::Dec},
    {24, 4, "时钟主频：",   Form::Dec},
    {28, 4, "系统电压：",   Form::Dec},
    {32, 1, "告警标志：0x", Form::Hex2},
    {33, 2, "寻卡宽度：",   Form::Dec},
    {35, 4, "读卡次数：",   Form::Dec},
    {39, 4, "通信次数：",   Form::Dec},
    {43, 6, "系统时钟：20", Form::Clock},
    {49, 1, "卡充次数：",   Form::Dec},
};
// clang-format on
constexpr std::uint8_t kDebugLengthWithCardCount = 0x24;

constexpr std::string_view kRechargeOk = "充值成功";
constexpr std::string_view kRechargeCountLabel = "表内充值次数：";
constexpr std::string_view kRechargeAmountLabel = "表内末次成功购买量：";
constexpr int kRechargeDataWidth = 5;

// One log line, built without allocating. The longest line is a label and the text of a
// frame of 256 positions.
class Line {
  public:
    Line& operator<<(std::string_view s) {
        const std::size_t n = std::min(s.size(), buf_.size() - size_);
        std::copy_n(s.data(), n, buf_.data() + size_);
        size_ += n;
        return *this;
    }
    Line& Dec(std::int64_t v) {
        char tmp[24];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        return *this << std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp));
    }
    Line& Hex2(std::uint8_t b) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const char pair[2] = {kDigits[b >> 4], kDigits[b & 0x0F]};
        return *this << std::string_view(pair, 2);
    }
    std::string_view view() const { return {buf_.data(), size_}; }

  private:
    std::array<char, 1024> buf_;
    std::size_t size_ = 0;
};

// The frame just completed; a field is read only when it lies within the frame's data.
class Frame {
  public:
    Frame(const Buffer& b, std::int32_t endPos) : b_(b), lastData_(endPos - 2) {}
    std::uint8_t operator[](int pos) const { return b_[pos]; }
    bool Holds(int pos, int width) const { return pos + width - 1 <= lastData_; }
    std::uint32_t Number(int pos, int width) const {
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v = (v << 8) | b_[pos + i];
        return v;
    }
    AddressBytes Address() const {
        AddressBytes a;
        std::copy_n(b_.begin() + kPosA0, a.size(), a.begin());
        return a;
    }

  private:
    const Buffer& b_;
    int lastData_;
};

// Names the fields that the reply lacks, in one plain line that ends as the block would.
void IncompleteLine(std::span<const DataField> missing, bool closeBlock, MeterWindow& window) {
    Line line;
    line << kIncompleteLabel;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const std::string_view label = missing[i].label;
        if (i != 0) line << kListSeparator;
        line << label.substr(0, label.find("："));
    }
    if (closeBlock) line << kCrLf;
    window.PlainLine(line.view());
}

void StatusText(std::uint8_t status, Line& line, MeterWindow& window) {
    switch (status & 0x03) {
        case 0:
            window.SetValveState(0);
            line << "[阀门:打开]";
            break;
        case 1:
            window.SetValveState(1);
            line << "[阀门:关闭]";
            break;
        default:
            break;  // 2 and 3 say nothing about the valve
    }
    line << ((status & 0x04) ? "[电压:欠压]" : "[电压:正常]");
    line << ((status & 0x20) ? "[磁扰:异常]" : "[磁扰:正常]");
}

// One plain line per field, in order; the block's last line ends with CR LF when it closes
// the block.
void DecodeFields(const Frame& frame, std::span<const DataField> fields, bool closeBlock,
                  MeterWindow& window) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const DataField& f = fields[i];
        if (!frame.Holds(f.pos, f.width)) {
            IncompleteLine(fields.subspan(i), closeBlock, window);
            return;
        }
        Line line;
        line << f.label;
        const std::uint32_t value = f.width <= 4 ? frame.Number(f.pos, f.width) : 0;
        switch (f.form) {
            case Form::Usage:
            case Form::Dec:
                line.Dec(value);
                break;
            case Form::SignedDec:
                line.Dec(static_cast<std::int32_t>(value));
                break;
            case Form::Hex2:
                line.Hex2(frame[f.pos]);
                break;
            case Form::Clock:
                line.Hex2(frame[f.pos]) << "/";
                line.Hex2(frame[f.pos + 1]) << "/";
                line.Hex2(frame[f.pos + 2]) << "-";
                line.Hex2(frame[f.pos + 3]) << ":";
                line.Hex2(frame[f.pos + 4]) << ":";
                line.Hex2(frame[f.pos + 5]);
                break;
            case Form::Status:
                StatusText(frame[f.pos], line, window);
                break;
        }
        if (closeBlock && i + 1 == fields.size()) line << kCrLf;
        window.PlainLine(line.view());
        if (f.form != Form::Usage) continue;
        // The digit edits show hundredths of a tonne, most significant digit first.
        std::uint32_t divisor = 100000000;
        for (int d = 0; d < kBaseDigits; ++d, divisor /= 10) {
            const char digit = static_cast<char>('0' + (value / divisor) % 10);
            window.SetFieldText(BaseDigitField(d), std::string_view(&digit, 1));
        }
    }
}

void DecodeAddress(const Frame& frame, MeterWindow& window) {
    Line text;
    for (int pos = kPosA0 + 6; pos >= kPosA0; --pos) text.Hex2(frame[pos]);
    window.SetFieldText(Field::EditFactoryAdd, text.view().substr(0, 6));
    window.SetFieldText(Field::EditTabAdd, text.view().substr(6, 8));
}

// Checks the meter's purchase against the two purchase fields. A field that does not
// convert has been reported by the window; the rest of this reply is then skipped.
void DecodeRecharge(const Frame& frame, MeterWindow& window) {
    static constexpr DataField kShown[] = {
        {kPosData, kRechargeDataWidth, kRechargeCountLabel, Form::Dec},
        {kPosData, kRechargeDataWidth, kRechargeAmountLabel, Form::Dec}};
    if (!frame.Holds(kPosData, kRechargeDataWidth)) {
        IncompleteLine(kShown, true, window);
        return;
    }
    RechargeData data;
    for (int i = 0; i < kRechargeDataWidth; ++i) data[i] = frame[kPosData + i];
    const RechargeValues meter = UnscrambleRecharge(frame.Address(), data);

    const auto count = window.ReadFieldNumber(Field::RechargeCountEdit);
    if (!count) return;
    if (*count == meter.count) {
        const auto amount = window.ReadFieldNumber(Field::RechargeDataEdit);
        if (!amount) return;
        if (*amount >= 0 && static_cast<std::uint32_t>(*amount) == meter.amount)
            window.PlainLine(kRechargeOk);
    }
    Line countLine;
    countLine << kRechargeCountLabel;
    countLine.Dec(meter.count);
    window.PlainLine(countLine.view());
    Line amountLine;
    amountLine << kRechargeAmountLabel;
    amountLine.Dec(meter.amount) << kCrLf;
    window.PlainLine(amountLine.view());
}

const Row* FindRow(std::uint8_t c, std::uint8_t di0, std::uint8_t di1, bool& codeKnown) {
    codeKnown = false;
    for (const Row& row : kRows) {
        if (row.c != c) continue;
        codeKnown = true;
        if (row.anyId || (row.di0 == di0 && row.di1 == di1)) return &row;
    }
    return nullptr;
}

}  // namespace

void DecodeFrame(const Buffer& buff, std::int32_t endPos, std::string_view frameText,
                 MeterWindow& window) {
    bool codeKnown = false;
    const Row* row = nullptr;
    if (endPos >= kMinEndPos && endPos < kRxdBufferSize)
        row = FindRow(buff[kPosC], buff[kPosDI0], buff[kPosDI1], codeKnown);
    if (!row) {
        // A known code with another identifier is consumed without a word.
        if (codeKnown) return;
        Line line;
        line << kUnknownLabel << frameText;
        window.WriteLogPrintMemo(line.view());
        return;
    }

    const Frame frame(buff, endPos);
    if (row->data == Data::Address) DecodeAddress(frame, window);
    Line line;
    line << row->label << frameText;
    if (row->reply) line << kCrLf;
    window.WriteLogPrintMemo(line.view());
    if (row->reply) window.StopSendTimer();

    switch (row->data) {
        case Data::None:
        case Data::Address:
            break;
        case Data::MeterData:
            DecodeFields(frame, kMeterDataFields, true, window);
            break;
        case Data::Recharge:
            DecodeRecharge(frame, window);
            break;
        case Data::Debug: {
            const bool withCardCount = frame[kPosL] == kDebugLengthWithCardCount;
            std::span<const DataField> fields = kDebugFields;
            if (!withCardCount) fields = fields.first(fields.size() - 1);
            DecodeFields(frame, fields, withCardCount, window);
            break;
        }
    }
}

}  // namespace qm
