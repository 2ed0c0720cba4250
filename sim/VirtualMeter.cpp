/*
 * Implements the simulated meter. Receive feeds the line's bytes one at a time into the assembler,
 * and each completed frame goes to HandleFrame, which filters it by addressing and by the command
 * table, then answers through Reply or Refuse. Every result is appended to one Output vector in
 * line order: the echo of the bytes received so far, then the reply or a note, so the caller can
 * write them out as they come. MeterState holds the readings and counters that commands read and
 * change; Tick is the only other way they change, by running the clock and drawing water. Clock
 * values cross the wire as packed decimal through MeterClock's Packed and FromPacked.
 */
#include "sim/VirtualMeter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "protocol/Commands.h"
#include "protocol/Recharge.h"
#include "protocol/Text.h"

namespace qm::sim {

namespace {

// Shortest frame with identifier and SER: L = 3; the longest that fits positions 0..255.
constexpr int kMinL = 3;
// Ties the largest L to kMaxFramePos with the same 15-byte overhead that CheckLength uses as a
// frame's full length, 15 + L.
constexpr int kMaxL = kMaxFramePos - 15;

// Each nibble must be 0..9: 0x59 passes, 0x5A does not.
bool IsPackedDecimal(std::uint8_t b) {
    return (b >> 4) <= 9 && (b & 0x0F) <= 9;
}
// 0x59 gives 5 * 10 + 9 = 59; meaningful only for a byte that passed IsPackedDecimal.
int FromPackedDecimal(std::uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}
// Expects 0..99: 23 becomes 0x23.
std::uint8_t ToPackedDecimal(int v) {
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// Big-endian: 0x01020304 appends 01 02 03 04.
void PutU32(std::vector<std::uint8_t>& data, std::uint32_t v) {
    data.push_back(static_cast<std::uint8_t>(v >> 24));
    data.push_back(static_cast<std::uint8_t>(v >> 16));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v));
}

// Reads the first four bytes big-endian, the inverse of PutU32; the span must hold at least four.
std::uint32_t GetU32(std::span<const std::uint8_t> d) {
    return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) |
           d[3];
}

// Two hex digits of one byte through AppendHexByte, for the text of notes.
std::string HexByte(std::uint8_t b) {
    std::string s;
    AppendHexByte(s, b);
    return s;
}

// True when some command of the table uses c as its control code; HandleFrame uses this to tell a
// request from another meter's reply.
bool IsRequestCode(std::uint8_t c) {
    const auto& table = CommandTable();
    return std::any_of(table.begin(), table.end(),
                       [c](const CommandInfo& info) { return info.c == c; });
}

// Produces text such as 2024-02-29 08:05:00.
std::string ClockText(const MeterClock& c) {
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return s;
}

}  // namespace

// --- clock ---

void MeterClock::Advance(std::uint64_t seconds) {
    using namespace std::chrono;
    // The fields become one point in time so that chrono does all the carrying. For example,
    // 2024-02-28 23:59:30 plus 45 s gives 2024-02-29 00:00:15.
    const sys_days date{std::chrono::year{year} / std::chrono::month{unsigned(month)} /
                        std::chrono::day{unsigned(day)}};
    const sys_seconds t = date + hours{hour} + minutes{minute} + std::chrono::seconds{second} +
                          std::chrono::seconds{static_cast<std::int64_t>(seconds)};
    // floor<days> splits the point into date and time of day. The remainder is below 24 h, so
    // hh_mm_ss yields the hour, minute and second fields.
    const sys_days newDate = floor<days>(t);
    const year_month_day ymd{newDate};
    const hh_mm_ss<std::chrono::seconds> time{t - newDate};
    year = int(ymd.year());
    month = int(unsigned(ymd.month()));
    day = int(unsigned(ymd.day()));
    hour = int(time.hours().count());
    minute = int(time.minutes().count());
    second = int(time.seconds().count());
}

