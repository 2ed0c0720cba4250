#pragma once
// Frames for the tests: the meter's frames built with a correct checksum, the golden data of
// its replies, and a recorder that assembles and decodes frames and applies each reply the
// way the window does.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Hex.h"
#include "protocol/Assembler.h"
#include "protocol/Frame.h"
#include "protocol/Inputs.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"

namespace qmtest {

inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline const qm::AddressBytes kAddress = {0x12, 0x23, 0x34, 0x45, 0x10, 0x67, 0x78};

// The data of a read-data reply: usage 1234567890, remaining -100, purchased 837, count 5,
// status 0x24.
inline const Bytes kMeterData = FromHex("49 96 02 D2  FF FF FF 9C  00 00 03 45  05  24");

// The data of a debug reply: running time 12345 ... clock 2022/07/30-14:05:09, card
// recharges 2 (L 0x24).
inline const Bytes kDebugData = FromHex(
    "00 00 30 39  03  0A  64  00 7A 12 00  00 00 0C E4  81  01 F4  00 00 00 07  00 00 01 00"
    "  22 07 30 14 05 09  02");

// A frame as a meter sends it, with a correct checksum.
inline Bytes MakeFrame(std::uint8_t c, std::uint8_t di0, std::uint8_t di1, const Bytes& data = {},
                       bool broadcast = false, const qm::AddressBytes& address = kAddress) {
    qm::CommandBuffer buf{};
    const int n = qm::BuildCommandFrame(buf, broadcast, address, c, di0, di1, data);
    return Bytes(buf.begin(), buf.begin() + n);
}

// The frame text the log shows for a frame that starts with its three FE.
inline QString TextOf(const Bytes& frame) {
    return QString::fromStdString(qm::HexWithBlanks(frame.data(), frame.size()));
}

// The window's name of the edit that holds an input, e.g. "EditTabBase0".
inline QString InputName(qm::Input input) {
    static const char* const kNames[qm::kInputCount] = {
        "EditFactoryAdd", "EditTabAdd",   "RechargeCountEdit", "RechargeDataEdit", "EditTabBase0",
        "EditTabBase1",   "EditTabBase2", "EditTabBase3",      "EditTabBase4",     "EditTabBase5",
        "EditTabBase6",   "EditTabBase7", "EditTabBase8"};
    return QString::fromLatin1(kNames[static_cast<int>(input)]);
}

// Feeds bytes through an assembler and applies every decoded reply as the window does,
// recording each step as a short text:
//   "T:<text>" stamped line, "P:<text>" plain line, "stop", "set <Input>=<text>",
//   "valve <i>", "error <Input>" for a purchase text that does not convert.
class Recorder {
  public:
    void Feed(const Bytes& bytes) { Feed(bytes.data(), bytes.size()); }
    void Feed(const std::uint8_t* bytes, std::size_t count) {
        const std::uint8_t* p = bytes;
        const std::uint8_t* const end = bytes + count;
        while (assembler.Feed(p, end)) {
            ++awaitedAsked;  // whether a reply is awaited is decided per completed frame
            if (awaited) Apply(qm::Decode(assembler.Frame()));
        }
    }

    QStringList events;
    std::string count = "5";     // purchase count as entered
    std::string amount = "837";  // purchase amount as entered
    bool awaited = true;
    bool stopEndsWait = false;  // behave like the window: a reply stops the waiting
    int awaitedAsked = 0;
    qm::Assembler assembler;

  private:
    void Apply(const qm::Reply& reply) {
        if (reply.kind == qm::FrameKind::Foreign) return;
        if (reply.address) {
            Set(qm::Input::Factory, reply.address->factory);
            Set(qm::Input::Meter, reply.address->meter);
        }
        events << "T:" + Q(reply.logText);
        if (reply.final()) {
            events << QStringLiteral("stop");
            if (stopEndsWait) awaited = false;
        }
        qm::RechargeCheck check;
        if (reply.recharge) {
            check = qm::CheckRecharge(*reply.recharge, count, amount);
            if (!check.error.empty()) {
                const bool countFails = !qm::StrToInt(count);
                events << "error " + InputName(countFails ? qm::Input::PurchaseCount
                                                          : qm::Input::PurchaseAmount);
            }
        }
        for (const std::string& line : qm::AppliedLines(reply, check)) events << "P:" + Q(line);
        if (!reply.reading) return;
        if (reply.reading->usage) {
            const std::string digits = qm::BaseReadingDigits(*reply.reading->usage);
            for (int d = 0; d < qm::kBaseDigits; ++d)
                Set(qm::BaseDigit(d), std::string_view(digits).substr(std::size_t(d), 1));
        }
        const auto valve = reply.reading->valve();
        if (valve == qm::ValveState::Open) events << QStringLiteral("valve 0");
        if (valve == qm::ValveState::Closed) events << QStringLiteral("valve 1");
    }
    void Set(qm::Input input, std::string_view text) {
        events << "set " + InputName(input) + "=" + Q(text);
    }
};

}  // namespace qmtest
