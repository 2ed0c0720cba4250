#pragma once
// The window fields the protocol reads and writes, and the nine commands.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Edit controls of the main window that commands read and replies write.
enum class Field : std::uint8_t {
    EditFactoryAdd,
    EditTabAdd,
    RechargeCountEdit,
    RechargeDataEdit,
    EditTabBase0,
    EditTabBase1,
    EditTabBase2,
    EditTabBase3,
    EditTabBase4,
    EditTabBase5,
    EditTabBase6,
    EditTabBase7,
    EditTabBase8,
};
inline constexpr int kFieldCount = 13;
inline constexpr int kBaseDigits = 9;

// The control's object name, e.g. "EditTabBase0".
std::string_view FieldName(Field field);
// EditTabBase0 + i, i in 0..8.
constexpr Field BaseDigitField(int i) {
    return static_cast<Field>(static_cast<int>(Field::EditTabBase0) + i);
}

// The texts the window holds when a command is built. Texts are UTF-16, as the edits hold them.
struct FieldTexts {
    std::array<std::u16string, kFieldCount> text;
    int valveIndex = 0;  // VavleStatusRadioGroup item: 0 "开", 1 "关", -1 none selected

    std::u16string& operator[](Field f) { return text[static_cast<int>(f)]; }
    const std::u16string& operator[](Field f) const { return text[static_cast<int>(f)]; }

    // The window's initial texts: 786710, 45342312, 5, 837, nine "0", item 0.
    static FieldTexts Initial();
};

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

}  // namespace qm
