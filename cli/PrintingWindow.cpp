/*
 * PrintingWindow implements the MeterWindow operations for the command line, turning each one into
 * a log line on out_ or a one-line JSON event built by hand with JsonString. The texts that
 * replies write into fields are kept in `fields`, so a later ReadFieldNumber or recharge check
 * reads what an earlier reply set. Two callbacks let the driver take part: replyAwaited decides
 * whether a completed frame answers the awaited command, and onStopSendTimer is told when a reply
 * stops the reply timer.
 */
#include "cli/PrintingWindow.h"

#include <QDateTime>
#include <QString>

#include "cli/Cli.h"
#include "log/LogText.h"
#include "protocol/Text.h"

namespace qm::cli {

namespace {

// A log text on the terminal: a CR LF ending becomes a line break, as the log shows it.
std::string TerminalText(std::string_view text) {
    // Drops only the CR of a CR LF pair, so "x\r\ny" becomes "x\ny".
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string JsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char ch : text) {
        // The cast to unsigned char keeps bytes 0x80 and above from comparing as negative values,
        // which would send them into the c < 0x20 branch and break multibyte UTF-8 sequences.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;  // UTF-8 passes through
                }
        }
    }
    out += '"';
    return out;
}

PrintingWindow::PrintingWindow(Mode mode, std::ostream& out, std::ostream& err)
    : mode_(mode), out_(out), err_(err) {}

void PrintingWindow::Emit(const std::string& line) {
    out_ << line << '\n';
    if (flushEachLine) out_.flush();
}

void PrintingWindow::WriteLogPrintMemo(std::string_view text) {
    if (mode_ == Mode::Json) {
        Emit(R"({"event":"log","stamped":true,"text":)" + JsonString(text) + "}");
        return;
    }
    const QString line = log::StampedLine(QString::fromUtf8(text.data(), qsizetype(text.size())),
                                          QDateTime::currentDateTime());
    Emit(TerminalText(line.toStdString()));
}

void PrintingWindow::PlainLine(std::string_view text) {
    if (mode_ == Mode::Json) {
        Emit(R"({"event":"log","stamped":false,"text":)" + JsonString(text) + "}");
        return;
    }
    Emit(TerminalText(text));
}

void PrintingWindow::StopSendTimer() {
    if (mode_ == Mode::Json) Emit(R"({"event":"timer","state":"idle"})");
    // The callback runs after the event is emitted and may be left unset.
    if (onStopSendTimer) onStopSendTimer();
}

void PrintingWindow::SendTimerArmed() {
    if (mode_ == Mode::Json) Emit(R"({"event":"timer","state":"armed"})");
}

void PrintingWindow::SetFieldText(Field field, std::string_view text) {
    // The field keeps the UTF-16 conversion, while the JSON event carries the original UTF-8 text.
    fields[field] = Utf8ToUtf16(text);
    if (mode_ == Mode::Json)
        Emit(R"({"event":"field","name":)" + JsonString(FieldName(field)) + R"(,"text":)" +
             JsonString(text) + "}");
}

void PrintingWindow::SetValveState(int index) {
    fields.valveIndex = index;
    if (mode_ == Mode::Json) Emit(R"({"event":"valve","index":)" + std::to_string(index) + "}");
}

std::optional<std::int32_t> PrintingWindow::ReadFieldNumber(Field field) {
    // On a failed conversion the error is reported here and nullopt is returned, so the caller
    // only has to stop.
    const auto value = StrToInt(fields[field]);
    if (value) return value;
    const std::string message = ConversionErrorText(fields[field]);
    if (mode_ == Mode::Json) {
        Emit(R"({"event":"error","text":)" + JsonString(message) + "}");
    } else {
        // Flushing stdout first keeps the log and the message in order on a shared terminal.
        out_.flush();  // keep the order of the log and the message on a shared terminal
        err_ << kProgram << ": " << message << '\n';
    }
    return std::nullopt;
}

bool PrintingWindow::ReplyAwaited() {
    // When no callback is set, every frame counts as awaited.
    return replyAwaited ? replyAwaited() : true;
}

}  // namespace qm::cli
