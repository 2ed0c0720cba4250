#pragma once
// The nine command frames as pure functions of their inputs: one table, the preparation of
// the inputs that runs before the operator confirms, and the frame built after it.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Inputs.h"

namespace qm {

// What a command's frame carries after its identifier and SER.
enum class SentData : std::uint8_t {
    None,
    NewAddress,   // 7 bytes: the packed address, A0 first
    Valve,        // 1 byte: kValveOpen or kValveClose
    Recharge,     // 5 bytes: scrambled purchase count and amount
    ClearMark,    // 1 byte: kClearMark
    BaseReading,  // 4 bytes: hundredths of a tonne, most significant first
    Clock,        // 6 bytes: packed decimal year within the century .. second
};

// What the meter's reply to a command carries beyond its log line.
enum class ReplyData : std::uint8_t { None, Address, MeterData, Recharge, Debug };

// One command: its names, its frame, its echo and the reply rows that answer it. The frame
// builder, the decoder, the link, the virtual meter, the records and the command-line program
// all read this one table.
struct CommandInfo {
    Command command;
    std::string_view cliName;     // "read-address"
    std::string_view caption;     // caption of the send log line, "读取表号命令："
    std::string_view echoLabel;   // label of its echo's log line
    std::string_view replyLabel;  // label of its reply's log line
    bool broadcast;               // T and the address are 0xAA: any meter on the line answers
    std::uint8_t c;               // request; the echo carries it back unchanged
    std::uint8_t replyC;          // the meter's reply
    std::uint8_t di0, di1;        // identifier, as sent
    // Whether the echo and the reply rows look at the identifier: under 0x01/0x81 and
    // 0x04/0x84; every other code names one command whatever identifier it carries.
    bool byIdentifier;
    SentData sent;
    std::uint8_t dataLength;  // data bytes of the command's frame
    ReplyData replyData;
};

// All nine, in the order of the Command enum.
const std::array<CommandInfo, kCommandCount>& CommandTable();
const CommandInfo& Info(Command command);
const CommandInfo* FindCommand(std::string_view cliName);
// The command whose request (echo) or reply row a frame's control code and identifier fill.
// `codeKnown` says whether any row has this control code.
enum class Row : std::uint8_t { Echo, Reply };
struct RowMatch {
    const CommandInfo* info = nullptr;  // none: no row
    Row row = Row::Echo;
};
RowMatch FindRow(std::uint8_t c, std::optional<std::uint8_t> di0, std::optional<std::uint8_t> di1,
                 bool& codeKnown);
// The CLI names of all nine, blank-separated, in table order.
std::string CommandNames();

inline constexpr std::uint8_t kValveOpen = 0x55;
inline constexpr std::uint8_t kValveClose = 0x99;
inline constexpr std::uint8_t kClearMark = 0xA5;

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

// What a command told the meter, as values in the meter's terms: the record of what was
// sent. A field the command does not carry is absent.
struct CommandValues {
    std::optional<MeterAddress> address;       // the meter addressed; none for a broadcast
    std::optional<MeterAddress> newAddress;    // write-address
    std::optional<std::uint32_t> baseReading;  // hundredths of a tonne
    std::optional<std::uint8_t> purchaseCount;
    std::optional<std::uint32_t> purchaseAmount;
    std::optional<bool> valveOpen;     // valve: open (true) or close
    std::optional<std::string> clock;  // "2024-03-05 09:07:30", the packed digits as sent
};

// Steps 3 to 5: the frame from the current inputs. `valve` is set when the command chooses
// the valve item itself (none chosen -> close). A conversion failure leaves `count` 0 and
// `error` set: nothing may be sent.
struct BuiltFrame {
    Command command = Command::ReadAddress;
    CommandBuffer buffer{};
    int count = 0;
    CommandValues values;  // what the frame tells the meter
    std::optional<ValveChoice> valve;
    std::string error;
};
BuiltFrame BuildFrame(Command command, const CommandInputs& inputs, const LocalTime& now);

// Between the two steps a face shows what the preparation set and may ask its question. It
// gets the preparation (its error too: the sets made before it stay made) and the inputs,
// which it may read again from where they are shown; false stops the command there.
using BetweenSteps = std::function<bool(const Preparation&, CommandInputs&)>;

// A command's frame as its button makes it, for every face: the inputs prepared, then the
// frame built from them. `now` is asked once, by the clock command only, after the
// preparation. A preparation's error is the frame's error. The valve item the command chose
// is put into `inputs` even if building fails afterwards: the choice shows first. Nothing
// (std::nullopt) when `between` stopped the command.
std::optional<BuiltFrame> PrepareAndBuild(Command command, CommandInputs& inputs,
                                          const std::function<LocalTime()>& now,
                                          const BetweenSteps& between = {});

// The log text of a sent frame: "发送" + caption + bytes in hex, each followed by a blank.
std::string SentLogText(std::string_view caption, const std::uint8_t* bytes, std::size_t count);

// Logged when no reply came in time.
inline constexpr std::string_view kTimeoutText = "命令超时请检查线路！\r\n";

}  // namespace qm
