#pragma once
// Text helpers shared by the protocol core, the window and the command-line program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The toolkit's decimal integer conversion of a field's text (StrToInt): optional leading
// blanks, an optional sign, decimal digits, within the signed 32-bit range. Anything else
// (empty text included) fails.
std::optional<std::int32_t> StrToInt(std::u16string_view text);
// The message of the conversion error box for a text that StrToInt rejects.
std::string ConversionErrorText(std::u16string_view text);

// Bytes as two uppercase hexadecimal digits each, every pair followed by one blank.
std::string HexWithBlanks(const std::uint8_t* bytes, std::size_t count);

}  // namespace qm
