/*
 * Maps each NumberState to its one stored name and back through a single table, so both directions
 * use the same names.
 */
#include "records/production/NumberState.h"

#include <array>
#include <utility>

namespace qm::records {

namespace {

constexpr std::array<std::pair<NumberState, const char*>, 3> kNames{{
    {NumberState::Allocated, "allocated"},
    {NumberState::Written, "written"},
    {NumberState::Released, "released"},
}};

}  // namespace

QString NumberStateName(NumberState state) {
    for (const auto& [s, name] : kNames)
        if (s == state) return QLatin1String(name);
    return {};
}

// Matching is exact and case-sensitive; any other text gives nullopt.
std::optional<NumberState> NumberStateFromName(const QString& name) {
    for (const auto& [s, text] : kNames)
        if (name == QLatin1String(text)) return s;
    return std::nullopt;
}

}  // namespace qm::records
