// libFuzzer target: arbitrary bytes in arbitrary reads through the assembler and the
// decoder, with arbitrary purchase texts for the recharge check, plus a command built from
// arbitrary inputs and fed back as its echo. Checks what must hold, not only that nothing
// crashes: the assembler's sums, the frames it hands out, and that no decoded value comes
// from past a frame's end.
//
// Input layout (FuzzedDataProvider): the two purchase texts, a command and the inputs it is
// built from, then reads of fuzzer-chosen sizes, each with a byte of choices (bit 0: a
// reply is awaited, so frames are decoded; bit 1: the reply timeout resets the assembler
// before the read).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "protocol/Assembler.h"
#include "protocol/Commands.h"
#include "protocol/Recharge.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Sum mod 256 of bytes[from] .. bytes[to - 1].
std::uint8_t Sum(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
    std::uint8_t sum = 0;
    for (std::size_t i = from; i < to; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

bool ValidUtf8(std::string_view s) {
    for (char32_t c : qm::Utf8Characters(s))
        if (c == 0xFFFD) return false;
    return true;
}

bool Preamble(std::span<const std::uint8_t> f) {
    return f[0] == qm::kPreamble && f[1] == qm::kPreamble && f[2] == qm::kPreamble &&
           f[3] == qm::kStartByte;
}

// The assembler's state agrees with the bytes it has collected.
void CheckAssembler(const qm::Assembler& a) {
    const std::int32_t pos = a.position();
    Check(pos == 0 || (pos >= 4 && pos <= qm::kMaxFramePos));
    Check((pos == 0) == (a.state() == qm::Assembler::State::Hunting));
    if (pos == 0) return;
    const auto bytes = a.Collected();
    Check(bytes.size() == static_cast<std::size_t>(pos));
    Check(Preamble(bytes));
    Check(a.runningSum() == Sum(bytes, 3, bytes.size()));
    Check(a.checksum() == Sum(bytes, 3, bytes.size() - 1));
}

// A completed frame: FE FE FE 68 ... CS 16, CS the sum from the 68, 256 positions at most,
// and as long as its L says.
void CheckFrame(std::span<const std::uint8_t> f) {
    Check(f.size() > qm::kPosL + 2 && f.size() <= qm::kMaxFramePos + 1);
    Check(f.size() == qm::kEndOffset + 1u + f[qm::kPosL]);
    Check(Preamble(f));
    Check(f.back() == qm::kEndByte);
    Check(f[f.size() - 2] == Sum(f, 3, f.size() - 2));
}

// What the decoder says about a frame stays within the frame.
void CheckReply(std::span<const std::uint8_t> f, const qm::Reply& r) {
    const std::size_t n = f.size();
    Check(r.frameText == qm::HexWithBlanks(f.data(), n));
    Check(ValidUtf8(r.logText));
    for (const std::string& line : r.lines) Check(ValidUtf8(line));
    Check(r.final() == (r.kind == qm::FrameKind::Reply));
    const bool known = r.kind == qm::FrameKind::Echo || r.kind == qm::FrameKind::Reply;
    Check(r.command.has_value() == known);
    Check(!known || n >= qm::kPosC + 3);
    if (r.kind == qm::FrameKind::Foreign) Check(r.logText.empty() && r.lines.empty());
    if (!known) Check(!r.address && !r.reading && !r.recharge && !r.debug && r.lines.empty());

    Check(!r.address || f[qm::kPosC] == 0x83);
    if (r.reading) {
        Check(f[qm::kPosC] == 0x81);
        Check(!r.reading->usage || n >= 23);
        Check(!r.reading->remaining || n >= 27);
        Check(!r.reading->purchased || n >= 31);
        Check(!r.reading->purchases || n >= 32);
        Check(!r.reading->status || n >= 33);
        Check(r.reading->valve().has_value() == r.reading->status.has_value());
    }
    if (r.debug) {
        Check(f[qm::kPosC] == 0xFF);
        Check(!r.debug->runningTime || n >= 23);
        Check(!r.debug->communications || n >= 45);
        Check(!r.debug->clock || (n >= 51 && r.debug->clock->size() == 19));
        Check(!r.debug->cardRecharges || (n >= 52 && f[qm::kPosL] == 0x24));
    }
    if (r.recharge) Check(f[qm::kPosC] == 0x84 && n >= 24);
}

// The recharge check against the texts the operator entered.
void CheckPurchase(const qm::Reply& r, std::string_view count, std::string_view amount) {
    const qm::RechargeCheck check = qm::CheckRecharge(*r.recharge, count, amount);
    const auto lines = qm::AppliedLines(r, check);
    if (!check.error.empty()) {
        Check(!check.verified && lines.empty());
        Check(check.error == qm::ConversionErrorText(count) ||
              check.error == qm::ConversionErrorText(amount));
        return;
    }
    Check(lines.size() == r.lines.size() + (check.verified ? 1 : 0));
    if (!check.verified) return;
    const auto c = qm::StrToInt(count);
    const auto a = qm::StrToInt(amount);
    Check(c && a && *c == r.recharge->count && *a >= 0 &&
          static_cast<std::uint32_t>(*a) == r.recharge->amount);
}

void CheckPreparation(qm::Command command, const qm::CommandInputs& inputs,
                      const qm::Preparation& prep) {
    for (const qm::InputSet& set : prep.sets) Check(inputs[set.input] == set.text);
    Check(prep.error.empty() || command == qm::Command::Recharge);
    if (command == qm::Command::Recharge && prep.error.empty()) {
        const auto count = qm::StrToInt(inputs[qm::Input::PurchaseCount]);
        Check(count && *count <= 255 && !inputs[qm::Input::PurchaseAmount].empty());
    }
    if (command == qm::Command::ReadData)
        for (int i = 0; i < qm::kBaseDigits; ++i) Check(inputs[qm::BaseDigit(i)] == "0");
}

// A built frame is well formed, and fed back it is the command's echo, whatever 0x16 its
// data holds.
void CheckBuilt(qm::Command command, const qm::BuiltFrame& built) {
    Check(built.error.empty() == (built.count > 0));
    if (built.count == 0) return;
    const std::span<const std::uint8_t> f(built.buffer.data(), std::size_t(built.count));
    Check(built.count == f[qm::kPosL] + 16);
    CheckFrame(f);
    const qm::CommandInfo& info = qm::Info(command);
    Check(f[qm::kPosC] == info.c && f[qm::kPosDI0] == info.di0 && f[qm::kPosDI1] == info.di1);
    Check(f[qm::kPosL] == 3 + info.dataLength);

    qm::Assembler assembler;
    const std::uint8_t* p = f.data();
    const std::uint8_t* const end = p + f.size();
    Check(assembler.Feed(p, end) && p == end);  // its own 0x16 closes it, nothing before
    const qm::Reply echo = qm::Decode(assembler.Frame());
    Check(echo.kind == qm::FrameKind::Echo && echo.command == command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string countText = in.ConsumeRandomLengthString(12);
    const std::string amountText = in.ConsumeRandomLengthString(12);

    // A command built from arbitrary inputs.
    qm::CommandInputs inputs = qm::CommandInputs::Initial();
    const auto command =
        static_cast<qm::Command>(in.ConsumeIntegralInRange(0, qm::kCommandCount - 1));
    inputs[qm::Input::Factory] = in.ConsumeRandomLengthString(8);
    inputs[qm::Input::Meter] = in.ConsumeRandomLengthString(10);
    inputs[qm::BaseDigit(in.ConsumeIntegralInRange(0, qm::kBaseDigits - 1))] =
        in.ConsumeRandomLengthString(3);
    inputs[qm::Input::PurchaseCount] = countText;
    inputs[qm::Input::PurchaseAmount] = amountText;
    inputs.valve = static_cast<qm::ValveChoice>(in.ConsumeIntegralInRange(-1, 1));
    const qm::LocalTime now{in.ConsumeIntegralInRange(0, 99999), in.ConsumeIntegralInRange(0, 99),
                            in.ConsumeIntegralInRange(0, 99),    in.ConsumeIntegralInRange(0, 99),
                            in.ConsumeIntegralInRange(0, 99),    in.ConsumeIntegralInRange(0, 99)};
    const qm::Preparation prep = qm::PrepareInputs(command, inputs);
    CheckPreparation(command, inputs, prep);
    CheckBuilt(command, qm::BuildFrame(command, inputs, now));

    // The scrambling is undone exactly.
    qm::AddressBytes address{};
    for (auto& b : address) b = in.ConsumeIntegral<std::uint8_t>();
    const auto count = in.ConsumeIntegral<std::uint8_t>();
    const auto amount = in.ConsumeIntegral<std::uint32_t>();
    const qm::RechargeValues back =
        qm::UnscrambleRecharge(address, qm::ScrambleRecharge(address, count, amount));
    Check(back.count == count && back.amount == amount);

    // The rest arrives in reads of any size.
    qm::Assembler assembler;
    while (in.remaining_bytes() > 0) {
        const auto choice = in.ConsumeIntegral<std::uint8_t>();
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 300);
        const std::vector<std::uint8_t> read = in.ConsumeBytes<std::uint8_t>(n);
        if (choice & 2) assembler.Reset();
        const std::uint8_t* p = read.data();
        const std::uint8_t* const end = p + read.size();
        for (;;) {
            const bool completed = assembler.Feed(p, end);
            CheckAssembler(assembler);
            if (!completed) {
                Check(p == end);
                break;
            }
            Check(p[-1] == qm::kEndByte);
            const auto frame = assembler.Frame();
            CheckFrame(frame);
            if (choice & 1) {
                const qm::Reply reply = qm::Decode(frame);
                CheckReply(frame, reply);
                if (reply.recharge) CheckPurchase(reply, countText, amountText);
            }
        }
    }
    return 0;
}
