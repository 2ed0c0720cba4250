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

// A non-empty text of the decimal digits 0-9 only.
bool AllDigits(std::string_view text);

// One hexadecimal digit (either case) to 0..15; anything else -1.
int HexDigitValue(char32_t c);
// Appends the byte as two uppercase hexadecimal digits.
void AppendHexByte(std::string& text, std::uint8_t byte);
// Bytes as two uppercase hexadecimal digits each, every pair followed by one blank.
std::string HexWithBlanks(const std::uint8_t* bytes, std::size_t count);

}  // namespace qm
