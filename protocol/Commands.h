#pragma once
// The nine command frames as pure functions of their inputs: one table, the preparation of
// the inputs that runs before the operator confirms, and the frame built after it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Inputs.h"

namespace qm {

struct CommandInfo {
    Command command;
    std::string_view cliName;  // "read-address"
    std::string_view caption;  // caption of the send log line, "读取表号命令："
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

// One input the preparation changes, in order (a digit's change moves the window's focus).
struct InputSet {
    Input input;
    std::string text;
};

// Step 1: the sets the preparation makes, in order. `inputs` is updated as they are made.
// A set to the text an input already holds changes nothing and is not listed.
// A conversion failure (the purchase count) stops it: `error` holds the message for the
// conversion error box and the sets made before it stay made.
struct Preparation {
    std::vector<InputSet> sets;
    std::string error;
};
Preparation PrepareInputs(Command command, CommandInputs& inputs);

// Steps 3 to 5: the frame from the current inputs. `valve` is set when the command chooses
// the valve item itself (none chosen -> close). A conversion failure leaves `count` 0 and
// `error` set: nothing may be sent.
struct BuiltFrame {
    CommandBuffer buffer{};
    int count = 0;
    std::optional<ValveChoice> valve;
    std::string error;
};
BuiltFrame BuildFrame(Command command, const CommandInputs& inputs, const LocalTime& now);

// The log text of a sent frame: "发送" + caption + bytes in hex, each followed by a blank.
std::string SentLogText(std::string_view caption, const std::uint8_t* bytes, std::size_t count);

// Logged when no reply came in time.
inline constexpr std::string_view kTimeoutText = "命令超时请检查线路！\r\n";

}  // namespace qm
