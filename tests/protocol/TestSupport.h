#pragma once
// Helpers shared by the protocol tests: hex parsing, frame building and a window that
// records every operation the decoding performs.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/MeterWindow.h"
#include "protocol/Text.h"

namespace qmtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromHex(const QString& text) {
    Bytes out;
    for (const QString& pair : text.split(u' ', Qt::SkipEmptyParts))
        out.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
    return out;
}

inline QString ToHex(const Bytes& bytes) {
    return QString::fromStdString(qm::HexWithBlanks(bytes.data(), bytes.size())).trimmed();
}

inline const qm::AddressBytes kAddress = {0x12, 0x23, 0x34, 0x45, 0x10, 0x67, 0x78};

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

// Records the window operations as short texts:
//   "T:<text>" stamped line, "P:<text>" plain line, "stop", "set <Field>=<text>",
//   "valve <i>", "error <Field>" for a field that does not convert.
class RecordingWindow : public qm::MeterWindow {
  public:
    RecordingWindow() {
        fields[qm::Field::RechargeCountEdit] = u"5";
        fields[qm::Field::RechargeDataEdit] = u"837";
    }
    void WriteLogPrintMemo(std::string_view text) override { Add("T:", text); }
    void PlainLine(std::string_view text) override { Add("P:", text); }
    void StopSendTimer() override {
        events << QStringLiteral("stop");
        if (stopEndsWait) awaited = false;
    }
    void SetFieldText(qm::Field field, std::string_view text) override {
        events << QStringLiteral("set %1=%2")
                      .arg(QString::fromUtf8(qm::FieldName(field).data(),
                                             qsizetype(qm::FieldName(field).size())),
                           QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    void SetValveState(int index) override { events << QStringLiteral("valve %1").arg(index); }
    std::optional<std::int32_t> ReadFieldNumber(qm::Field field) override {
        const auto value = qm::StrToInt(fields[field]);
        if (!value)
            events << QStringLiteral("error ") +
                          QString::fromUtf8(qm::FieldName(field).data(),
                                            qsizetype(qm::FieldName(field).size()));
        return value;
    }
    bool ReplyAwaited() override {
        ++awaitedAsked;
        return awaited;
    }

    QStringList events;
    qm::FieldTexts fields;
    bool awaited = true;
    bool stopEndsWait = false;  // behave like the window: a reply stops the waiting
    int awaitedAsked = 0;

  private:
    void Add(const char* kind, std::string_view text) {
        events << QString::fromLatin1(kind) +
                      QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
};

}  // namespace qmtest
