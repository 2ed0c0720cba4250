#include "serial/MeterLink.h"

#include "serial/PortAddress.h"

#include <algorithm>
#include <array>

namespace qm {

MeterLink::MeterLink(QObject* parent) : QObject(parent) {
    SendTimer.setObjectName(QStringLiteral("SendTimer"));
    // The 5000 ms reply period is a promise to the operator; a coarse timer may stretch it.
    SendTimer.setTimerType(Qt::PreciseTimer);
    SendTimer.setInterval(kIdleTimerMs);
    connect(&SendTimer, &QTimer::timeout, this, &MeterLink::SendTimerTimer);
}

MeterLink::~MeterLink() {
    close();
}

Transport& MeterLink::TransportFor(const QString& portName) {
    std::unique_ptr<Transport>& slot = IsNetworkPort(portName) ? network_ : serial_;
    if (!slot) {
        slot = MakeTransport(portName);
        connect(slot.get(), &Transport::readyRead, this, &MeterLink::WMCommRxChar);
        connect(slot.get(), &Transport::lost, this, &MeterLink::onLost);
    }
    return *slot;
}

MeterLink::OpenResult MeterLink::open(const LineSettings& settings) {
    errorText_.clear();
    lostByHangUp_ = false;
    openDenied_ = false;
    if (settings.portText.isEmpty() || settings.portPath.isEmpty()) return OpenResult::NoPort;
    close();

    transport_ = &TransportFor(settings.portPath);
    switch (transport_->open(settings)) {
        case Transport::OpenResult::OpenFailed:
            errorText_ = transport_->errorString();
            openDenied_ = transport_->openDenied();
            return OpenResult::OpenFailed;
        case Transport::OpenResult::SettingsRejected:
            errorText_ = transport_->errorString();
            return OpenResult::SettingsRejected;
        case Transport::OpenResult::Opened:
            break;
    }
    state_ = State::Idle;
    assembler_.Reset();
    return OpenResult::Opened;
}

void MeterLink::close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    StopSendTimer();
    assembler_.Reset();
    if (transport_) transport_->close();
}

void MeterLink::StopSendTimer() {
    if (SendTimer.interval() != kIdleTimerMs) SendTimer.setInterval(kIdleTimerMs);
    SendTimer.stop();
    awaited_.clear();
    if (state_ == State::AwaitingReply) state_ = State::Idle;
}

MeterLink::SendResult MeterLink::send(const BuiltFrame& frame) {
    return send(frame.command, frame.buffer.data(),
                std::min(std::size_t(std::max(frame.count, 0)), frame.buffer.size()), frame.values);
}

MeterLink::SendResult MeterLink::send(Command command, const std::uint8_t* bytes, std::size_t count,
                                      const CommandValues& values) {
    if (!isOpen()) return SendResult::PortClosed;
    if (count == 0) return SendResult::NothingToSend;

    const SentFrame sent{command, values,
                         QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count))};
    errorText_.clear();
    Write write;
    if (!writeAll(bytes, count, write)) {
        close();
        if (journal_) journal_->WriteFailed(sent);
        return SendResult::WriteFailed;
    }

    // Arm the reply timeout; a period already running is left to run out.
    awaited_.push_back(command);
    if (state_ != State::AwaitingReply) {
        state_ = State::AwaitingReply;
        if (SendTimer.interval() != replyTimeoutMs_) SendTimer.setInterval(replyTimeoutMs_);
        SendTimer.start();
        emit sendTimerArmed();
    }
    if (journal_) journal_->Sent(sent);
    emit frameSent(sent);

    // Bytes that came in while the write was waiting are handed over now, after the frame
    // has been logged and the timer armed.
    if (write.rxPending)
        QMetaObject::invokeMethod(this, &MeterLink::WMCommRxChar, Qt::QueuedConnection);
    return SendResult::Sent;
}

bool MeterLink::writeAll(const std::uint8_t* bytes, std::size_t count, Write& write) {
    write_ = &write;
    const bool ok =
        transport_->write(reinterpret_cast<const char*>(bytes), qint64(count), kWriteTimeoutMs);
    if (!ok) errorText_ = transport_->errorString();
    write_ = nullptr;
    return ok;
}

void MeterLink::WMCommRxChar() {
    // While a write waits for the line, the data stays queued: it is handed over once the
    // frame is logged and the timer armed.
    if (write_) {
        write_->rxPending = true;
        return;
    }
    std::array<std::uint8_t, kRxdBufferSize> buffer;
    while (isOpen() && transport_->bytesAvailable() > 0) {
        const qint64 n = transport_->read(reinterpret_cast<char*>(buffer.data()), kReadChunk);
        if (n <= 0) break;
        HandOver(buffer.data(), std::size_t(n));
    }
}

void MeterLink::HandOver(const std::uint8_t* bytes, std::size_t count) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + count;
    while (p < end && isOpen()) {
        if (!assembler_.Feed(p, end)) break;
        // Whether a reply is awaited is decided as each frame completes.
        const Reply reply = Decode(assembler_.Frame());
        if (!replyAwaited()) {
            if (journal_) journal_->Unawaited(reply);
            emit frameUnawaited(reply);
            continue;
        }
        const bool answered = reply.final() && Answer(*reply.command);
        if (answered && awaited_.empty()) StopSendTimer();
        if (journal_) journal_->Decoded(reply, answered);
        emit frameDecoded(reply, answered);
    }
}

bool MeterLink::Answer(Command command) {
    // The earliest command of the period that this reply's row answers.
    const auto it = std::find(awaited_.begin(), awaited_.end(), command);
    if (it == awaited_.end()) return false;
    awaited_.erase(it);
    return true;
}

void MeterLink::SendTimerTimer() {
    StopSendTimer();
    assembler_.Reset();
    if (journal_) journal_->TimedOut();
    emit timedOut();
}

void MeterLink::onLost(const QString& reason) {
    // The transport has closed itself and reports the loss once.
    if (!isOpen()) return;
    lostByHangUp_ = transport_ && transport_->lostByHangUp();
    close();
    errorText_ = reason;
    if (journal_) journal_->Lost();
    emit portLost(reason);
}

}  // namespace qm
