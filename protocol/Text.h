#pragma once
// Text helpers shared by the protocol core, the window and the command-line program. Texts
// are UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The characters of a UTF-8 text; an invalid sequence becomes one U+FFFD.
std::u32string Utf8Characters(std::string_view utf8);

// The toolkit's decimal integer conversion of an input text (StrToInt): optional leading
// blanks, an optional sign, decimal digits, within the signed 32-bit range. Anything else
// (empty text included) fails.
std::optional<std::int32_t> StrToInt(std::string_view text);
// The message of the conversion error box for a text that StrToInt rejects.
std::string ConversionErrorText(std::string_view text);

// Bytes as two uppercase hexadecimal digits each, every pair followed by one blank.
std::string HexWithBlanks(const std::uint8_t* bytes, std::size_t count);

}  // namespace qm
