#include "app/DigitEntry.h"

namespace qm {

namespace {

// What the operator did, as the rule tells the cases apart.
enum class Trigger { Typed, Emptied, Clicked, RightArrow, LeftArrow };

// Where a step that would leave the row ends: nowhere, or in the field itself with its
// digit selected again, so that the next digit typed replaces it.
enum class PastEnd { Nothing, SelectOwn };

struct Rule {
    int step;  // +1 the next field, -1 the previous one, 0 the field itself
    PastEnd pastEnd;
};

// The whole rule, one row per trigger. A step of 0 always stays and selects.
constexpr Rule kRules[] = {
    /* Typed      */ {+1, PastEnd::Nothing},
    /* Emptied    */ {-1, PastEnd::Nothing},
    /* Clicked    */ {0, PastEnd::SelectOwn},
    /* RightArrow */ {+1, PastEnd::SelectOwn},
    /* LeftArrow  */ {-1, PastEnd::SelectOwn},
};

std::optional<Trigger> TriggerOf(DigitEvent event, bool textEmpty, DigitKey key) {
    switch (event) {
        case DigitEvent::TextChanged:
            // Only emptiness counts, not whether the text is a digit.
            return textEmpty ? Trigger::Emptied : Trigger::Typed;
        case DigitEvent::Clicked:
            return Trigger::Clicked;
        case DigitEvent::KeyReleased:
            if (key == DigitKey::Right) return Trigger::RightArrow;
            if (key == DigitKey::Left) return Trigger::LeftArrow;
            return std::nullopt;
    }
    return std::nullopt;
}

bool InRow(int field) {
    return field >= kFirstDigitField && field <= kLastDigitField;
}

}  // namespace

std::optional<DigitMove> DigitEntryMove(int field, DigitEvent event, bool textEmpty, DigitKey key) {
    if (!InRow(field)) return std::nullopt;
    const std::optional<Trigger> trigger = TriggerOf(event, textEmpty, key);
    if (!trigger) return std::nullopt;
    const Rule rule = kRules[static_cast<int>(*trigger)];
    const int target = field + rule.step;
    if (rule.step != 0 && InRow(target)) return DigitMove{target, false};
    if (rule.pastEnd == PastEnd::SelectOwn) return DigitMove{field, true};
    return std::nullopt;
}

}  // namespace qm
