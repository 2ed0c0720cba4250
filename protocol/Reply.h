#pragma once
// Reply decoding: what a completed frame is and what the meter said in it, as a value.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Inputs.h"
#include "protocol/Recharge.h"

namespace qm {

enum class FrameKind : std::uint8_t {
    Echo,     // the line returned a command as it was sent
    Reply,    // the meter's reply to a command: it ends the wait
    Unknown,  // not a frame of this protocol (or too short to tell): logged as unknown
    Foreign,  // a known control code with an identifier of another command: consumed silently
};

enum class ValveState : std::uint8_t { Open, Closed, Unknown };

// A read-data reply. A value the frame is too short to carry is absent.
struct MeterReading {
    std::optional<std::uint32_t> usage;      // hundredths of a tonne
    std::optional<std::int32_t> remaining;   // signed
    std::optional<std::uint32_t> purchased;  // total purchased
    std::optional<std::uint8_t> purchases;   // purchase count
    std::optional<std::uint8_t> status;      // status byte

    // By the two low status bits: 0 open, 1 closed, else unknown.
    std::optional<ValveState> valve() const;
    std::optional<bool> lowVoltage() const;
    std::optional<bool> magnetic() const;
};

// A debug reply. A value the frame is too short to carry is absent.
struct DebugCounters {
    std::optional<std::uint32_t> runningTime;
    std::optional<std::uint8_t> resets;
    std::optional<std::uint8_t> resetFlags;
    std::optional<std::uint8_t> calibration;
    std::optional<std::uint32_t> clockHz;
    std::optional<std::uint32_t> voltage;
    std::optional<std::uint8_t> alarmFlags;
    std::optional<std::uint16_t> cardSearchWidth;
    std::optional<std::uint32_t> cardReads;
    std::optional<std::uint32_t> communications;
    std::optional<std::string> clock;           // "2026/12/14-07:28:05"
    std::optional<std::uint8_t> cardRecharges;  // only when L says the reply carries it
};

struct Reply {
    FrameKind kind = FrameKind::Unknown;
    std::optional<Command> command;  // whose echo or reply this is
    std::string frameText;           // "FE FE FE 68 ... 16 "
    std::string logText;             // the time-stamped log line; empty for a foreign frame
    // The plain log lines after it, in order. A recharge reply's lines follow the purchase
    // check: see AppliedLines.
    std::vector<std::string> lines;

    std::optional<MeterAddress> address;     // read-address reply
    std::optional<MeterReading> reading;     // read-data reply
    std::optional<RechargeValues> recharge;  // recharge reply, unscrambled
    std::optional<DebugCounters> debug;      // debug reply

    // A final reply stops the reply timer.
    bool final() const { return kind == FrameKind::Reply; }
};

// Decodes a completed frame: positions 0 to its 0x16, as the assembler hands it out.
Reply Decode(std::span<const std::uint8_t> frame);

// The base reading as the nine digit inputs show it: hundredths of a tonne, 9 digits.
std::string BaseReadingDigits(std::uint32_t usage);

// The recharge check: the meter's purchase against the purchase count and amount the
// operator entered, as signed 32-bit numbers. The amount is converted only when the counts
// agree. A text that does not convert gives `error` (the conversion error box's message);
// the reply's lines are then not shown.
struct RechargeCheck {
    bool verified = false;
    std::string error;
};
RechargeCheck CheckRecharge(const RechargeValues& meter, std::string_view countText,
                            std::string_view amountText);

// The plain lines a reply shows once applied: a recharge reply's lines after its check
// ("充值成功" first when verified, none after a conversion error); any other reply's as
// decoded. `check` is ignored for other replies.
std::vector<std::string> AppliedLines(const Reply& reply, const RechargeCheck& check);

inline constexpr std::string_view kRechargeOkText = "充值成功";

}  // namespace qm