// Only the year within the century travels: 2024 becomes 0x24.
std::array<std::uint8_t, 6> MeterClock::Packed() const {
    return {ToPackedDecimal(year % 100), ToPackedDecimal(month),  ToPackedDecimal(day),
            ToPackedDecimal(hour),       ToPackedDecimal(minute), ToPackedDecimal(second)};
}

// Parses into a local copy, so `out` stays untouched whenever false is returned.
bool MeterClock::FromPacked(std::span<const std::uint8_t, 6> bytes, MeterClock& out) {
    if (!std::all_of(bytes.begin(), bytes.end(), IsPackedDecimal)) return false;
    MeterClock c;
    // The year byte 0x24 gives 2024; the wire has no century.
    c.year = 2000 + FromPackedDecimal(bytes[0]);
    c.month = FromPackedDecimal(bytes[1]);
    c.day = FromPackedDecimal(bytes[2]);
    c.hour = FromPackedDecimal(bytes[3]);
    c.minute = FromPackedDecimal(bytes[4]);
    c.second = FromPackedDecimal(bytes[5]);
    const std::chrono::year_month_day ymd{std::chrono::year{c.year},
                                          std::chrono::month{unsigned(c.month)},
                                          std::chrono::day{unsigned(c.day)}};
    // ymd.ok() rejects dates that do not exist, such as day 0x30 of month 0x02, or month 0; the
    // time fields are bounded separately.
    if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return false;
    out = c;
    return true;
}

// --- state ---

std::uint8_t MeterState::Status() const {
    // Bit 0 set means the valve is closed. A closed valve with magnetic interference gives 0x01 |
    // 0x20 = 0x21.
    std::uint8_t s = valveOpen ? 0x00 : 0x01;
    if (lowVoltage) s |= 0x04;
    if (magnetic) s |= 0x20;
    return s;
}

// --- receiving ---

std::vector<VirtualMeter::Output> VirtualMeter::Receive(std::span<const std::uint8_t> bytes) {
    std::vector<Output> out;
    std::size_t echoed = 0;  // bytes before this index have been echoed
    // Emits one Echo output for the bytes from `echoed` up to `end`. It advances `echoed` even
    // with echo off, so later echoes start at the right byte.
    const auto echoUpTo = [&](std::size_t end) {
        if (echo_ && end > echoed)
            out.push_back({Output::Kind::Echo, {bytes.begin() + echoed, bytes.begin() + end}, {}});
        echoed = end;
    };
    // Bytes are fed one at a time so that a frame ending in the middle of a chunk is answered
    // before the bytes after it are echoed. For example, a 30-byte chunk whose frame ends at index
    // 19 gives an echo of 20 bytes, the reply, then one echo of the last 10.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t* p = bytes.data() + i;
        if (!assembler_.Feed(p, p + 1)) {
            // Runs after every byte that did not complete a frame, so an overlong frame is dropped
            // as soon as it passes its bound.
            CheckLength(out);
            continue;
        }
        echoUpTo(i + 1);  // the line's copy of the frame comes back before the reply
        HandleFrame(out);
    }
    // Whatever followed the last completed frame, or the whole chunk if none completed, is echoed
    // here.
    echoUpTo(bytes.size());
    return out;
}

// A frame that has run past the end its L announces without a correct checksum (or whose L
// cannot be right) is given up at once, so that the next frame is recognised on its own.
void VirtualMeter::CheckLength(std::vector<Output>& out) {
    const std::span<const std::uint8_t> collected = assembler_.Collected();
    const auto count = static_cast<std::int32_t>(collected.size());
    // Until the L byte has arrived there is nothing to check.
    if (count <= kPosL) return;
    const int l = collected[kPosL];
    // With L = 3, up to 18 collected bytes are allowed. A 19th byte without a completed frame, or
    // an L below 3 or above kMaxL, drops everything collected.
    if (l >= kMinL && l <= kMaxL && count <= 15 + l) return;
    Note(out, "frame dropped (wrong checksum or length): " +
                  HexWithBlanks(collected.data(), collected.size()));
    assembler_.Reset();
}

