#pragma once
// Receive path: the byte-wise frame assembler and the reply decoding behind it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/MeterWindow.h"

namespace qm {

inline constexpr int kRxdBufferSize = 4097;
inline constexpr int kMaxFramePos = 255;  // a frame occupies positions 0..255 at most

// Recognises frames by 0x68 and by a 0x16 that follows a correct checksum. Never looks at L.
// Constant work and no allocation per byte.
class Assembler {
  public:
    // Feeds one byte. Returns true when b is the 0x16 that completes a frame; the 0x16 is
    // then not stored yet: call Accept() to keep the frame for decoding, then Reset().
    bool Push(std::uint8_t b);
    // Feeds bytes in order until one of them completes a frame. Returns how many were
    // consumed; `completed` tells whether the last of them completed a frame (as Push).
    std::size_t Feed(const std::uint8_t* bytes, std::size_t count, bool& completed);
    // Stores the completing 0x16 at RxdDataCont.
    void Accept();
    // Back to hunting for a 0x68 (also the reply timeout's reset).
    void Reset() { RxdDataCont = 0; }

    // The accepted frame, positions 0..RxdDataCont, as "XX " per byte. Valid until the next
    // Push/Accept.
    std::string_view FrameText();

    std::int32_t RxdDataCont = 0;
    std::uint8_t RXD_Checksum = 0;
    std::uint8_t RXD_CheckTemp = 0;
    std::array<std::uint8_t, kRxdBufferSize> RxdDataBuff{};

  private:
    std::array<char, (kMaxFramePos + 1) * 3> text_{};
};

// Decodes the frame the assembler holds (its 0x16 at RxdDataCont) into window operations.
void DecodeFrame(const std::array<std::uint8_t, kRxdBufferSize>& buff, std::int32_t endPos,
                 std::string_view frameText, MeterWindow& window);

// The window's receive state and ProcessRxdData: assemble, and decode each frame that
// completes while a reply is awaited; drop it otherwise.
class Receiver {
  public:
    explicit Receiver(MeterWindow& window) : window_(window) {}
    void ProcessRxdData(const std::uint8_t* bytes, std::uint32_t count);
    // The reply timeout abandons a partly assembled frame.
    void Reset() { assembler_.Reset(); }
    const Assembler& assembler() const { return assembler_; }
    Assembler& assembler() { return assembler_; }

  private:
    MeterWindow& window_;
    Assembler assembler_;
};

}  // namespace qm
