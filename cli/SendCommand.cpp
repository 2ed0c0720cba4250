// quillmere-cli send COMMAND --port PATH [line options] [--timeout-ms N] [field options]
// [--json]: one command against a real port through the window's serial link, printed as the
// log shows the exchange, until the reply is decoded or the reply timeout has passed.
#include <QCoreApplication>
#include <QTimer>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "protocol/Commands.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"

namespace qm::cli {

namespace {

// Longer than any meter takes to answer, short enough to be a mistake if exceeded.
constexpr int kMaxTimeoutMs = 3'600'000;

std::string Quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// An option whose text one of the link dialog's tables turns into a setting.
template <typename T, typename Convert>
OptionSet::Handler LineOption(T& target, std::string option, std::string want, Convert convert) {
    return [&target, option, want, convert](std::string_view v) -> std::string {
        const std::optional<T> value = convert(Text(v));
        if (!value) return option + ": " + Quoted(v) + " is not " + want;
        target = *value;
        return {};
    };
}

std::optional<int> TimeoutFromText(std::string_view v) {
    if (v.empty() || v.size() > 7) return std::nullopt;
    int ms = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    if (ms <= 0 || ms > kMaxTimeoutMs) return std::nullopt;
    return ms;
}

std::string PortMessage(std::string_view what, const LineSettings& s, const QString& reason) {
    std::string message = std::string(what) + " " + s.portPath.toStdString();
    if (!reason.isEmpty()) message += ": " + reason.toStdString();
    return message;
}

int PortFailure(const std::string& message) {
    std::cout.flush();  // what was printed so far comes before the message on a shared terminal
    std::cerr << kProgram << ": " << message << '\n';
    return kExitPort;
}

// One exchange on an open link: the first of final reply, timeout and lost port ends it.
class Exchange {
  public:
    Exchange(Output& output, MeterLink& link, const CommandInputs& inputs,
             const LineSettings& settings)
        : output_(output), settings_(settings) {
        QObject::connect(&link, &MeterLink::sendTimerArmed, &link, [this] { output_.TimerArmed(); });
        QObject::connect(&link, &MeterLink::frameSent, &link,
                         [this](std::string_view caption, const QByteArray& frame) {
                             const auto* bytes =
                                 reinterpret_cast<const std::uint8_t*>(frame.constData());
                             output_.Stamped(
                                 SentLogText(caption, bytes, std::size_t(frame.size())));
                         });
        // The rest of the read is still assembled; the loop ends after it.
        QObject::connect(&link, &MeterLink::frameDecoded, &link,
                         [this, &inputs](const Reply& reply) {
                             output_.Apply(reply, inputs);
                             if (reply.final()) Finish(kExitOk);
                         });
        QObject::connect(&link, &MeterLink::timedOut, &link, [this] {
            output_.Stamped(kTimeoutText);
            Finish(kExitTimeout);
        });
        QObject::connect(&link, &MeterLink::portLost, &link, [this](const QString& reason) {
            if (finished_) return;
            PortFailure(PortMessage("port lost:", settings_, reason));
            Finish(kExitPort);
        });
    }

    int Run() {
        if (finished_) return code_;
        return QCoreApplication::exec();
    }

  private:
    void Finish(int code) {
        if (finished_) return;
        finished_ = true;
        code_ = code;
        QCoreApplication::exit(code);
    }

    Output& output_;
    LineSettings settings_;
    bool finished_ = false;
    int code_ = kExitOk;
};

}  // namespace

int SendCommand(const Args& args) {
    bool json = false;
    CommandInputs inputs = CommandInputs::Initial();
    std::optional<LocalTime> time;
    LineSettings line;  // the link dialog's initial selections
    int timeoutMs = MeterLink::kReplyTimeoutMs;

    OptionSet options;
    options.Flag("--json", json);
    options.Value("--port", [&line](std::string_view v) -> std::string {
        if (v.empty()) return "--port: a device path is needed";
        line.portText = line.portPath = Text(v);
        return {};
    });
    options.Value("--baud", LineOption(line.baudRate, "--baud", "a positive baud rate",
                                       [](QStringView t) { return BaudRateFromText(t); }));
    options.Value("--data-bits", LineOption(line.dataBits, "--data-bits", "5, 6, 7 or 8",
                                            [](QStringView t) { return DataBitsFromText(t); }));
    options.Value("--parity", LineOption(line.parity, "--parity", "N, E, M, O or S",
                                         [](QStringView t) { return ParityFromText(t); }));
    options.Value("--stop-bits", LineOption(line.stopBits, "--stop-bits", "1 or 2",
                                            [](QStringView t) { return StopBitsFromText(t); }));
    options.Value("--timeout-ms", [&timeoutMs](std::string_view v) -> std::string {
        const std::optional<int> ms = TimeoutFromText(v);
        if (!ms)
            return "--timeout-ms: " + Quoted(v) +
                   " is not a whole number of milliseconds from 1 to " +
                   std::to_string(kMaxTimeoutMs);
        timeoutMs = *ms;
        return {};
    });
    AddFieldOptions(options, inputs, time);

    std::vector<std::string> positional;
    if (std::string error = options.Parse(args, positional); !error.empty())
        return UsageError(error);
    if (positional.empty()) return UsageError("send: missing COMMAND");
    if (positional.size() > 1)
        return UsageError("send: unexpected argument '" + positional[1] + "'");
    const CommandInfo* info = FindCommand(positional[0]);
    if (!info) return UsageError("send: unknown command '" + positional[0] + "'");
    if (line.portPath.isEmpty()) return UsageError("send: missing --port PATH");

    // As a button does it: prepare the fields, then build the frame from them (the clock's
    // time is read once, after the address). Nothing is opened or sent on bad input.
    const Preparation prep = PrepareInputs(info->command, inputs);
    if (!prep.error.empty()) return UsageError(prep.error);
    const BuiltFrame frame = BuildFrame(info->command, inputs, time ? *time : Now());
    if (!frame.error.empty()) return UsageError(frame.error);
    if (frame.valve) inputs.valve = *frame.valve;

    static int argc = 1;
    static char name[] = "quillmere-cli";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    Output output(json ? Output::Mode::Json : Output::Mode::Log, std::cout, std::cerr);
    output.flushEachLine = true;
    output.printAddress = true;
    MeterLink link;
    link.setReplyTimeoutMs(timeoutMs);
    // The recharge check reads the prepared purchase inputs.
    Exchange exchange(output, link, inputs, line);

    switch (link.open(line)) {
        case MeterLink::OpenResult::Opened:
            break;
        case MeterLink::OpenResult::NoPort:
            return PortFailure("没有可用的串口号！");
        case MeterLink::OpenResult::OpenFailed:
            return PortFailure(PortMessage("串口打开失败!", line, link.errorText()));
        case MeterLink::OpenResult::SettingsRejected:
            return PortFailure(PortMessage(
                "the port rejected the line settings " + LineSettingsText(line).toStdString() + ":",
                line, link.errorText()));
    }

    switch (link.send(frame.buffer.data(), std::size_t(frame.count), info->caption)) {
        case MeterLink::SendResult::Sent:
            break;
        case MeterLink::SendResult::PortClosed:
            return PortFailure("串口不可用！");
        case MeterLink::SendResult::NothingToSend:
            return PortFailure("send: the command has no bytes to send");
        case MeterLink::SendResult::WriteFailed:
            return PortFailure(PortMessage("发送数据出错", line, link.errorText()));
    }
    return exchange.Run();
}

}  // namespace qm::cli
