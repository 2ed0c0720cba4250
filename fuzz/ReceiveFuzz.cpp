// libFuzzer target: arbitrary bytes in arbitrary reads through the receive path, with
// arbitrary texts in the purchase fields, plus command frames built from arbitrary texts.
//
// Input layout (FuzzedDataProvider): the two purchase texts, a command and the texts it is
// built from, then reads of fuzzer-chosen sizes, each with a flag saying whether a reply
// is awaited when a frame completes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "protocol/Commands.h"
#include "protocol/Receiver.h"
#include "protocol/Recharge.h"
#include "protocol/Text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool ValidUtf8(std::string_view s) {
    return qm::Utf16ToUtf8(qm::Utf8ToUtf16(s)) == s;
}

class FuzzWindow : public qm::MeterWindow {
  public:
    void WriteLogPrintMemo(std::string_view text) override { Check(ValidUtf8(text)); }
    void PlainLine(std::string_view text) override { Check(ValidUtf8(text)); }
    void StopSendTimer() override {}
    void SetFieldText(qm::Field field, std::string_view text) override {
        // Replies write only the address and the digit edits, in ASCII.
        Check(field != qm::Field::RechargeCountEdit && field != qm::Field::RechargeDataEdit);
        for (char c : text) Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    }
    void SetValveState(int index) override { Check(index == 0 || index == 1); }
    std::optional<std::int32_t> ReadFieldNumber(qm::Field field) override {
        return qm::StrToInt(texts[field]);
    }
    bool ReplyAwaited() override { return awaited; }

    qm::FieldTexts texts = qm::FieldTexts::Initial();
    bool awaited = true;
};

void CheckAssembler(const qm::Assembler& a) {
    Check(a.RxdDataCont == 0 || (a.RxdDataCont >= 4 && a.RxdDataCont <= qm::kMaxFramePos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FuzzWindow window;
    window.texts[qm::Field::RechargeCountEdit] = qm::Utf8ToUtf16(in.ConsumeRandomLengthString(12));
    window.texts[qm::Field::RechargeDataEdit] = qm::Utf8ToUtf16(in.ConsumeRandomLengthString(12));

    // A command built from arbitrary texts goes out as its echo would come back.
    qm::FieldTexts texts = qm::FieldTexts::Initial();
    const auto command =
        static_cast<qm::Command>(in.ConsumeIntegralInRange(0, qm::kCommandCount - 1));
    texts[qm::Field::EditFactoryAdd] = qm::Utf8ToUtf16(in.ConsumeRandomLengthString(8));
    texts[qm::Field::EditTabAdd] = qm::Utf8ToUtf16(in.ConsumeRandomLengthString(10));
    texts[qm::BaseDigitField(in.ConsumeIntegralInRange(0, qm::kBaseDigits - 1))] =
        qm::Utf8ToUtf16(in.ConsumeRandomLengthString(3));
    texts[qm::Field::RechargeCountEdit] = window.texts[qm::Field::RechargeCountEdit];
    texts[qm::Field::RechargeDataEdit] = window.texts[qm::Field::RechargeDataEdit];
    texts.valveIndex = in.ConsumeIntegralInRange(-1, 1);
    const qm::LocalTime now{in.ConsumeIntegralInRange(0, 99999), in.ConsumeIntegralInRange(0, 99),
                            in.ConsumeIntegralInRange(0, 99),    in.ConsumeIntegralInRange(0, 99),
                            in.ConsumeIntegralInRange(0, 99),    in.ConsumeIntegralInRange(0, 99)};
    const qm::Preparation prep = qm::PrepareFields(command, texts);
    const qm::BuiltFrame frame = qm::BuildFrame(command, texts, now);
    Check(frame.error.empty() == (frame.count > 0));
    if (prep.error.empty() && frame.count > 0) {
        Check(frame.count == frame.buffer[qm::kPosL] + 16);
        Check(frame.buffer[frame.count - 1] == qm::kEndByte);
    }

    qm::Receiver receiver(window);
    if (frame.count > 0) {
        receiver.ProcessRxdData(frame.buffer.data(), static_cast<std::uint32_t>(frame.count));
        CheckAssembler(receiver.assembler());
    }

    // The scrambling is undone exactly.
    qm::AddressBytes address{};
    for (auto& b : address) b = in.ConsumeIntegral<std::uint8_t>();
    const auto count = in.ConsumeIntegral<std::uint8_t>();
    const auto amount = in.ConsumeIntegral<std::uint32_t>();
    const qm::RechargeValues back =
        qm::UnscrambleRecharge(address, qm::ScrambleRecharge(address, count, amount));
    Check(back.count == count && back.amount == amount);

    // The rest arrives in reads of any size.
    while (in.remaining_bytes() > 0) {
        window.awaited = in.ConsumeBool();
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 300);
        const std::vector<std::uint8_t> read = in.ConsumeBytes<std::uint8_t>(n);
        receiver.ProcessRxdData(read.data(), static_cast<std::uint32_t>(read.size()));
        CheckAssembler(receiver.assembler());
    }
    return 0;
}