// Notes carry no bytes; they only reach the caller's log.
void VirtualMeter::Note(std::vector<Output>& out, std::string what) {
    out.push_back({Output::Kind::Note, {}, std::move(what)});
}

// Reads request_, so it is only valid after HandleFrame has set it; Refuse uses the other overload
// for that reason.
void VirtualMeter::Reply(std::vector<Output>& out, std::string what,
                         std::span<const std::uint8_t> data) {
    Reply(out, request_->replyC, data, std::move(what));
}

void VirtualMeter::Reply(std::vector<Output>& out, std::uint8_t c,
                         std::span<const std::uint8_t> data, std::string what) {
    // The reply carries the request's own DI0 and DI1 back, read from the assembler's current
    // frame, so it must be called while that frame is still held.
    const std::span<const std::uint8_t> b = assembler_.Frame();
    CommandBuffer frame{};
    const int n = BuildCommandFrame(frame, false, state_.address, c, b[kPosDI0], b[kPosDI1], data);
    out.push_back({Output::Kind::Reply, std::vector<std::uint8_t>(frame.begin(), frame.begin() + n),
                   std::move(what)});
}

// Answers with the received control code ORed with kErrorFlag (0x01 would become 0xC1) and no
// data. It reads the frame itself, not request_, so it works before request_ is set.
void VirtualMeter::Refuse(std::vector<Output>& out, std::string why) {
    const std::uint8_t c = assembler_.Frame()[kPosC];
    Reply(out, static_cast<std::uint8_t>(c | kErrorFlag), {}, "refused: " + why);
}

