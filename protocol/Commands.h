#pragma once
// The nine command frames as pure functions of the window's texts: one table, the field
// preparation that runs before the confirmation question, and the frame built after it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Fields.h"
#include "protocol/Frame.h"

namespace qm {

struct CommandInfo {
    Command command;
    std::string_view cliName;        // "read-address"
    std::string_view buttonName;     // "ReadAddressButton"
    std::string_view buttonCaption;  // "读取表号"
    std::string_view hint;           // tooltip, "读取设备地址"
    std::string_view question;       // confirmation question; empty: none
    std::string_view caption;        // caption for the send log line, "读取表号命令："
    bool broadcast;
    std::uint8_t c, di0, di1;
};

// All nine, in the order of the Command enum.
const std::array<CommandInfo, kCommandCount>& CommandTable();
const CommandInfo& Info(Command command);
const CommandInfo* FindCommand(std::string_view cliName);

// The local date and time as the clock command sends it.
struct LocalTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// One field the window must set, in order (a digit edit's change moves the focus).
struct FieldSet {
    Field field;
    std::u16string text;
};

// Step 1: the sets the preparation makes, in order. `texts` is updated as they are made.
// A set to the text a field already holds changes nothing and is not listed.
// A conversion failure (the recharge count) stops it: `error` holds the message for the
// conversion error box and the sets made before it stay made.
struct Preparation {
    std::vector<FieldSet> sets;
    std::string error;
};
Preparation PrepareFields(Command command, FieldTexts& texts);

// Steps 3 to 5: the frame from the current texts. `valveIndex` is set when the command
// selects a valve item itself (no item selected -> "关"). A conversion failure leaves
// `count` 0 and `error` set: nothing may be sent.
struct BuiltFrame {
    CommandBuffer buffer{};
    int count = 0;
    std::optional<int> valveIndex;
    std::string error;
};
BuiltFrame BuildFrame(Command command, const FieldTexts& texts, const LocalTime& now);

// The log text of a sent frame: "发送" + caption + bytes in hex, each followed by a blank.
std::string SentLogText(std::string_view caption, const std::uint8_t* bytes, std::size_t count);

// Logged when no reply came in time.
inline constexpr std::string_view kTimeoutText = "命令超时请检查线路！\r\n";
inline constexpr int kReplyTimeoutMs = 5000;
inline constexpr int kIdleTimerMs = 1000;

}  // namespace qm
