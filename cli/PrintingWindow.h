#pragma once
// A window for the command line: log lines as the log shows them, or every window
// operation as one JSON object per line.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/Fields.h"
#include "protocol/MeterWindow.h"

namespace qm::cli {

// The JSON string literal for UTF-8 text: quotes, backslash and control characters escaped.
std::string JsonString(std::string_view text);

class PrintingWindow : public MeterWindow {
  public:
    enum class Mode { Log, Json };

    // Log lines go to `out`; in log mode a failed field conversion goes to `err`.
    PrintingWindow(Mode mode, std::ostream& out, std::ostream& err);

    void WriteLogPrintMemo(std::string_view text) override;
    void PlainLine(std::string_view text) override;
    void StopSendTimer() override;
    void SetFieldText(Field field, std::string_view text) override;
    void SetValveState(int index) override;
    std::optional<std::int32_t> ReadFieldNumber(Field field) override;
    bool ReplyAwaited() override;

    // The reply timer has been armed by a send: a timer event in JSON mode, nothing in the log.
    void SendTimerArmed();

    // The texts the fields hold; replies write into them and the recharge check reads them.
    FieldTexts fields = FieldTexts::Initial();
    // Asked as each frame completes; by default every frame is awaited.
    std::function<bool()> replyAwaited;
    // Called when a reply stops the reply timer.
    std::function<void()> onStopSendTimer;
    // Flush after every line (for output that others watch as it comes).
    bool flushEachLine = false;

  private:
    void Emit(const std::string& line);

    Mode mode_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace qm::cli
