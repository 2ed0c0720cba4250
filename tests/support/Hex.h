#pragma once
// Bytes written as hex pairs with blanks ("FE FE 68"), both ways.
#include <QString>
#include <cstdint>
#include <vector>

#include "protocol/Text.h"

namespace qmtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(const QString& text) {
    Bytes out;
    for (const QString& pair : text.split(u' ', Qt::SkipEmptyParts))
        out.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
    return out;
}

inline QString ToHex(const Bytes& bytes) {
    return QString::fromStdString(qm::HexWithBlanks(bytes.data(), bytes.size())).trimmed();
}

}  // namespace qmtest
