#include "protocol/Receiver.h"

#include "protocol/Frame.h"

namespace qm {

bool Assembler::Push(std::uint8_t b) {
    // End of frame: a 0x16 right after a byte that equals the sum of everything before it.
    if (b == kEndByte && RxdDataCont != 0 && RxdDataBuff[RxdDataCont - 1] == RXD_Checksum)
        return true;
    // Start of frame. Clearing the sum keeps a 0x16 straight after the 0x68 from ending it.
    if (b == kStartByte && RxdDataCont == 0) {
        RxdDataBuff[0] = RxdDataBuff[1] = RxdDataBuff[2] = kPreamble;
        RxdDataBuff[3] = kStartByte;
        RxdDataCont = 4;
        RXD_Checksum = 0;
        RXD_CheckTemp = kStartByte;
        return false;
    }
    // Noise outside a frame, or a frame that outgrew 256 positions.
    if (RxdDataCont < 4 || RxdDataCont >= kMaxFramePos) {
        RxdDataCont = 0;
        return false;
    }
    RxdDataBuff[RxdDataCont++] = b;
    RXD_Checksum = RXD_CheckTemp;
    RXD_CheckTemp = static_cast<std::uint8_t>(RXD_CheckTemp + b);
    return false;
}

void Assembler::Accept() {
    RxdDataBuff[RxdDataCont] = kEndByte;
}

std::string_view Assembler::FrameText() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::size_t bytes = static_cast<std::size_t>(RxdDataCont) + 1;
    for (std::size_t i = 0; i < bytes; ++i) {
        text_[i * 3] = kDigits[RxdDataBuff[i] >> 4];
        text_[i * 3 + 1] = kDigits[RxdDataBuff[i] & 0x0F];
        text_[i * 3 + 2] = ' ';
    }
    return {text_.data(), bytes * 3};
}

void Receiver::ProcessRxdData(const std::uint8_t* bytes, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!assembler_.Push(bytes[i])) continue;
        if (!window_.ReplyAwaited()) {
            assembler_.Reset();  // nobody waits for it: dropped without a trace
            continue;
        }
        assembler_.Accept();
        try {
            DecodeFrame(assembler_.RxdDataBuff, assembler_.RxdDataCont, assembler_.FrameText(),
                        window_);
        } catch (...) {
            // The read handler must always get control back, and the bytes after this
            // frame are still assembled.
        }
        assembler_.Reset();
    }
}

}  // namespace qm
