#pragma once
// One open port and the commands run over it one after another: each command is prepared
// and built as its button does it, sent, and waited for until its reply is decoded, its reply
// timeout passes, the port is lost or a signal interrupts the run. What happens is shown
// through an Output; messages about the port go to stderr as "quillmere-cli: ...".
// Used by quillmere-cli send, for one command, several, or those read from standard input.
#include <QCommandLineParser>
#include <QObject>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "cli/Cli.h"
#include "cli/Output.h"
#include "protocol/Commands.h"
#include "protocol/Recharge.h"
#include "protocol/Reply.h"
#include "serial/LineSettings.h"
#include "serial/MeterLink.h"

class QEventLoop;

namespace qm {
class Interrupts;
}

namespace qm::cli {

class Parser;

// --port, --baud, --data-bits, --parity, --stop-bits and --timeout-ms, as send and produce
// take them; the reader returns "" or a message naming the option.
void AddLineOptions(Parser& parser);
std::string ReadLineOptions(const QCommandLineParser& parser, LineSettings& line, int& timeoutMs);

// What one command came to.
struct Outcome {
    // kExitOk (reply decoded), kExitTimeout, kExitUsage (bad input, nothing sent), kExitPort
    // (write failed, port lost, output closed) or kExitInterrupted.
    int code = kExitOk;
    std::optional<Reply> reply;  // the final reply, when one was decoded
    RechargeCheck check;         // a recharge reply against the purchase inputs
};

// The message that stops `command` before anything is sent (a purchase count that does not
// convert, say), or "". Checks what Run() would build, without a port.
std::string InputError(Command command, CommandInputs inputs,
                       const std::optional<LocalTime>& time = {});

// The message for a port that did not open ("串口打开失败! PATH: reason", ...), "" when it
// opened.
std::string OpenFailure(MeterLink::OpenResult result, const LineSettings& settings,
                        const MeterLink& link);

class Session : public QObject {
    Q_OBJECT

  public:
    // `interrupts`, if given, ends a run in order on SIGINT, SIGTERM or SIGHUP. `listenFirst`,
    // if given, is called with the link before the session listens to it (the records attach
    // as the link's journal, which the link tells of each event before it shows it).
    Session(Output& output, std::ostream& err, Interrupts* interrupts = nullptr,
            const std::function<void(MeterLink&)>& listenFirst = {});
    ~Session() override;

    // Opens the port. kExitOk; kExitPort with the message printed; kExitInterrupted when a
    // signal came meanwhile (the port closed again).
    int Open(const LineSettings& settings, int replyTimeoutMs = MeterLink::kReplyTimeoutMs);

    // Runs one command on the open port and waits for its end. `time` is the clock command's
    // time (the computer's, read after the address, when not given). Nothing runs once the
    // session has ended: the outcome is then the code that ended it.
    Outcome Run(Command command, CommandInputs inputs, const std::optional<LocalTime>& time = {});

    // Closes the port (settings restored, lock file released, queues purged).
    void Close();

    // The session has ended: the port was lost or failed, output could not be written, or a
    // signal came. The port is closed; endCode() says why (kExitPort or kExitInterrupted).
    bool hasEnded() const { return endCode_ != 0; }
    int endCode() const { return endCode_; }

    // Whether output still reaches its reader; ends the session (kExitPort, the port closed)
    // when it does not. Run() checks after everything it shows.
    bool CheckOutput();

    const MeterLink& link() const { return link_; }

    // A signal during an exchange lets that exchange come to its end first (a production
    // run must not leave a meter half told); the session ends right after it.
    void SetFinishExchangeOnInterrupt(bool on) { finishExchange_ = on; }
    // Called before each message: lines still waiting for their rows are shown first, so
    // that a message (an interrupt, a lost port) comes after every line the run shows.
    void SetBeforeMessage(std::function<void()> settle) { beforeMessage_ = std::move(settle); }
    // The reply timeout of the commands run from now on.
    void SetReplyTimeoutMs(int ms) { link_.setReplyTimeoutMs(ms); }

  signals:
    // The session has just ended (see hasEnded()).
    void ended(int code);

  private:
    void onInterrupted(int signal);
    // Prints "quillmere-cli: <message>" after what was shown so far.
    void Message(const std::string& message);
    void End(int code, const std::string& message);
    void Finish(int code);

    Output& output_;
    std::ostream& err_;
    Interrupts* interrupts_;
    MeterLink link_;
    LineSettings settings_;
    int endCode_ = 0;
    bool finishExchange_ = false;
    int pendingSignal_ = 0;  // caught during an exchange that is let finish
    std::function<void()> beforeMessage_;

    // The command being run.
    QEventLoop* loop_ = nullptr;
    Outcome* outcome_ = nullptr;
    const CommandInputs* inputs_ = nullptr;
};

}  // namespace qm::cli
