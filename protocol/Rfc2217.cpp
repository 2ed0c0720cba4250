/*
 * Implements the client half of Telnet with COM port control. A byte-wise parser turns server
 * input into data, negotiation and subnegotiation events, and the client reacts to each event.
 * Start queues the opening requests, and Receive then answers negotiations into the outgoing
 * buffer. Agreement to COM port control queues the line settings, and the server's answers are
 * then checked against them. Send escapes outgoing data as the negotiation stands.
 */
#include "protocol/Rfc2217.h"

namespace qm::rfc2217 {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNul = 0x00;

// Doubling IAC keeps a data or value byte 0xFF from being read by the server as the start of a
// command.
void AppendEscaped(std::uint8_t b, Bytes& out) {
    out.push_back(b);
    if (b == kIac) out.push_back(kIac);
}

bool IsNegotiation(std::uint8_t verb) {
    return verb == kWill || verb == kWont || verb == kDo || verb == kDont;
}

}  // namespace

void AppendData(const std::uint8_t* data, std::size_t count, bool binary, Bytes& out) {
    // Every byte turns into at most two: 0xFF doubled, or CR followed by NUL. So twice the count
    // covers the worst case.
    out.reserve(out.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        AppendEscaped(data[i], out);
        if (!binary && data[i] == kCr) out.push_back(kNul);
    }
}

void AppendComPort(ComPortCommand command, const std::uint8_t* value, std::size_t count,
                   Bytes& out) {
    // The command code passes through the escaping too; the closing IAC SE is written raw so that
    // it ends the subnegotiation.
    out.insert(out.end(), {kIac, kSb, kComPort});
    AppendEscaped(static_cast<std::uint8_t>(command), out);
    for (std::size_t i = 0; i < count; ++i) AppendEscaped(value[i], out);
    out.insert(out.end(), {kIac, kSe});
}

void AppendNegotiation(std::uint8_t verb, std::uint8_t option, Bytes& out) {
    out.insert(out.end(), {kIac, verb, option});
}

// --- Parser ---

void Parser::Reset() {
    state_ = State::Data;
    verb_ = 0;
    subSize_ = 0;
    subTruncated_ = false;
}

// Stores up to kMaxSubnegotiation bytes. Later bytes are discarded and only set the truncation
// flag, which makes Client::Subnegotiate ignore the whole message.
void Parser::SubByte(std::uint8_t b) {
    if (subSize_ < sub_.size()) {
        sub_[subSize_++] = b;
        return;
    }
    subTruncated_ = true;
}

// Gives one event per byte, None while a sequence is still open. Example: IAC DO 44 gives None,
// None, then Negotiation with verb DO and option 44.
Parser::Event Parser::Feed(std::uint8_t b) {
    switch (state_) {
        case State::Data:
            if (b == kIac) {
                state_ = State::Iac;
                return {};
            }
            return {Kind::Data, b, 0, 0};
        case State::Iac:
            if (b == kIac) {
                state_ = State::Data;
                return {Kind::Data, kIac, 0, 0};
            }
            if (IsNegotiation(b)) {
                verb_ = b;
                state_ = State::Verb;
                return {};
            }
            if (b == kSb) {
                subSize_ = 0;
                subTruncated_ = false;
                state_ = State::Sub;
                return {};
            }
            state_ = State::Data;
            return {Kind::Command, 0, b, 0};
        case State::Verb:
            state_ = State::Data;
            return {Kind::Negotiation, 0, verb_, b};
        case State::Sub:
            // An IAC inside a subnegotiation waits for the next byte to show whether it is an
            // escaped 0xFF, the closing SE or another command.
            if (b == kIac)
                state_ = State::SubIac;
            else
                SubByte(b);
            return {};
        case State::SubIac:
            if (b == kIac) {
                SubByte(kIac);
                state_ = State::Sub;
                return {};
            }
            if (b == kSe) {
                state_ = State::Data;
                return {Kind::Subnegotiation, 0, kSe, 0};
            }
            // Any other command ends the subnegotiation unfinished (RFC 854 leaves it
            // undefined); it is dropped and the command taken as such.
            subSize_ = 0;
            state_ = State::Iac;
            // Feeding b again in the Iac state handles it as it would after a plain IAC. This
            // recursion is one level deep, because the Iac branches all return directly.
            return Feed(b);
    }
    return {};
}

