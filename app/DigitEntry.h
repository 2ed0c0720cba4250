#pragma once
// How the keyboard focus moves through the nine base-reading digit fields (0 = most
// significant, 8 = hundredths) as the operator types, erases, clicks and uses the arrow
// keys, so that a reading can be typed left to right and corrected in place.
#include <optional>

namespace qm {

inline constexpr int kFirstDigitField = 0;
inline constexpr int kLastDigitField = 8;

enum class DigitEvent {
    TextChanged,  // the field's text changed, by typing, erasing, pasting or the program
    Clicked,      // the mouse button was released over the field
    KeyReleased,  // a key was released while the field had the focus
};

enum class DigitKey { Left, Right, Other };

struct DigitMove {
    int field;       // the field that gets the focus
    bool selectAll;  // select its whole text too: it may have had the focus already
    bool operator==(const DigitMove&) const = default;
};

// The move for an event in `field` (0..8), or nullopt when nothing happens. `textEmpty`
// counts only for TextChanged, `key` only for KeyReleased. A field given the focus without
// selectAll has its digit selected by the focus change itself.
std::optional<DigitMove> DigitEntryMove(int field, DigitEvent event, bool textEmpty,
                                        DigitKey key = DigitKey::Other);

}  // namespace qm
