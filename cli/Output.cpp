/*
 * Output turns an exchange into lines for the terminal: either log lines as the window's log shows
 * them, or compact JSON objects with an "event" key. Every line, including the program's own
 * messages, goes through held_, which shows it now or once the rows set by HoldUntil and Durable
 * are durable, so the lines keep their order. Show then writes the line to out_, or to err_ with
 * the program prefix. Apply is the main entry: it shows a decoded reply, runs the recharge check
 * for the awaited reply, and emits either a reply event or an unawaited event.
 */
#include "cli/Output.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "cli/Cli.h"
#include "log/LogText.h"
#include "protocol/Commands.h"
#include "records/exchange/ReplyValues.h"

namespace qm::cli {

namespace {

// A log text on the terminal: a CR LF ending becomes a line break, as the log shows it.
std::string TerminalText(std::string_view text) {
    // Only the CR of a CR LF pair is dropped; a lone CR or a lone LF stays, so "a\r\nb" becomes
    // "a\nb".
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// The explicit length lets a string_view that is not NUL-terminated convert correctly.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

Output::Output(Mode mode, std::ostream& out, std::ostream& err)
    : mode_(mode), out_(out), err_(err) {}

// The line is captured by value because held_ may run the lambda later, after the caller's string
// is gone.
void Output::Emit(const std::string& line) {
    held_.show([this, line](bool) { Show(line, false); });
}

void Output::Show(const std::string& line, bool error) {
    if (error) {
        out_.flush();  // keep the order of the log and the message on a shared terminal
        err_ << kProgram << ": " << line << '\n';
        return;
    }
    out_ << line << '\n';
    if (flushEachLine) out_.flush();
}

void Output::EmitJson(std::string_view event, const QJsonObject& fields) {
    // "event" leads, so that a reader sees first what the line is; the rest in key order.
    std::string line = R"({"event":")" + std::string(event) + '"';
    // The compact JSON of fields is "{...}"; its braces are cut off and the inside is spliced
    // after the event. For example, {"state":"armed"} gives {"event":"timer","state":"armed"}, and
    // an empty object "{}" (size 2) adds nothing.
    const QByteArray rest = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    if (rest.size() > 2) line += ',' + rest.mid(1, rest.size() - 2).toStdString();
    Emit(line + '}');
}

void Output::Stamped(std::string_view text) {
    if (mode_ == Mode::Json) {
        EmitJson("log", {{"stamped", true}, {"text", Q(text)}});
        return;
    }
    // The time stamp is taken when the line is made, not when held_ finally shows it.
    const QString line = log::StampedLine(Q(text), QDateTime::currentDateTime());
    Emit(TerminalText(line.toStdString()));
}

void Output::Plain(std::string_view text) {
    if (mode_ == Mode::Json) {
        EmitJson("log", {{"stamped", false}, {"text", Q(text)}});
        return;
    }
    Emit(TerminalText(text));
}

void Output::TimerArmed() {
    // Timer changes are JSON events only; the log mode prints nothing for them.
    if (mode_ == Mode::Json) EmitJson("timer", {{"state", "armed"}});
}

void Output::TimerIdle() {
    if (mode_ == Mode::Json) EmitJson("timer", {{"state", "idle"}});
}

void Output::Error(const std::string& message) {
    if (mode_ == Mode::Json) {
        EmitJson("error", {{"text", Q(message)}});
        return;
    }
    // In log mode a conversion error goes to stderr through Message, so it waits its turn like any
    // other line.
    Message(message);
}

void Output::Message(const std::string& message) {
    held_.show([this, message](bool) { Show(message, true); });
}

void Output::End(std::string_view command, int code) {
    if (mode_ != Mode::Json) return;
    QJsonObject fields{{"code", code}};
    if (!command.empty()) fields.insert(QStringLiteral("command"), Q(command));
    EmitJson("end", fields);
}

RechargeCheck Output::Apply(const Reply& reply, const CommandInputs& inputs, bool answered) {
    RechargeCheck check;
    // A foreign frame shows nothing and returns the default, unverified check.
    if (reply.kind == FrameKind::Foreign) return check;
    Stamped(reply.logText);
    // A reply that is not final shows only its stamped log line.
    if (!reply.final()) return check;
    if (!answered) {
        for (const std::string& line : AppliedLines(reply, check)) Plain(line);
        if (mode_ != Mode::Json) return check;
        // No check ran for an unawaited reply, so "verified" is removed rather than reported.
        QJsonObject values = records::ReplyValues(reply, check);
        values.remove(QStringLiteral("verified"));
        EmitJson("unawaited", values);
        return check;
    }
    // The timer goes idle before the check and the lines, so a JSON reader sees "idle" ahead of
    // the reply event.
    TimerIdle();
    if (reply.recharge) {
        // The recharge is compared against the purchase inputs of this run; a mismatch is shown as
        // an error before the reply's lines.
        check = CheckRecharge(*reply.recharge, inputs[Input::PurchaseCount],
                              inputs[Input::PurchaseAmount]);
        if (!check.error.empty()) Error(check.error);
    }
    for (const std::string& line : AppliedLines(reply, check)) Plain(line);
    if (mode_ == Mode::Json) {
        EmitJson("reply", records::ReplyValues(reply, check));
    } else if (printAddress && reply.address) {
        Emit("表号：" + reply.address->factory + " " + reply.address->meter);
    }
    return check;
}

}  // namespace qm::cli