// --- Client ---

std::optional<std::size_t> Client::UsSlot(std::uint8_t option) {
    switch (option) {
        case kBinary:
            return kBinarySlot;
        case kSuppressGoAhead:
            return kSgaSlot;
        case kComPort:
            return kComPortSlot;
    }
    return std::nullopt;
}

std::optional<std::size_t> Client::ThemSlot(std::uint8_t option) {
    switch (option) {
        case kBinary:
            return kBinarySlot;
        case kSuppressGoAhead:
            return kSgaSlot;
    }
    return std::nullopt;
}

void Client::Start(Bytes& toServer) {
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
        // Marking the request WantYes before sending makes the server's matching answer an
        // acknowledgement, so Negotiate does not echo it back.
        us_[*UsSlot(option)] = OptionState::WantYes;
        AppendNegotiation(kWill, option, toServer);
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        them_[*ThemSlot(option)] = OptionState::WantYes;
        AppendNegotiation(kDo, option, toServer);
    }
}

std::size_t Client::Receive(const std::uint8_t* in, std::size_t count, std::uint8_t* data,
                            Bytes& toServer) {
    // Each input byte gives at most one data byte, so n never exceeds count.
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Parser::Event e = parser_.Feed(in[i]);
        switch (e.kind) {
            case Parser::Kind::None:
            case Parser::Kind::Command:
                break;
            case Parser::Kind::Data:
                // Without binary transmission the server sends CR as CR NUL.
                if (!receivesBinary() && lastWasCr_ && e.byte == kNul) {
                    // Only the first NUL after a CR is dropped, because the flag is cleared.
                    // Example: CR NUL NUL yields CR NUL.
                    lastWasCr_ = false;
                    break;
                }
                lastWasCr_ = e.byte == kCr;
                data[n++] = e.byte;
                break;
            case Parser::Kind::Negotiation:
                Negotiate(e.verb, e.option, toServer);
                break;
            case Parser::Kind::Subnegotiation:
                Subnegotiate();
                break;
        }
    }
    return n;
}

void Client::Send(const std::uint8_t* data, std::size_t count, Bytes& toServer) const {
    AppendData(data, count, sendsBinary(), toServer);
}

void Client::Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& toServer) {
    // DO and DONT concern options this side performs, WILL and WONT the server's. The answer is
    // the mirrored verb: DO BINARY is agreed with WILL BINARY.
    const bool aboutUs = verb == kDo || verb == kDont;
    const bool enable = verb == kDo || verb == kWill;
    const std::optional<std::size_t> slot = aboutUs ? UsSlot(option) : ThemSlot(option);
    const std::uint8_t agree = aboutUs ? kWill : kDo;
    const std::uint8_t refuse = aboutUs ? kWont : kDont;
    if (!slot) {
        // An option this client does not perform: refused; a refusal needs no answer.
        if (enable) AppendNegotiation(refuse, option, toServer);
        return;
    }
    OptionState& state = aboutUs ? us_[*slot] : them_[*slot];
    if (enable) {
        // An answer to our own request needs no reply; an offer of the server's does.
        if (state == OptionState::No) AppendNegotiation(agree, option, toServer);
        state = OptionState::Yes;
    } else {
        // Only switching off an active option is confirmed. A refusal of a WantYes request, or a
        // repeated refusal, gets no reply, so a negotiation loop cannot start.
        if (state == OptionState::Yes) AppendNegotiation(refuse, option, toServer);
        state = OptionState::No;
    }
    // Only our COM port option decides the phase, and only while Negotiating. Later DO or DONT for
    // it change the option state but not the phase.
    if (!aboutUs || option != kComPort || phase_ != Phase::Negotiating) return;
    if (state == OptionState::Yes) {
        Configure(toServer);
        return;
    }
    comPortRefused_ = true;
    phase_ = Phase::Refused;
}

