#include "cli/Session.h"

#include <utility>

#include <QEventLoop>

#include "cli/Options.h"
#include "os/Clock.h"
#include "os/Interrupts.h"

namespace qm::cli {

namespace {

// The frame as its button builds it, at `time` or else the time now.
BuiltFrame PreparedFrame(Command command, CommandInputs& inputs,
                         const std::optional<LocalTime>& time) {
    return *PrepareAndBuild(command, inputs, [&time] { return time ? *time : LocalTimeNow(); });
}

}  // namespace

std::string InputError(Command command, CommandInputs inputs,
                       const std::optional<LocalTime>& time) {
    return PreparedFrame(command, inputs, time).error;
}

std::string OpenFailure(MeterLink::OpenResult result, const LineSettings& settings,
                        const MeterLink& link) {
    const std::string path = Utf8(settings.portPath);
    switch (result) {
        case MeterLink::OpenResult::Opened:
            return {};
        case MeterLink::OpenResult::NoPort:
            return "没有可用的串口号！";
        case MeterLink::OpenResult::OpenFailed:
            return "串口打开失败! " + path + ": " + Utf8(link.errorText());
        case MeterLink::OpenResult::SettingsRejected:
            return "the port " + path + " rejected the line settings " +
                   Utf8(LineSettingsText(settings)) + ": " + Utf8(link.errorText());
    }
    return {};
}

Session::Session(Output& output, std::ostream& err, Interrupts* interrupts,
                 const std::function<void(MeterLink&)>& listenFirst)
    : output_(output), err_(err), interrupts_(interrupts) {
    if (listenFirst) listenFirst(link_);
    connect(&link_, &MeterLink::sendTimerArmed, this, [this] {
        output_.TimerArmed();
        CheckOutput();
    });
    connect(&link_, &MeterLink::frameSent, this, [this](const SentFrame& sent) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.bytes.constData());
        output_.Stamped(
            SentLogText(Info(sent.command).caption, bytes, std::size_t(sent.bytes.size())));
        CheckOutput();
    });
    // The rest of the read is still assembled after the reply; the wait ends after it. Only
    // the reply that answers the command ends it: a late reply to an earlier command is shown
    // for what it is and the command goes on waiting.
    connect(&link_, &MeterLink::frameDecoded, this, [this](const Reply& reply, bool answered) {
        if (!outcome_) return;
        const RechargeCheck check = output_.Apply(reply, *inputs_, answered);
        if (!CheckOutput() || !answered) return;
        outcome_->reply = reply;
        outcome_->check = check;
        Finish(kExitOk);
    });
    connect(&link_, &MeterLink::timedOut, this, [this] {
        output_.Stamped(kTimeoutText);
        if (CheckOutput()) Finish(kExitTimeout);
    });
    connect(&link_, &MeterLink::portLost, this, [this](const QString& reason) {
        End(kExitPort, "port lost: " + Utf8(settings_.portPath) + ": " + Utf8(reason));
    });
    if (interrupts_) connect(interrupts_, &Interrupts::interrupted, this, &Session::onInterrupted);
}

Session::~Session() {
    Close();
}

int Session::Open(const LineSettings& settings, int replyTimeoutMs) {
    if (hasEnded()) return endCode_;
    settings_ = settings;
    link_.setReplyTimeoutMs(replyTimeoutMs);
    if (const std::string e = OpenFailure(link_.open(settings), settings, link_); !e.empty()) {
        Message(e);
        return kExitPort;
    }
    // A signal that came while the port was being opened.
    if (interrupts_) interrupts_->caught();
    return hasEnded() ? endCode_ : kExitOk;
}

Outcome Session::Run(Command command, CommandInputs inputs, const std::optional<LocalTime>& time) {
    if (interrupts_) interrupts_->caught();
    if (hasEnded()) return {endCode_, {}, {}};

    const BuiltFrame frame = PreparedFrame(command, inputs, time);
    if (!frame.error.empty()) {
        Message(frame.error);
        return {kExitUsage, {}, {}};
    }

    Outcome outcome;
    QEventLoop loop;
    loop_ = &loop;
    outcome_ = &outcome;
    inputs_ = &inputs;  // the recharge check reads the prepared purchase inputs
    switch (link_.send(frame)) {
        case MeterLink::SendResult::Sent:
            if (outcome_) loop.exec();
            break;
        case MeterLink::SendResult::PortClosed:
            End(kExitPort, "串口不可用！");
            break;
        case MeterLink::SendResult::NothingToSend:
            Message("send: the command has no bytes to send");
            outcome.code = kExitPort;
            break;
        case MeterLink::SendResult::WriteFailed:
            End(kExitPort,
                "发送数据出错 " + Utf8(settings_.portPath) + ": " + Utf8(link_.errorText()));
            break;
    }
    loop_ = nullptr;
    outcome_ = nullptr;
    inputs_ = nullptr;
    if (hasEnded()) outcome.code = endCode_;
    // The exchange came to its end: now the signal ends the session.
    if (const int signal = std::exchange(pendingSignal_, 0); signal != 0) onInterrupted(signal);
    return outcome;
}

void Session::Close() {
    link_.close();
}

void Session::onInterrupted(int signal) {
    if (finishExchange_ && outcome_) {
        pendingSignal_ = signal;
        return;
    }
    std::string message = std::string("interrupted by ") + Interrupts::Name(signal);
    if (link_.isOpen()) message += "; the port was closed";
    End(kExitInterrupted, message);
}

bool Session::CheckOutput() {
    if (!output_.failed()) return true;
    End(kExitPort, "standard output could not be written; the port was closed");
    return false;
}

void Session::Message(const std::string& message) {
    if (beforeMessage_) beforeMessage_();
    output_.Flush();  // what was shown so far comes before the message on a shared terminal
    err_ << kProgram << ": " << message << '\n';
    err_.flush();
}

void Session::End(int code, const std::string& message) {
    if (hasEnded()) return;
    // Closed before the message: the message tells what already happened.
    link_.close();
    endCode_ = code;
    Message(message);
    Finish(code);
    emit ended(code);
}

void Session::Finish(int code) {
    if (!outcome_) return;
    outcome_->code = code;
    outcome_ = nullptr;
    loop_->exit(code);
}

}  // namespace qm::cli
