// quillmere-cli send COMMAND --port PATH [line options] [--timeout-ms N] [field options]
// [--json]: one command against a real port through the window's serial link, printed as the
// log shows the exchange, until the reply is decoded or the reply timeout has passed.
#include <QCoreApplication>
#include <QTimer>
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/PrintingWindow.h"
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

// One exchange on an open link: the first of reply, timeout and lost port ends it.
class Exchange {
  public:
    Exchange(PrintingWindow& window, MeterLink& link, QTimer& sendTimer)
        : window_(window), link_(link) {
        window_.replyAwaited = [this] { return link_.ReplyAwaited(); };
        // The reply's decoding goes on to the end of the read; the loop ends after it.
        window_.onStopSendTimer = [this] {
            link_.StopSendTimer();
            Finish(kExitOk);
        };
        QObject::connect(&link_, &MeterLink::sendTimerArmed, &link_,
                         [this] { window_.SendTimerArmed(); });
        // Connected after the link's own handler, so the timeout line has been printed.
        QObject::connect(&sendTimer, &QTimer::timeout, &link_, [this] { Finish(kExitTimeout); });
        QObject::connect(&link_, &MeterLink::portLost, &link_, [this](const QString& reason) {
            if (finished_) return;
            PortFailure(PortMessage("port lost:", settings_, reason));
            Finish(kExitPort);
        });
    }

    void SetSettings(const LineSettings& s) { settings_ = s; }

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

    PrintingWindow& window_;
    MeterLink& link_;
    LineSettings settings_;
    bool finished_ = false;
    int code_ = kExitOk;
};

}  // namespace

int SendCommand(const Args& args) {
    bool json = false;
    FieldTexts texts = FieldTexts::Initial();
    std::optional<LocalTime> time;
    LineSettings line;  // the link dialog's initial selections
    int timeoutMs = kReplyTimeoutMs;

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
    AddFieldOptions(options, texts, time);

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
    const Preparation prep = PrepareFields(info->command, texts);
    if (!prep.error.empty()) return UsageError(prep.error);
    const BuiltFrame frame = BuildFrame(info->command, texts, time ? *time : Now());
    if (!frame.error.empty()) return UsageError(frame.error);
    if (frame.valveIndex) texts.valveIndex = *frame.valveIndex;

    static int argc = 1;
    static char name[] = "quillmere-cli";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    PrintingWindow window(json ? PrintingWindow::Mode::Json : PrintingWindow::Mode::Log, std::cout,
                          std::cerr);
    window.fields = texts;  // the recharge check reads the prepared purchase fields
    window.flushEachLine = true;
    QTimer sendTimer;
    sendTimer.setInterval(kIdleTimerMs);
    MeterLink link(window, sendTimer);
    link.setReplyTimeoutMs(timeoutMs);
    Exchange exchange(window, link, sendTimer);
    exchange.SetSettings(line);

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