void Client::Configure(Bytes& toServer) {
    // The baud rate goes most significant byte first: 9600 (0x2580) is sent as 00 00 25 80.
    const std::uint32_t b = wanted_.baudRate;
    const std::uint8_t baud[4] = {std::uint8_t(b >> 24), std::uint8_t(b >> 16),
                                  std::uint8_t(b >> 8), std::uint8_t(b)};
    AppendComPort(ComPortCommand::SetBaudRate, baud, sizeof baud, toServer);
    AppendComPort(ComPortCommand::SetDataSize, &wanted_.dataBits, 1, toServer);
    const auto parity = static_cast<std::uint8_t>(wanted_.parity);
    AppendComPort(ComPortCommand::SetParity, &parity, 1, toServer);
    const auto stop = static_cast<std::uint8_t>(wanted_.stopBits);
    AppendComPort(ComPortCommand::SetStopSize, &stop, 1, toServer);
    // Asked for, never waited for: a server on a line without modem control does not answer.
    AppendComPort(ComPortCommand::SetControl, &kControlNoFlowControl, 1, toServer);
    AppendComPort(ComPortCommand::SetControl, &kControlDtrOn, 1, toServer);
    AppendComPort(ComPortCommand::PurgeData, &kPurgeBoth, 1, toServer);
    phase_ = Phase::Configuring;
}

void Client::Subnegotiate() {
    const std::uint8_t* s = parser_.subnegotiation();
    const std::size_t size = parser_.subnegotiationSize();
    // A subnegotiation counts only if it is whole, at least option plus command, and for COM port
    // control.
    if (parser_.subnegotiationTruncated() || size < 2 || s[0] != kComPort) return;
    const std::uint8_t* value = s + 2;
    const std::size_t count = size - 2;
    switch (s[1]) {
        // The server answers with the client's code plus 100, so 101 answers SET-BAUDRATE. An
        // answer of the wrong length is ignored and does not count.
        case kServerOffset + std::uint8_t(ComPortCommand::SetBaudRate):
            if (count != 4) return;
            answers_.baudRate = std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 |
                                std::uint32_t(value[2]) << 8 | std::uint32_t(value[3]);
            break;
        case kServerOffset + std::uint8_t(ComPortCommand::SetDataSize):
            if (count != 1) return;
            answers_.dataBits = value[0];
            break;
        case kServerOffset + std::uint8_t(ComPortCommand::SetParity):
            if (count != 1) return;
            answers_.parity = value[0];
            break;
        case kServerOffset + std::uint8_t(ComPortCommand::SetStopSize):
            if (count != 1) return;
            answers_.stopBits = value[0];
            break;
        case kServerOffset + std::uint8_t(ComPortCommand::PurgeData):
            answers_.purged = true;
            return;
        default:
            // Modem and line state notices, control answers: nothing waits for them.
            return;
    }
    CheckAnswers();
}

void Client::CheckAnswers() {
    if (phase_ != Phase::Configuring) return;
    const Answers& a = answers_;
    // Every answer received so far is compared as it arrives, so the first difference gives
    // Refused before all four are in. Example: asking for 2400 and being answered 9600.
    const bool differs = (a.baudRate && *a.baudRate != wanted_.baudRate) ||
                         (a.dataBits && *a.dataBits != wanted_.dataBits) ||
                         (a.parity && *a.parity != std::uint8_t(wanted_.parity)) ||
                         (a.stopBits && *a.stopBits != std::uint8_t(wanted_.stopBits));
    if (differs) {
        phase_ = Phase::Refused;
        return;
    }
    // Ready needs all four setting answers; the purge answer is not required.
    if (a.complete()) phase_ = Phase::Ready;
}

}  // namespace qm::rfc2217
