#pragma once
// The client side of Telnet with COM port control (RFC 854, RFC 2217), as a serial-device
// server speaks it: the data bytes of the serial line travel with 0xFF doubled, option
// negotiation and the server's answers to the line settings travel beside them. Standard C++
// only: bytes in, data bytes and bytes for the server out, the server's answers as values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm::rfc2217 {

// Telnet commands (RFC 854).
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

// Telnet options this client takes part in.
inline constexpr std::uint8_t kBinary = 0;           // RFC 856: no CR NUL rewriting
inline constexpr std::uint8_t kSuppressGoAhead = 3;  // RFC 858
inline constexpr std::uint8_t kComPort = 44;         // RFC 2217

// COM-PORT-OPTION commands, client to server; the server answers with the code + 100.
enum class ComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t kServerOffset = 100;

// The values of SET-PARITY and SET-STOPSIZE.
enum class Parity : std::uint8_t { None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5 };
enum class StopBits : std::uint8_t { One = 1, Two = 2, OneAndHalf = 3 };

// SET-CONTROL values used here.
inline constexpr std::uint8_t kControlNoFlowControl = 1;
inline constexpr std::uint8_t kControlDtrOn = 8;
// PURGE-DATA: both the server's receive and transmit buffers.
inline constexpr std::uint8_t kPurgeBoth = 3;

struct LineSettings {
    std::uint32_t baudRate = 2400;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    bool operator==(const LineSettings&) const = default;
};

// What the server has answered to each setting so far; nullopt: no answer yet.
struct Answers {
    std::optional<std::uint32_t> baudRate;
    std::optional<std::uint8_t> dataBits;
    std::optional<std::uint8_t> parity;    // as on the wire (Parity values, or another)
    std::optional<std::uint8_t> stopBits;  // as on the wire (StopBits values, or another)
    bool purged = false;
    bool complete() const { return baudRate && dataBits && parity && stopBits; }
};

using Bytes = std::vector<std::uint8_t>;

// Appends `count` data bytes for the server: 0xFF doubled, and, while the client may not send
// binary, CR followed by NUL as Telnet's network virtual terminal wants it.
void AppendData(const std::uint8_t* data, std::size_t count, bool binary, Bytes& out);
// Appends IAC SB COM-PORT-OPTION <command> <value, 0xFF doubled> IAC SE.
void AppendComPort(ComPortCommand command, const std::uint8_t* value, std::size_t count,
                   Bytes& out);
// Appends IAC <verb> <option>.
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, Bytes& out);

// Splits the bytes from a Telnet server into data bytes, option negotiation and
// subnegotiations, one byte at a time, with no allocation.
class Parser {
  public:
    // The longest subnegotiation kept; the rest of a longer one is dropped (it is marked).
    static constexpr std::size_t kMaxSubnegotiation = 64;

    enum class Kind : std::uint8_t {
        None,            // the byte was consumed as part of something longer
        Data,            // `byte` is a data byte
        Negotiation,     // `verb` (WILL, WONT, DO, DONT) for `option` is complete
        Command,         // a two-byte command other than negotiation (NOP, GA, ...): `verb`
        Subnegotiation,  // IAC SB ... IAC SE complete: subnegotiation() holds its bytes
    };
    struct Event {
        Kind kind = Kind::None;
        std::uint8_t byte = 0;
        std::uint8_t verb = 0;
        std::uint8_t option = 0;
    };

    Event Feed(std::uint8_t b);
    void Reset();

    // The bytes between IAC SB and IAC SE (the option first), 0xFF undoubled; valid after a
    // Subnegotiation event until the next byte is fed.
    const std::uint8_t* subnegotiation() const { return sub_.data(); }
    std::size_t subnegotiationSize() const { return subSize_; }
    // The subnegotiation was longer than kMaxSubnegotiation.
    bool subnegotiationTruncated() const { return subTruncated_; }

  private:
    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac };
    void SubByte(std::uint8_t b);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::array<std::uint8_t, kMaxSubnegotiation> sub_{};
    std::size_t subSize_ = 0;
    bool subTruncated_ = false;
};

// One client connection: negotiates binary transmission, suppress-go-ahead and COM port
// control; once the server agrees to COM port control, asks for the line settings, no flow
// control and DTR on, and a purge of both directions; then collects the server's answers.
// Answers to modem-line control are never waited for.
class Client {
  public:
    enum class Phase : std::uint8_t {
        Negotiating,  // waiting for the server to agree to COM port control
        Configuring,  // settings asked for; waiting for the four answers
        Ready,        // every answer equals what was asked
        Refused,      // the server refused COM port control, or kept another setting
    };

    explicit Client(const LineSettings& wanted) : wanted_(wanted) {}

    // What the client sends first on a new connection.
    void Start(Bytes& toServer);

    // Takes bytes from the server. The data bytes among them are written to `data` (room for
    // `count` bytes is enough) and their number returned; replies to the server's negotiation
    // are appended to `toServer`.
    std::size_t Receive(const std::uint8_t* in, std::size_t count, std::uint8_t* data,
                        Bytes& toServer);

    // Data bytes for the server, as the negotiation stands.
    void Send(const std::uint8_t* data, std::size_t count, Bytes& toServer) const;

    Phase phase() const { return phase_; }
    const LineSettings& wanted() const { return wanted_; }
    const Answers& answers() const { return answers_; }
    // The server refused COM port control itself (rather than a setting).
    bool comPortRefused() const { return comPortRefused_; }
    // Whether data goes either way untouched but for the doubled 0xFF.
    bool sendsBinary() const { return us_[kBinarySlot] == OptionState::Yes; }
    bool receivesBinary() const { return them_[kBinarySlot] == OptionState::Yes; }

  private:
    // Q method of RFC 1143, without the queue bit: enough for one request per option.
    enum class OptionState : std::uint8_t { No, WantYes, Yes };
    static constexpr std::size_t kBinarySlot = 0;
    static constexpr std::size_t kSgaSlot = 1;
    static constexpr std::size_t kComPortSlot = 2;
    static constexpr std::size_t kSlots = 3;

    static std::optional<std::size_t> UsSlot(std::uint8_t option);
    static std::optional<std::size_t> ThemSlot(std::uint8_t option);
    void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& toServer);
    void Subnegotiate();
    void Configure(Bytes& toServer);
    void CheckAnswers();

    LineSettings wanted_;
    Answers answers_;
    Parser parser_;
    Phase phase_ = Phase::Negotiating;
    bool comPortRefused_ = false;
    bool lastWasCr_ = false;                  // a CR seen while the server does not send binary
    std::array<OptionState, kSlots> us_{};    // options this side performs (WILL)
    std::array<OptionState, kSlots> them_{};  // options the server performs (DO)
};

}  // namespace qm::rfc2217
