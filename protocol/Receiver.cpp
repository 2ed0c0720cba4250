#include "protocol/Receiver.h"

#include <algorithm>

#include "protocol/Frame.h"

namespace qm {

std::size_t Assembler::Feed(const std::uint8_t* bytes, std::size_t count, bool& completed) {
    // The state lives in locals while the loop runs, so that storing into the buffer does
    // not force it back to memory at every byte.
    std::int32_t cont = RxdDataCont;
    std::uint8_t checksum = RXD_Checksum;
    std::uint8_t checkTemp = RXD_CheckTemp;
    std::uint8_t* const buff = RxdDataBuff.data();
    completed = false;
    std::size_t i = 0;
    while (i < count) {
        const std::uint8_t b = bytes[i++];
        // End of frame: a 0x16 right after a byte that equals the sum of everything before it.
        if (b == kEndByte && cont != 0 && buff[cont - 1] == checksum) {
            completed = true;
            break;
        }
        // Start of frame. Clearing the sum keeps a 0x16 straight after the 0x68 from ending it.
        if (b == kStartByte && cont == 0) {
            buff[0] = buff[1] = buff[2] = kPreamble;
            buff[3] = kStartByte;
            cont = 4;
            checksum = 0;
            checkTemp = kStartByte;
            continue;
        }
        // Noise outside a frame, or a frame that outgrew 256 positions.
        if (cont < 4 || cont >= kMaxFramePos) {
            cont = 0;
            continue;
        }
        buff[cont++] = b;
        checksum = checkTemp;
        checkTemp = static_cast<std::uint8_t>(checkTemp + b);
    }
    RxdDataCont = cont;
    RXD_Checksum = checksum;
    RXD_CheckTemp = checkTemp;
    return i;
}

bool Assembler::Push(std::uint8_t b) {
    bool completed = false;
    Feed(&b, 1, completed);
    return completed;
}

void Assembler::Accept() {
    RxdDataBuff[RxdDataCont] = kEndByte;
}

std::string_view Assembler::FrameText() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // A frame never holds more than 256 positions; the bound keeps a count set from outside
    // from running past the text.
    const std::size_t bytes = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(RxdDataCont, 0)) + 1, kMaxFramePos + 1);
    for (std::size_t i = 0; i < bytes; ++i) {
        text_[i * 3] = kDigits[RxdDataBuff[i] >> 4];
        text_[i * 3 + 1] = kDigits[RxdDataBuff[i] & 0x0F];
        text_[i * 3 + 2] = ' ';
    }
    return {text_.data(), bytes * 3};
}

void Receiver::ProcessRxdData(const std::uint8_t* bytes, std::uint32_t count) {
    std::size_t done = 0;
    while (done < count) {
        bool completed = false;
        done += assembler_.Feed(bytes + done, count - done, completed);
        if (!completed) break;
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