// The filters run in a fixed order: too short, not a request, not addressed here, unknown code,
// broadcast not allowed, unknown identifier, wrong data length. Only then does the command act.
// Each early exit leaves a note or a refusal.
void VirtualMeter::HandleFrame(std::vector<Output>& out) {
    const std::span<const std::uint8_t> b = assembler_.Frame();
    const std::string frame = HexWithBlanks(b.data(), b.size());
    // A frame too short for an identifier and SER is nobody's request.
    if (b[kPosL] < kMinL) return Note(out, "frame too short, ignored: " + frame);
    const std::uint8_t t = b[kPosT];
    AddressBytes address;
    std::copy_n(b.begin() + kPosA0, address.size(), address.begin());
    const std::uint8_t c = b[kPosC];
    // Data runs from kPosData for L - kMinL bytes: L = 3 gives none, L = 7 gives four.
    const std::span<const std::uint8_t> data(b.data() + kPosData, b[kPosL] - kMinL);

    // A reply of any command is some other meter talking.
    bool codeKnown = false;
    // FindRow both sets codeKnown and returns a match whose info may be null for a known code with
    // an unmatched identifier.
    const RowMatch match = FindRow(c, b[kPosDI0], b[kPosDI1], codeKnown);
    if (codeKnown && !IsRequestCode(c)) return Note(out, "not a request, ignored: " + frame);
    // A broadcast needs T and every address byte to equal kBroadcast; one differing byte makes it
    // neither broadcast nor, unless T and the address match, this meter's.
    const bool broadcast =
        t == kBroadcast &&
        std::all_of(address.begin(), address.end(), [](std::uint8_t a) { return a == kBroadcast; });
    const bool mine = t == kTypeAddressed && address == state_.address;
    if (!broadcast && !mine)
        return Note(out, "for meter " + AddressText(address) + " (T " + HexByte(t) +
                             "), not answered: " + frame);
    if (!codeKnown)
        return Note(out, "unknown control code " + HexByte(c) + ", not answered: " + frame);
    const CommandInfo* info = match.info;
    if (broadcast && (!info || !info->broadcast))
        return Note(out, "broadcast of control code " + HexByte(c) + " not answered: " + frame);

    // Counted after the addressing checks but before the content checks, so requests that are
    // refused still count.
    ++state_.framesReceived;
    // A request code with an identifier of none of its commands, or a write under a code
    // that names one command whatever the identifier, but not with that command's own.
    if (!info || (info->dataLength > 0 && (b[kPosDI0] != info->di0 || b[kPosDI1] != info->di1)))
        return Refuse(out, "unknown item " + HexByte(b[kPosDI0]) + HexByte(b[kPosDI1]));
    // Set only once the identifier has matched; the Reply overload without a code takes replyC
    // from it.
    request_ = info;
    if (data.size() != info->dataLength)
        return Refuse(out, std::string(info->cliName) + ": wrong length");
    switch (info->command) {
        case Command::ReadAddress:
            return Reply(out, "read address: " + AddressText(state_.address));
        case Command::ReadData: {
            std::vector<std::uint8_t> d;
            PutU32(d, state_.usage);
            // remaining is signed; converting to uint32 keeps the two's-complement bits, so -1
            // travels as FF FF FF FF.
            PutU32(d, static_cast<std::uint32_t>(state_.remaining));
            PutU32(d, state_.total);
            d.push_back(state_.count);
            d.push_back(state_.Status());
            return Reply(out,
                         "read data: usage " + std::to_string(state_.usage) + ", remaining " +
                             std::to_string(state_.remaining) + ", total " +
                             std::to_string(state_.total) + ", count " +
                             std::to_string(state_.count) + ", status " + HexByte(state_.Status()),
                         d);
        }
        case Command::WriteAddress:
            if (!std::all_of(data.begin(), data.end(), IsPackedDecimal))
                return Refuse(out, "write address: not decimal digits");
            // Later frames must carry the new address to match `mine`. The reply is built from
            // state_.address and so already carries the new address.
            std::copy(data.begin(), data.end(), state_.address.begin());
            return Reply(out, "address now " + AddressText(state_.address));
        case Command::BaseReading:
            // Overwrites usage with the four data bytes, big-endian.
            state_.usage = GetU32(data);
            return Reply(out, "base reading: usage now " + std::to_string(state_.usage));
        case Command::Valve:
            // Any byte other than the two valve marks is refused and leaves the valve as it was.
            if (data[0] != kValveOpen && data[0] != kValveClose)
                return Refuse(out, "valve: unknown state");
            state_.valveOpen = data[0] == kValveOpen;
            return Reply(out, state_.valveOpen ? "valve opened" : "valve closed");
        case Command::Recharge:
            return HandleRecharge(out, data);
        case Command::Clear:
            if (data[0] != kClearMark) return Refuse(out, "clear: wrong mark");
            // Readings and purchases return to zero; address, clock, valve and debug counters
            // stay.
            state_.usage = 0;
            state_.remaining = 0;
            state_.total = 0;
            state_.count = 0;
            state_.lastAmount = 0;
            return Reply(out, "cleared");
        case Command::Clock:
            // A refused clock leaves state_.clock as it was, because FromPacked writes only on
            // success.
            if (!MeterClock::FromPacked(data.first<6>(), state_.clock))
                return Refuse(out, "clock: not a valid date and time");
            return Reply(out, "clock set to " + ClockText(state_.clock));
        case Command::Debug: {
            std::vector<std::uint8_t> d;
            PutU32(d, state_.runningSeconds);
            d.push_back(state_.resetCount);
            d.push_back(state_.resetFlags);
            d.push_back(state_.calibration);
            PutU32(d, state_.clockHz);
            PutU32(d, state_.VoltageMillivolts());
            d.push_back(state_.Status() & 0xFC);  // alarm flags: the status byte's alarm bits
            d.push_back(static_cast<std::uint8_t>(state_.cardSearchWidth >> 8));
            d.push_back(static_cast<std::uint8_t>(state_.cardSearchWidth));
            PutU32(d, state_.cardReads);
            PutU32(d, state_.framesReceived);
            // The clock goes into the debug reply in the same six packed bytes the clock command
            // uses.
            const auto clock = state_.clock.Packed();
            d.insert(d.end(), clock.begin(), clock.end());
            d.push_back(state_.cardRecharges);
            return Reply(out,
                         "debug: clock " + ClockText(state_.clock) + ", frames " +
                             std::to_string(state_.framesReceived),
                         d);
        }
    }
}

