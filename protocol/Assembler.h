#pragma once
// The receive assembler: finds frames in the bytes as they arrive from the line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qm {

inline constexpr int kRxdBufferSize = 4097;
inline constexpr int kMaxFramePos = 255;  // a frame occupies positions 0..255 at most

// Recognises frames by 0x68 and by a 0x16 that follows a correct checksum where the length
// byte puts the frame's end. Three rules, byte by byte:
//   hunting:    a 0x68 starts a frame at position 3 (0..2 hold FE FE FE); anything else is
//               noise and dropped.
//   collecting: a 0x16 at position 15 + L, right after a byte that equals the sum of
//               everything from the 0x68 before it, completes the frame; a frame that would
//               outgrow 256 positions is dropped and hunting starts again; any other byte is
//               stored, a 0x16 that meets the sum before the end L announces included (data
//               of a correct frame can hold such a pair). A frame whose checksum is wrong
//               never completes: past its end, no 0x16 ends it.
// No timer; constant work and no allocation per byte.
class Assembler {
  public:
    enum class State : std::uint8_t { Hunting, Collecting };

    // Consumes bytes from `bytes` up to `end` until one of them completes a frame; `bytes`
    // is moved past what was consumed. Returns true when a frame completed: Frame() holds it
    // until the next call, and the assembler is hunting again.
    bool Feed(const std::uint8_t*& bytes, const std::uint8_t* end);
    // The frame the last Feed completed: positions 0 (FE) to its 0x16.
    std::span<const std::uint8_t> Frame() const {
        return {RxdDataBuff.data(), static_cast<std::size_t>(frameLength_)};
    }
    // Back to hunting; a partly assembled frame is abandoned (the reply timeout's reset).
    void Reset() {
        RxdDataCont = 0;
        frameLength_ = 0;
    }

    State state() const { return RxdDataCont == 0 ? State::Hunting : State::Collecting; }
    // The next position to store at while collecting; 0 while hunting.
    std::int32_t position() const { return RxdDataCont; }
    // The sum of the stored bytes from the 0x68 up to the last but one, and up to the last.
    std::uint8_t checksum() const { return RXD_Checksum; }
    std::uint8_t runningSum() const { return RXD_CheckTemp; }
    // The stored bytes of the frame being collected, positions 0..position()-1.
    std::span<const std::uint8_t> Collected() const {
        return {RxdDataBuff.data(), static_cast<std::size_t>(RxdDataCont)};
    }

  private:
    std::int32_t RxdDataCont = 0;  // 0: hunting
    std::uint8_t RXD_Checksum = 0;
    std::uint8_t RXD_CheckTemp = 0;
    std::int32_t frameLength_ = 0;
    std::array<std::uint8_t, kRxdBufferSize> RxdDataBuff{};
};

}  // namespace qm
