#include "app/DigitEntry.h"

namespace qm {

namespace {

// One step in `direction` (+1 right, -1 left). Inside the row the neighbour takes the focus;
// past either end `atEnd` decides: stay and select the own digit, or do nothing.
enum class AtEnd { Nothing, SelectOwn };

std::optional<DigitMove> Step(int field, int direction, AtEnd atEnd) {
    const int target = field + direction;
    if (target >= kFirstDigitField && target <= kLastDigitField) return DigitMove{target, false};
    if (atEnd == AtEnd::SelectOwn) return DigitMove{field, true};
    return std::nullopt;
}

}  // namespace

std::optional<DigitMove> DigitEntryMove(int field, DigitEvent event, bool textEmpty, DigitKey key) {
    if (field < kFirstDigitField || field > kLastDigitField) return std::nullopt;
    switch (event) {
        case DigitEvent::TextChanged:
            // Only emptiness counts, not whether the text is a digit.
            return Step(field, textEmpty ? -1 : +1, AtEnd::Nothing);
        case DigitEvent::Clicked:
            return DigitMove{field, true};
        case DigitEvent::KeyReleased:
            if (key == DigitKey::Right) return Step(field, +1, AtEnd::SelectOwn);
            if (key == DigitKey::Left) return Step(field, -1, AtEnd::SelectOwn);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace qm