// A purchase is taken only as the next one in sequence (count + 1); the reply always carries
// the count and the last amount the meter holds, so the tool can tell whether it was taken.
void VirtualMeter::HandleRecharge(std::vector<Output>& out, std::span<const std::uint8_t> data) {
    // A size check of its own against RechargeData, separate from the command's dataLength.
    if (data.size() != std::tuple_size_v<RechargeData>)
        return Refuse(out, "recharge: wrong length");
    RechargeData scrambled;
    std::copy(data.begin(), data.end(), scrambled.begin());
    // The request is unscrambled with the meter's own address, so a recharge meant for another
    // address decodes to other values.
    const RechargeValues asked = UnscrambleRecharge(state_.address, scrambled);

    std::string what;
    // Sums are taken in wider types so that overflow is caught before storing. For example,
    // remaining 2147483000 plus amount 1000 passes the int32 maximum and is refused.
    const std::int64_t remaining = std::int64_t{state_.remaining} + asked.amount;
    const std::uint64_t total = std::uint64_t{state_.total} + asked.amount;
    // With count 4 the meter takes only purchase 5. A repeated 4 is refused and the state is
    // untouched.
    if (unsigned{asked.count} != unsigned{state_.count} + 1) {
        what = "recharge refused: count " + std::to_string(asked.count) + ", expected " +
               std::to_string(unsigned{state_.count} + 1);
    } else if (remaining > std::numeric_limits<std::int32_t>::max() ||
               total > std::numeric_limits<std::uint32_t>::max()) {
        what = "recharge refused: amount " + std::to_string(asked.amount) + " overflows";
    } else {
        state_.count = asked.count;
        state_.lastAmount = asked.amount;
        state_.remaining = static_cast<std::int32_t>(remaining);
        state_.total = static_cast<std::uint32_t>(total);
        what = "recharge " + std::to_string(asked.count) + " accepted: amount " +
               std::to_string(asked.amount) + ", remaining " + std::to_string(state_.remaining);
    }
    // Built from the state after the decision, so a refused request answers with the unchanged
    // count and last amount.
    const RechargeData answer = ScrambleRecharge(state_.address, state_.count, state_.lastAmount);
    Reply(out, std::move(what), answer);
}

// --- time ---

std::string VirtualMeter::Tick(std::uint32_t seconds) {
    // Zero seconds change nothing, not even the clock.
    if (seconds == 0) return {};
    state_.runningSeconds += seconds;
    state_.clock.Advance(seconds);
    // The clock and running time have already advanced; water flows only with a nonzero flow, an
    // open valve and remaining above 0.
    if (state_.flowPerSecond == 0 || !state_.valveOpen || state_.remaining <= 0) return {};

    // The step never exceeds what remains. With flow 3, 10 s and remaining 20, the step is 20, not
    // 30; remaining reaches 0, the valve closes and a note is returned.
    const std::uint64_t step = std::min<std::uint64_t>(
        std::uint64_t{state_.flowPerSecond} * seconds, std::uint64_t(state_.remaining));
    state_.remaining -= static_cast<std::int32_t>(step);
    // usage saturates at the uint32 maximum rather than wrapping round.
    state_.usage = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(state_.usage + step, std::numeric_limits<std::uint32_t>::max()));
    if (state_.remaining > 0) return {};
    state_.valveOpen = false;
    return "remaining reached 0 at usage " + std::to_string(state_.usage) + ": valve closed";
}

}  // namespace qm::sim
