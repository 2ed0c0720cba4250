#pragma once
// Frame layout, address packing and checksum of the meter's serial protocol.
//
//   pos 0-2  FE FE FE     preamble
//   pos 3    68           start
//   pos 4    T            0x10 addressed, 0xAA broadcast
//   pos 5-11 A0..A6       packed address, A0 first (0xAA x7 broadcast)
//   pos 12   C            control code
//   pos 13   L            3 + data bytes
//   pos 14-15 DI0 DI1     data identifier
//   pos 16   SER          0x00
//   pos 17.. data         L - 3 bytes
//   14+L     CS           sum of pos 3 .. last data byte, mod 256
//   15+L     16           end
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::size_t kCommandBufferSize = 1025;
using CommandBuffer = std::array<std::uint8_t, kCommandBufferSize>;
using AddressBytes = std::array<std::uint8_t, 7>;  // A0 first

inline constexpr std::uint8_t kTypeAddressed = 0x10;
inline constexpr std::uint8_t kBroadcast = 0xAA;
inline constexpr std::uint8_t kStartByte = 0x68;
inline constexpr std::uint8_t kEndByte = 0x16;
inline constexpr std::uint8_t kPreamble = 0xFE;

// Frame positions.
inline constexpr int kPosT = 4;
inline constexpr int kPosA0 = 5;
inline constexpr int kPosC = 12;
inline constexpr int kPosL = 13;
inline constexpr int kPosDI0 = 14;
inline constexpr int kPosDI1 = 15;
inline constexpr int kPosSER = 16;
inline constexpr int kPosData = 17;
// The checksum stands at 14 + L and the end byte at 15 + L.
inline constexpr int kEndOffset = 15;

// One hexadecimal character to 0..15; a blank counts as 0; anything else -1.
int hex(char32_t c);
// Exactly two characters to 0..255 (first one the high half); otherwise -1. UTF-8.
int AsciiToHex(std::string_view s);

// Factory number padded to 6 and meter number padded to 8 characters with leading "0",
// joined (14 characters). UTF-8.
std::string ComposeMeterAddress(std::string_view factory, std::string_view meter);
// Pairs of characters from the end of the address, each through AsciiToHex; a rejected pair
// becomes 0xFF. UTF-8.
AddressBytes PackMeterAddress(std::string_view meterAddress);

// A meter's address as its label shows it.
struct MeterAddress {
    std::string factory;  // 6 characters
    std::string meter;    // 8 characters
};

// The address bytes A0..A6 as the 14 characters the meter's address reads: A6 first, two
// uppercase hexadecimal digits each (factory code, then meter number).
std::string AddressText(std::span<const std::uint8_t, 7> address);
// The same 14 characters split into factory code and meter number.
MeterAddress SplitAddress(std::span<const std::uint8_t, 7> address);

// Sum mod 256 of frame[3] .. frame[lastDataPos].
std::uint8_t FrameChecksum(const std::uint8_t* frame, int lastDataPos);

// Writes the complete frame from position 0; returns its length, L + 16.
// broadcast: T and the seven address bytes are 0xAA and `address` is ignored.
int BuildCommandFrame(CommandBuffer& buffer, bool broadcast, const AddressBytes& address,
                      std::uint8_t c, std::uint8_t di0, std::uint8_t di1,
                      std::span<const std::uint8_t> data);

}  // namespace qm
