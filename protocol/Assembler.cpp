#include "protocol/Assembler.h"

#include "protocol/Frame.h"

namespace qm {

bool Assembler::Feed(const std::uint8_t*& bytes, const std::uint8_t* end) {
    // The state lives in locals while the loop runs, so that storing into the buffer does
    // not force it back to memory at every byte.
    std::int32_t cont = RxdDataCont;
    std::uint8_t checksum = RXD_Checksum;
    std::uint8_t checkTemp = RXD_CheckTemp;
    std::uint8_t* const buff = RxdDataBuff.data();
    const std::uint8_t* p = bytes;
    bool completed = false;
    frameLength_ = 0;
    while (p < end) {
        const std::uint8_t b = *p++;
        // End of frame: a 0x16 where L puts the end, right after a byte that equals the sum of
        // everything before it. Before that end such a pair is data of the frame.
        if (b == kEndByte && cont > kPosL && cont == kEndOffset + buff[kPosL] &&
            buff[cont - 1] == checksum) {
            buff[cont] = kEndByte;
            frameLength_ = cont + 1;
            cont = 0;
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
    bytes = p;
    return completed;
}

}  // namespace qm
