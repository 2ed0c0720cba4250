/*
 * Turns the operator's address texts into the seven packed address bytes and back, and builds
 * complete command frames around them. ComposeMeterAddress pads the factory and meter numbers into
 * one 14-character text, PackMeterAddress turns its character pairs into A0..A6, and
 * BuildCommandFrame writes those bytes with C, L, the identifier, SER and the data into a
 * CommandBuffer, ending with the checksum and end byte. AddressText and SplitAddress read the same
 * bytes back for display. Widths are counted in Unicode characters through Utf8Characters, not in
 * UTF-8 bytes.
 */
#include "protocol/Frame.h"

#include <algorithm>

#include "protocol/Text.h"

namespace qm {

// Because a blank counts as 0, the pair " 5" packs to 0x05.
int hex(char32_t c) {
    return c == U' ' ? 0 : HexDigitValue(c);
}

namespace {

// The first character is the high half, so "3A" gives 58; an empty or one-character view gives -1.
int PairToHex(std::u32string_view s) {
    if (s.size() != 2) return -1;
    const int high = hex(s[0]);
    const int low = hex(s[1]);
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

// The length is counted in characters, so multibyte text pads correctly; a text already at or over
// the width is kept whole, e.g. "5" at width 6 gives "000005".
std::string PadLeft(std::string_view text, std::size_t width) {
    const std::size_t length = Utf8Characters(text).size();
    std::string out;
    if (length < width) out.assign(width - length, '0');
    out.append(text);
    return out;
}

}  // namespace

int AsciiToHex(std::string_view s) {
    return PairToHex(Utf8Characters(s));
}

std::string ComposeMeterAddress(std::string_view factory, std::string_view meter) {
    return PadLeft(factory, 6) + PadLeft(meter, 8);
}

AddressBytes PackMeterAddress(std::string_view meterAddress) {
    const std::u32string chars = Utf8Characters(meterAddress);
    const std::u32string_view text = chars;
    AddressBytes out{};
    // Pairs from characters 13-14 (A0) down to 1-2 (A6); a pair cut short by a short text
    // is rejected like any other bad pair.
    for (std::size_t k = 0; k < out.size(); ++k) {
        // k = 0 reads characters 12 and 13 into A0 and k = 6 reads characters 0 and 1 into A6; for
        // "78671045342312" A0 is 0x12 and A6 is 0x78. A 13-character text leaves A0 a
        // one-character pair, so it becomes 0xFF, since -1 & 0xFF is 0xFF.
        const std::size_t start = 12 - 2 * k;
        const std::u32string_view pair =
            start < text.size() ? text.substr(start, 2) : std::u32string_view{};
        out[k] = static_cast<std::uint8_t>(PairToHex(pair) & 0xFF);
    }
    return out;
}

std::string AddressText(std::span<const std::uint8_t, 7> address) {
    std::string text;
    // Walking in reverse puts A6 first, which undoes the pair order that PackMeterAddress uses.
    for (auto it = address.rbegin(); it != address.rend(); ++it) AppendHexByte(text, *it);
    return text;
}

MeterAddress SplitAddress(std::span<const std::uint8_t, 7> address) {
    const std::string text = AddressText(address);
    return {text.substr(0, 6), text.substr(6)};
}

std::uint8_t FrameChecksum(const std::uint8_t* frame, int lastDataPos) {
    std::uint8_t sum = 0;
    // Summing starts at the start byte 0x68 (position 3), so the preamble never counts.
    for (int i = 3; i <= lastDataPos; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
    return sum;
}

int BuildCommandFrame(CommandBuffer& buffer, bool broadcast, const AddressBytes& address,
                      std::uint8_t c, std::uint8_t di0, std::uint8_t di1,
                      std::span<const std::uint8_t> data) {
    // L is one byte holding 3 + the data length.
    const std::size_t dataLen = std::min<std::size_t>(data.size(), 255 - 3);
    buffer[0] = buffer[1] = buffer[2] = kPreamble;
    buffer[3] = kStartByte;
    buffer[kPosT] = broadcast ? kBroadcast : kTypeAddressed;
    for (std::size_t i = 0; i < address.size(); ++i)
        buffer[kPosA0 + i] = broadcast ? kBroadcast : address[i];
    buffer[kPosC] = c;
    buffer[kPosL] = static_cast<std::uint8_t>(3 + dataLen);
    buffer[kPosDI0] = di0;
    buffer[kPosDI1] = di1;
    buffer[kPosSER] = 0x00;
    std::copy_n(data.begin(), dataLen, buffer.begin() + kPosData);
    // last is the index of the last data byte, or SER when there is no data; the length returned
    // is last + 3 = 19 + dataLen = L + 16, e.g. 19 for a frame with no data.
    const int last = kPosSER + static_cast<int>(dataLen);
    buffer[last + 1] = FrameChecksum(buffer.data(), last);
    buffer[last + 2] = kEndByte;
    return last + 3;
}

}  // namespace qm
