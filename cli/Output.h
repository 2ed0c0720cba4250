#pragma once
// What quillmere-cli prints of an exchange: the log lines as the window's log shows them, or
// one JSON object per line (log, timer, error and reply events).
#include <QtGlobal>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/Inputs.h"
#include "protocol/Reply.h"
#include "records/durable/HeldUntilDurable.h"

class QJsonObject;

namespace qm::cli {

class Output {
  public:
    enum class Mode { Log, Json };

    // Log lines and events go to `out`; in log mode a failed conversion goes to `err`.
    Output(Mode mode, std::ostream& out, std::ostream& err);

    // A log line with the time-stamp prefix, and one as it stands.
    void Stamped(std::string_view text);
    void Plain(std::string_view text);
    // The reply timer went from idle to armed, and back to idle.
    void TimerArmed();
    void TimerIdle();
    // A conversion error, as the window's error box would show it.
    void Error(const std::string& message);
    // A message of the program's own on `err` ("quillmere-cli: <message>"), in JSON mode too;
    // in its turn, after the lines still waiting for their rows.
    void Message(const std::string& message);

    // Shows a decoded frame as the window does. The reply that answers the awaited command:
    // its line, the timer back to idle, the recharge check against the purchase inputs, its
    // lines, then one reply event with its values. A reply to no awaited command: its line
    // and its lines (no check: it answers no purchase of this run), then one unawaited
    // event. Returns the recharge check (not verified for other frames).
    RechargeCheck Apply(const Reply& reply, const CommandInputs& inputs, bool answered = true);

    // In JSON mode, the end of one command read from standard input:
    // {"event":"end","command":"read-data","code":0} (no command for a line that names none).
    void End(std::string_view command, int code);

    void Flush() { out_.flush(); }
    // A write to `out` failed (a closed pipe, a full disk): nothing shown since has arrived.
    bool failed() const { return out_.fail(); }

    // Lines from now on wait until the row numbered `seq` is durable (Durable(seq)): an
    // exchange is shown once its record is, and the lines keep their order. Row 0 stands for
    // the records' open: lines shown while the records are still opening wait for it.
    void HoldUntil(qint64 seq) { held_.handedOver(seq); }
    // Rows up to `seq` are durable: the lines waiting for them are shown.
    void Durable(qint64 seq) { held_.committed(seq); }

    // After a read-address reply in log mode: "表号：786710 45342312" on a line of its own.
    bool printAddress = false;
    // Flush after every line (for output that others watch as it comes).
    bool flushEachLine = false;

  private:
    void Emit(const std::string& line);
    void EmitJson(std::string_view event, const QJsonObject& fields);

    void Show(const std::string& line, bool error);

    Mode mode_;
    std::ostream& out_;
    std::ostream& err_;
    records::HeldUntilDurable held_;
};

}  // namespace qm::cli
