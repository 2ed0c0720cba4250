#pragma once
// The nine commands and the inputs they are built from: the meter's address, the purchase
// count and amount, the nine digits of the base reading and the valve choice, as texts.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

enum class Command : std::uint8_t {
    ReadAddress,
    WriteAddress,
    Valve,
    Recharge,
    Clear,
    BaseReading,
    ReadData,
    Clock,
    Debug,
};
inline constexpr int kCommandCount = 9;

enum class Input : std::uint8_t {
    Factory,         // factory code, 6 digits
    Meter,           // meter number, 8 digits
    PurchaseCount,   // recharge: purchase count
    PurchaseAmount,  // recharge: amount
    Digit0,          // base reading, most significant digit first ...
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,  // ... to the second decimal place
};
inline constexpr int kInputCount = 13;
inline constexpr int kBaseDigits = 9;

// Digit0 + i, i in 0..8.
constexpr Input BaseDigit(int i) {
    return static_cast<Input>(static_cast<int>(Input::Digit0) + i);
}

enum class ValveChoice : std::int8_t { None = -1, Open = 0, Close = 1 };

// The texts a command is built from (UTF-8), as the operator entered them.
struct CommandInputs {
    std::array<std::string, kInputCount> text;
    ValveChoice valve = ValveChoice::Open;

    std::string& operator[](Input i) { return text[static_cast<int>(i)]; }
    const std::string& operator[](Input i) const { return text[static_cast<int>(i)]; }

    // The starting texts: 786710, 45342312, 5, 837, nine "0", valve open.
    static CommandInputs Initial();
};

}  // namespace qm
