#include "protocol/Frame.h"

#include <algorithm>

namespace qm {

int hex(char16_t c) {
    if (c == u' ') return 0;
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

int AsciiToHex(std::u16string_view s) {
    if (s.size() != 2) return -1;
    const int high = hex(s[0]);
    const int low = hex(s[1]);
    if (high < 0 || low < 0) return -1;
    return high * 16 + low;
}

namespace {

std::u16string PadLeft(std::u16string_view text, std::size_t width) {
    std::u16string out;
    if (text.size() < width) out.assign(width - text.size(), u'0');
    out.append(text);
    return out;
}

}  // namespace

std::u16string ComposeMeterAddress(std::u16string_view factory, std::u16string_view meter) {
    return PadLeft(factory, 6) + PadLeft(meter, 8);
}

AddressBytes PackMeterAddress(std::u16string_view meterAddress) {
    AddressBytes out{};
    // Pairs from characters 13-14 (A0) down to 1-2 (A6); a pair cut short by a short text
    // is rejected like any other bad pair.
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::size_t start = 12 - 2 * k;
        const std::u16string_view pair =
            start < meterAddress.size() ? meterAddress.substr(start, 2) : std::u16string_view{};
        out[k] = static_cast<std::uint8_t>(AsciiToHex(pair) & 0xFF);
    }
    return out;
}

std::uint8_t FrameChecksum(const std::uint8_t* frame, int lastDataPos) {
    std::uint8_t sum = 0;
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
    const int last = kPosSER + static_cast<int>(dataLen);
    buffer[last + 1] = FrameChecksum(buffer.data(), last);
    buffer[last + 2] = kEndByte;
    return last + 3;
}

}  // namespace qm
