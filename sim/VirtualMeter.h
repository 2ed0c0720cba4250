#pragma once
// The meter's side of the serial protocol: a state machine that takes the bytes the line
// delivers and returns what the meter puts back on the line (its echo and its replies).
// No pty, no clock of its own: time enters only through Tick().
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/Assembler.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"

namespace qm::sim {

// The meter's calendar clock, kept as full values; travels as packed decimal.
struct MeterClock {
    int year = 2000;  // 2000..2099 on the wire (year within the century)
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    // Runs the clock on by `seconds`, across days, months and leap years.
    void Advance(std::uint64_t seconds);
    // Year within the century, month, day, hour, minute, second as packed decimal.
    std::array<std::uint8_t, 6> Packed() const;
    // From six packed-decimal bytes as the clock command writes them; false when a byte is
    // not two decimal digits or the date or time does not exist.
    static bool FromPacked(std::span<const std::uint8_t, 6> bytes, MeterClock& out);
    bool operator==(const MeterClock&) const = default;
};

struct MeterState {
    AddressBytes address{0x12, 0x23, 0x34, 0x45, 0x10, 0x67, 0x78};  // 786710 45342312
    std::uint32_t usage = 0;                                         // hundredths of a tonne
    std::int32_t remaining = 0;    // hundredths of a tonne, may go below zero
    std::uint32_t total = 0;       // total purchased
    std::uint8_t count = 0;        // purchases accepted
    std::uint32_t lastAmount = 0;  // amount of the last accepted purchase
    bool valveOpen = true;
    bool lowVoltage = false;
    bool magnetic = false;
    std::uint32_t flowPerSecond = 0;  // hundredths of a tonne per second while the valve is open
    MeterClock clock;

    // Debug counters and readings.
    std::uint32_t runningSeconds = 0;
    std::uint8_t resetCount = 1;
    std::uint8_t resetFlags = 0x01;  // power-on reset
    std::uint8_t calibration = 100;
    std::uint32_t clockHz = 8000000;
    std::uint16_t cardSearchWidth = 200;
    std::uint32_t cardReads = 0;
    std::uint32_t framesReceived = 0;  // valid frames addressed to this meter, broadcasts included
    std::uint8_t cardRecharges = 0;

    // Status byte of the meter-data reply: bits 1-0 valve (0 open, 1 closed), bit 2 low
    // voltage, bit 5 magnetic interference.
    std::uint8_t Status() const;
    // Supply voltage in millivolts, lower while the low-voltage flag is set.
    std::uint32_t VoltageMillivolts() const { return lowVoltage ? 3100 : 3600; }
};

// A request the meter recognises but cannot carry out (bad data) is answered with its control
// code | 0xC0 and no data.
inline constexpr std::uint8_t kErrorFlag = 0xC0;

class VirtualMeter {
  public:
    // What goes back on the line, in order, plus notes for the exchange log.
    struct Output {
        enum class Kind { Echo, Reply, Note };
        Kind kind;
        std::vector<std::uint8_t> bytes;  // Echo, Reply
        std::string text;                 // Note: what was received and what the meter did
    };

    explicit VirtualMeter(const MeterState& initial = {}) : state_(initial) {}

    // The line's copy of every received byte; on by default.
    void SetEcho(bool on) { echo_ = on; }

    // Feeds received bytes. A frame that completes is answered at once, after the echo of
    // the bytes up to its end byte.
    std::vector<Output> Receive(std::span<const std::uint8_t> bytes);

    // Lets `seconds` pass: the clock and the running time go on, and water flows while the
    // valve is open and remaining is above 0; the valve closes itself when remaining reaches 0.
    // Returns a note when something the operator can see changed (the valve closing).
    std::string Tick(std::uint32_t seconds);

    const MeterState& state() const { return state_; }
    MeterState& state() { return state_; }

  private:
    void CheckLength(std::vector<Output>& out);
    void HandleFrame(std::vector<Output>& out);
    void Reply(std::vector<Output>& out, std::uint8_t c, std::span<const std::uint8_t> data,
               std::string what);
    // The reply of the request being carried out.
    void Reply(std::vector<Output>& out, std::string what, std::span<const std::uint8_t> data = {});
    void Refuse(std::vector<Output>& out, std::string why);
    void Note(std::vector<Output>& out, std::string what);
    void HandleRecharge(std::vector<Output>& out, std::span<const std::uint8_t> data);

    MeterState state_;
    bool echo_ = true;
    Assembler assembler_;
    const CommandInfo* request_ = nullptr;  // the request being carried out
};

}  // namespace qm::sim
