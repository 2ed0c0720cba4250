#pragma once
// What the reply decoding needs of the window. The main window implements it; so do the
// command-line program, the tests, the fuzzer and the benchmark.
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/Fields.h"

namespace qm {

class MeterWindow {
public:
    virtual ~MeterWindow() = default;

    // A log line with the time-stamp prefix; moves the focus to the log. UTF-8.
    virtual void WriteLogPrintMemo(std::string_view text) = 0;
    // A log line as it stands, no time stamp, focus unchanged. UTF-8.
    virtual void PlainLine(std::string_view text) = 0;
    // Returns the reply timer to idle (interval 1000 ms, then disabled).
    virtual void StopSendTimer() = 0;
    // Sets a field's text (ASCII); a digit field's change runs as if typed.
    virtual void SetFieldText(Field field, std::string_view text) = 0;
    // Selects the valve item: 0 "开", 1 "关".
    virtual void SetValveState(int index) = 0;
    // The field's text as a signed 32-bit number; on failure the window reports the
    // conversion error itself and nullopt comes back.
    virtual std::optional<std::int32_t> ReadFieldNumber(Field field) = 0;
    // Whether a reply is awaited (the reply timer is armed), asked as a frame completes.
    virtual bool ReplyAwaited() = 0;
};

}  // namespace qm
