// quillmere-meter: a virtual meter on a pseudo-terminal. Prints the device path as the first
// line of stdout, echoes what it receives as the meter's line does, answers with the meter's
// replies and logs every exchange to stderr, until SIGINT, SIGTERM or SIGHUP. SIGUSR1 takes
// the meter away (the line goes silent), SIGUSR2 places a fresh one, as on a production line.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/Assembler.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"
#include "qm_version.h"
#include "sim/VirtualMeter.h"

namespace {

using Clock = std::chrono::steady_clock;
using qm::sim::VirtualMeter;

// kExitSetup covers failures while setting up and failures of the line while serving; kExitUsage
// is returned only for a rejected command line.
constexpr int kExitSetup = 1;
constexpr int kExitUsage = 2;
// Bytes read from the master in one call; a larger burst is taken over several turns of the loop.
constexpr std::size_t kReadChunk = 4096;
// Output waiting for a reader that never comes is dropped past this size.
constexpr std::size_t kMaxQueued = 1 << 20;

// Printed to stdout on --help and to stderr after an option error; the ranges it names are the
// ones ParseOptions checks.
constexpr std::string_view kUsage =
    "usage: quillmere-meter [--link PATH] [--factory DIGITS] [--meter DIGITS] [--flow N]\n"
    "                       [--no-echo] [--split] [--noise P] [--delay MS]\n"
    "                       [--low-voltage] [--magnetic] [--silent-on COMMAND]...\n"
    "                       [--away] [--baud N]\n"
    "       quillmere-meter --help | --version\n"
    "\n"
    "A virtual water meter on a pseudo-terminal. The device path is printed as the first\n"
    "line; every exchange is logged to stderr. Ends on SIGINT, SIGTERM or SIGHUP (one that\n"
    "was ignored when it started stays ignored), removing its link. SIGUSR1 takes the meter\n"
    "away: the line is silent (no echo, no reply). SIGUSR2 places a fresh meter: it answers\n"
    "again from a new state (the address of --factory and --meter, all else as at start).\n"
    "\n"
    "  --link PATH          also make PATH a symbolic link to the device (removed on exit)\n"
    "  --factory DIGITS     factory number, 1 to 6 digits (default 786710)\n"
    "  --meter DIGITS       meter number, 1 to 8 digits (default 45342312)\n"
    "  --flow N             hundredths of a tonne per second while the valve is open\n"
    "                       (0 to 4294967295, default 0)\n"
    "  --no-echo            do not echo received bytes\n"
    "  --split              send replies in small pieces with gaps\n"
    "  --noise P            stray bytes between frames with probability P (0 to 1)\n"
    "  --delay MS           wait MS milliseconds before each reply (0 to 3600000)\n"
    "  --low-voltage        report a low supply voltage\n"
    "  --magnetic           report magnetic interference\n"
    "  --silent-on COMMAND  the reply to COMMAND never reaches the line (the meter acts on\n"
    "                       the command; the echo stays); COMMAND as quillmere-cli names\n"
    "                       it, e.g. read-data; may be given more than once\n"
    "  --away               start with no meter on the line (until SIGUSR2)\n"
    "  --baud N             answer only while the line is set to N baud (read from the\n"
    "                       pseudo-terminal), as a meter on another rate hears noise; the\n"
    "                       line's echo stays (default: any rate)\n"
    "  --help               show this help\n"
    "  --version            show the program's version\n";

// The parsed command line, with defaults equal to those the usage text names; Line keeps a
// reference to it for the whole run.
struct Options {
    std::string link;
    std::string factory = "786710";
    std::string meter = "45342312";
    std::uint32_t flow = 0;
    bool echo = true;
    bool split = false;
    double noise = 0;
    int delayMs = 0;
    bool lowVoltage = false;
    bool magnetic = false;
    std::set<qm::Command> silentOn;
    bool away = false;
    std::uint32_t baud = 0;  // 0: any rate
};

// --- options ---

// Decimal digits only, read by value (leading zeros are fine), at most `max`.
bool ParseUnsigned(std::string_view s, std::uint64_t max, std::uint64_t& out) {
    // Rejects any non-digit, so a sign, blank or prefix fails here. With max 100, "0042" gives 42,
    // while "101" fails at its last digit.
    if (!qm::AllDigits(s)) return false;
    std::uint64_t v = 0;
    for (const char c : s) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > max) return false;  // before it could overflow: max is far below 2^64 / 10
    }
    out = v;
    return true;
}

// A probability in plain decimal notation: "0", "1", "0.25", ".5"; no sign, blank or exponent.
bool ParseProbability(std::string_view s, double& out) {
    // Splits at the first point; a second point lands in the fraction and fails the digit check.
    const std::size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    // Empty input and a lone "." have neither part and are refused.
    if (whole.empty() && fraction.empty()) return false;
    if ((!whole.empty() && !qm::AllDigits(whole)) ||
        (!fraction.empty() && !qm::AllDigits(fraction)))
        return false;
    // Only digits and at most one point reach strtod, so it reads the whole text. "1.5" then fails
    // the range check while "1.0" passes.
    const double v = std::strtod(std::string(s).c_str(), nullptr);
    if (v > 1) return false;
    out = v;
    return true;
}

// What main does after parsing: run the meter, print help or version and exit 0, or report the
// error and exit with kExitUsage.
enum class ParseResult { Run, Help, Version, Error };

// Long options only; values of their own from 256 on, so that none is taken for a letter.
enum OptionId : int {
    // kHelp takes the letter's value so that -h and --help arrive as the same id. The others start
    // at 256, beyond any character getopt_long returns.
    kHelp = 'h',
    kLink = 256,
    kFactory,
    kMeter,
    kFlow,
    kNoEcho,
    kSplit,
    kNoise,
    kDelay,
    kLowVoltage,
    kMagnetic,
    kSilentOn,
    kAway,
    kBaud,
    kVersion,
};

// getopt_long needs the all-zero entry at the end; each val is returned as that option's id.
constexpr option kLongOptions[] = {
    {"link", required_argument, nullptr, kLink},
    {"factory", required_argument, nullptr, kFactory},
    {"meter", required_argument, nullptr, kMeter},
    {"flow", required_argument, nullptr, kFlow},
    {"no-echo", no_argument, nullptr, kNoEcho},
    {"split", no_argument, nullptr, kSplit},
    {"noise", required_argument, nullptr, kNoise},
    {"delay", required_argument, nullptr, kDelay},
    {"low-voltage", no_argument, nullptr, kLowVoltage},
    {"magnetic", no_argument, nullptr, kMagnetic},
    {"silent-on", required_argument, nullptr, kSilentOn},
    {"away", no_argument, nullptr, kAway},
    {"baud", required_argument, nullptr, kBaud},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Finds the long name for an id, or falls back to a one-letter form; kHelp finds --help through
// the table.
std::string OptionName(int id) {
    for (const option& o : kLongOptions)
        if (o.name && o.val == id) return std::string("--") + o.name;
    return std::string("-") + static_cast<char>(id);
}

// What getopt_long refused, as a message naming the argument.
std::string RefusedArgument(int result, char** argv) {
    // optopt holds the id of the refused option.
    const int id = optopt;
    // The leading ':' of the option string makes getopt_long return ':' for a missing value, so
    // that case is told apart from every other refusal.
    if (result == ':') return OptionName(id) + " needs a value";
    // An unknown or ambiguous long option: getopt_long has stepped past it.
    if (id == 0) return "unknown or ambiguous option \"" + std::string(argv[optind - 1]) + "\"";
    // A known long option refused otherwise was given a value it does not take.
    for (const option& o : kLongOptions)
        if (o.name && o.val == id) return OptionName(id) + " takes no value";
    // Any other id is an unknown letter, such as -x.
    return "unknown option \"-" + std::string(1, static_cast<char>(id)) + "\"";
}

ParseResult ParseOptions(int argc, char** argv, Options& o, std::string& error) {
    opterr = 0;  // the messages are this program's own
    // Builds a message from the raw value, e.g. --delay: milliseconds from 0 to 3600000 expected,
    // not "5s". It is only called for options that take a value, where optarg is set.
    const auto bad = [&](int id, std::string_view what) {
        error = OptionName(id) + ": " + std::string(what) + ", not \"" + optarg + "\"";
        return ParseResult::Error;
    };
    for (;;) {
        // Options are taken in order. A repeated one replaces the earlier value, except
        // --silent-on, which adds to a set. --help or --version end parsing at once, before
        // anything later on the line is checked.
        const int id = getopt_long(argc, argv, ":h", kLongOptions, nullptr);
        if (id == -1) break;
        // optarg is null for options without a value; value is then empty and unused.
        const std::string_view value = optarg ? optarg : "";
        std::uint64_t n = 0;
        switch (id) {
            case kHelp:
                return ParseResult::Help;
            case kVersion:
                return ParseResult::Version;
            case kNoEcho:
                o.echo = false;
                break;
            case kSplit:
                o.split = true;
                break;
            case kLowVoltage:
                o.lowVoltage = true;
                break;
            case kMagnetic:
                o.magnetic = true;
                break;
            case kAway:
                o.away = true;
                break;
            case kLink:
                // An empty path is refused, as an empty o.link means no link to main.
                if (value.empty()) return bad(id, "a path is needed");
                o.link = value;
                break;
            case kFactory:
                // Only the digits and their count are checked here; they become the address in
                // InitialState.
                if (!qm::AllDigits(value) || value.size() > 6)
                    return bad(id, "1 to 6 digits expected");
                o.factory = value;
                break;
            case kMeter:
                if (!qm::AllDigits(value) || value.size() > 8)
                    return bad(id, "1 to 8 digits expected");
                o.meter = value;
                break;
            case kFlow:
                if (!ParseUnsigned(value, 0xFFFFFFFFu, n))
                    return bad(id, "a whole number from 0 to 4294967295 expected");
                o.flow = static_cast<std::uint32_t>(n);
                break;
            case kNoise:
                if (!ParseProbability(value, o.noise))
                    return bad(id, "a probability from 0 to 1 expected");
                break;
            case kDelay:
                if (!ParseUnsigned(value, 3600000, n))
                    return bad(id, "milliseconds from 0 to 3600000 expected");
                o.delayMs = static_cast<int>(n);
                break;
            case kBaud:
                // 0 is refused although Options uses it for any rate. The upper bound is the
                // highest rate LineRate knows.
                if (!ParseUnsigned(value, 4000000, n) || n == 0)
                    return bad(id, "a baud rate from 1 to 4000000 expected");
                o.baud = static_cast<std::uint32_t>(n);
                break;
            case kSilentOn: {
                // Names are matched by FindCommand, e.g. read-data; the set keeps each command
                // once however often it is named.
                const qm::CommandInfo* info = qm::FindCommand(value);
                if (!info) return bad(id, "a command such as read-data expected");
                o.silentOn.insert(info->command);
                break;
            }
            default:
                error = RefusedArgument(id, argv);
                return ParseResult::Error;
        }
    }
    // getopt_long moves non-options to the end, so anything left from optind on is an operand,
    // which this program does not take.
    if (optind < argc) {
        error = "unexpected argument \"" + std::string(argv[optind]) + "\"";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

// --- logging ---

void Log(const std::string& text) {
    // Each line is stamped with local time to the millisecond, e.g. [14:03:07.042].
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::fprintf(stderr, "[%02d:%02d:%02d.%03d] %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                 text.c_str());
    std::fflush(stderr);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    // The last character HexWithBlanks produced is removed before logging; an empty input gives an
    // empty string.
    std::string s = qm::HexWithBlanks(bytes.data(), bytes.size());
    if (!s.empty()) s.pop_back();
    return s;
}

// --- signals: a self-pipe that the poll loop watches ---

int gSignalPipe[2] = {-1, -1};

// Only write(2), which a signal handler may call, is used; the signal number is the byte sent. A
// full non-blocking pipe makes the write fail instead of blocking. errno is restored so the
// interrupted code sees its own.
extern "C" void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &b, 1);
    errno = saved;
}

// A signal ignored when the program started (nohup, a background job of a script) stays
// ignored.
bool InstallSignals() {
    // The pipe must exist before any handler is installed, because the handler writes into it.
    if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) return false;
        // Checked per signal: under nohup, SIGHUP stays ignored while SIGINT and SIGTERM still
        // stop the meter.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART lets interrupted system calls resume. poll still returns EINTR, which Serve
        // turns into another turn of the loop.
        sa.sa_flags = SA_RESTART;
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    }
    // The meter taken away and placed: always this program's own.
    for (const int sig : {SIGUSR1, SIGUSR2}) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    }
    // Otherwise a write to a vanished peer could end the program by signal; instead the write
    // fails and Flush reports it.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// --- the symbolic link ---

// Points `link` at `target`. An existing symbolic link (a stale one from an earlier run) is
// replaced; anything else at that path is left alone and reported.
bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    // lstat checks an existing link as a link, not by what it points at; a path that does not
    // exist passes.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symbolic link";
        return false;
    }
    // The link is made under a temporary name and renamed over the final path, so the path is
    // never without a link during the swap. The process id keeps two instances from sharing a
    // temporary name.
    const std::string temp = link + ".tmp" + std::to_string(getpid());
    // symlink will not overwrite, so a leftover with the same name is removed first.
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) {
        error = "cannot create " + link + ": " + std::strerror(errno);
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        error = "cannot create " + link + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes the link only while it still points at this meter's device.
void RemoveLink(const std::string& link, const std::string& target) {
    char buf[4096];
    // readlink does not terminate its text, so one byte is kept for the terminator. A path that is
    // not a link fails here and is left alone.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return;
    buf[n] = '\0';
    // A link that has since been pointed at another device is kept.
    if (target == buf) unlink(link.c_str());
}

// --- the line: what goes out, when ---

class Line {
  public:
    // Output waits here as timed pieces for the master. Schedule queues the meter's outputs, Flush
    // writes whatever is due on each turn of Serve's loop, and MsUntilDue and Blocked tell poll
    // when to wake. The generator is seeded from random_device, so splits and noise differ from
    // run to run.
    Line(int fd, const Options& options)
        : fd_(fd),
          options_(options),
          random_(std::random_device{}()),
          assembler_(std::make_unique<qm::Assembler>()) {}

    // Outputs are handled in the order the meter gave them. Notes go to the log, echoes are due at
    // once, and a reply is due after --delay, with possible noise just before and after it.
    void Schedule(const std::vector<VirtualMeter::Output>& outputs) {
        const Clock::time_point now = Clock::now();
        for (const auto& o : outputs) {
            switch (o.kind) {
                case VirtualMeter::Output::Kind::Note:
                    Log(o.text);
                    break;
                case VirtualMeter::Output::Kind::Echo:
                    Push(o.bytes, now);
                    break;
                case VirtualMeter::Output::Kind::Reply:
                    if (Withheld(o.bytes)) {
                        Log(o.text + "; reply withheld (--silent-on) " + Hex(o.bytes));
                        break;
                    }
                    Log(o.text + "; reply " + Hex(o.bytes));
                    // Noise is queued as due now, but Push moves it behind earlier pieces. With
                    // --delay 500, the second noise goes out right after the reply, 500 ms on.
                    MaybeNoise(now);
                    SendReply(o.bytes, now + std::chrono::milliseconds(options_.delayMs));
                    MaybeNoise(now);
                    break;
            }
        }
    }

    // Writes what is due. Returns false on a write error other than a full line.
    bool Flush() {
        // Due times are compared against one reading of the clock for the whole pass.
        const Clock::time_point now = Clock::now();
        // Reset on each pass, and set again only if this pass hits a full line.
        blocked_ = false;
        while (!queue_.empty() && queue_.front().due <= now) {
            Piece& p = queue_.front();
            // A partial write leaves the rest in the piece, with `sent` marking how far it got.
            const ssize_t n = write(fd_, p.bytes.data() + p.sent, p.bytes.size() - p.sent);
            if (n < 0) {
                // An interrupted write is retried at once.
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // A full line is not an error: Serve then polls for POLLOUT and comes back.
                    blocked_ = true;
                    return true;
                }
                // Any other error leaves errno set for the caller's log line.
                return false;
            }
            p.sent += static_cast<std::size_t>(n);
            queued_ -= static_cast<std::size_t>(n);
            if (p.sent == p.bytes.size()) queue_.pop_front();
        }
        return true;
    }

    // Drops what has not gone out yet: the meter that would have sent it is gone.
    void Drop() {
        // queued_ must go back to 0 along with the queue, or the size limit would count bytes no
        // longer held.
        queue_.clear();
        queued_ = 0;
        blocked_ = false;
    }

    bool Blocked() const { return blocked_; }
    // Milliseconds until the next piece is due; -1 when nothing waits.
    int MsUntilDue() const {
        if (queue_.empty()) return -1;
        // Only the front is looked at, since Push keeps due times in order.
        const auto d = queue_.front().due - Clock::now();
        // Rounded up so poll does not wake a fraction of a millisecond early and spin; a due time
        // already past gives 0.
        return std::max(0,
                        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count()));
    }

  private:
    // One chunk of output; its first `sent` bytes have already been written.
    struct Piece {
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        Clock::time_point due;
    };

    // A reply to a command named by --silent-on, told by the decoder the tool itself uses.
    bool Withheld(const std::vector<std::uint8_t>& reply) {
        // With no --silent-on, replies are never decoded.
        if (options_.silentOn.empty()) return false;
        // Reset first, because a reply fed earlier leaves the assembler holding that frame.
        assembler_->Reset();
        const std::uint8_t* p = reply.data();
        // A reply that does not form a complete frame in one feed is not withheld.
        if (!assembler_->Feed(p, p + reply.size())) return false;
        const std::optional<qm::Command> command = qm::Decode(assembler_->Frame()).command;
        return command && options_.silentOn.count(*command) > 0;
    }

    // Pieces leave in order: none is due before the one queued ahead of it.
    void Push(std::vector<std::uint8_t> bytes, Clock::time_point due) {
        if (bytes.empty()) return;
        // With 1048570 bytes queued, a 10-byte piece is dropped whole and logged, while a 6-byte
        // one still fits.
        if (queued_ + bytes.size() > kMaxQueued) {
            Log("nobody reads the line: " + std::to_string(bytes.size()) + " bytes dropped");
            return;
        }
        // A due time earlier than the last queued one is moved up to it, so a reply held by
        // --delay also holds back the echo and noise queued after it.
        due = std::max(due, lastDue_);
        lastDue_ = due;
        queued_ += bytes.size();
        queue_.push_back({std::move(bytes), 0, due});
    }

    void SendReply(const std::vector<std::uint8_t>& reply, Clock::time_point due) {
        // Without --split the reply goes out as one piece.
        if (!options_.split) return Push(reply, due);
        std::uniform_int_distribution<int> size(1, 5);
        std::uniform_int_distribution<int> gap(5, 40);
        std::size_t at = 0;
        int pieces = 0;
        while (at < reply.size()) {
            // Pieces are 1 to 5 bytes, the last one cut to what is left; a 12-byte reply may go as
            // 4, 5 and 3.
            const std::size_t n = std::min<std::size_t>(size(random_), reply.size() - at);
            Push({reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at + n)},
                 due);
            at += n;
            ++pieces;
            // Each next piece is due 5 to 40 ms after the later of its own due time and the last
            // one queued.
            due = std::max(due, lastDue_) + std::chrono::milliseconds(gap(random_));
        }
        Log("reply split into " + std::to_string(pieces) + " pieces");
    }

    // Stray bytes between frames; never a 0x68, which would open a frame at the receiver.
    void MaybeNoise(Clock::time_point due) {
        // A probability of 0 draws no random number at all.
        if (options_.noise <= 0) return;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        // Drawn per call, so each reply has two separate chances of noise, one before and one
        // after.
        if (chance(random_) >= options_.noise) return;
        std::uniform_int_distribution<int> count(1, 4);
        std::uniform_int_distribution<int> byte(0, 255);
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(count(random_)));
        for (auto& b : noise) {
            // Redrawn until the byte is not the start byte.
            do b = static_cast<std::uint8_t>(byte(random_));
            while (b == qm::kStartByte);
        }
        Log("noise " + Hex(noise));
        Push(std::move(noise), due);
    }

    int fd_;
    // A reference: the Options passed in must outlive the Line, as main's do.
    const Options& options_;
    std::mt19937 random_;
    std::deque<Piece> queue_;
    std::size_t queued_ = 0;
    Clock::time_point lastDue_{};
    bool blocked_ = false;
    std::unique_ptr<qm::Assembler> assembler_;  // a frame's worth of buffer: kept off the stack
};

// The meter starts with the computer's local time; its clock holds years 2000 to 2099 only.
qm::sim::MeterClock LocalClock() {
    // Falls back to MeterClock's default of 2000-01-01 00:00:00 when local time cannot be read or
    // lies outside 2000..2099.
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    qm::sim::MeterClock c;
    if (!localtime_r(&t, &tm) || tm.tm_year + 1900 < 2000 || tm.tm_year + 1900 > 2099) return c;
    // tm counts years from 1900 and months from 0.
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = std::min(tm.tm_sec, 59);  // a leap second reads as :59
    return c;
}

std::string Describe(const Options& o, const std::string& path) {
    // Builds one log line of the settings, e.g. virtual meter 786710 45342312 on /dev/pts/3: flow
    // 0, echo.
    std::string s = "virtual meter " + o.factory + " " + o.meter + " on " + path;
    if (!o.link.empty()) s += " (link " + o.link + ")";
    s += ": flow " + std::to_string(o.flow) + (o.echo ? ", echo" : ", no echo");
    if (o.split) s += ", split replies";
    // std::to_string prints a double with six decimals, e.g. 0.250000.
    if (o.noise > 0) s += ", noise " + std::to_string(o.noise);
    if (o.delayMs > 0) s += ", delay " + std::to_string(o.delayMs) + " ms";
    if (o.lowVoltage) s += ", low voltage";
    if (o.magnetic) s += ", magnetic interference";
    for (const qm::Command c : o.silentOn) s += ", silent on " + std::string(qm::Info(c).cliName);
    if (o.away) s += ", away";
    if (o.baud != 0) s += ", listens at " + std::to_string(o.baud) + " baud";
    return s;
}

// Reports a setup error to stderr under the program's name and returns the exit code for main to
// return.
int Fail(const std::string& message) {
    std::fprintf(stderr, "quillmere-meter: %s\n", message.c_str());
    return kExitSetup;
}

// A meter as it comes to the line: the options' address and readings, the computer's time.
qm::sim::MeterState InitialState(const Options& options) {
    // Fields not set here keep MeterState's defaults, so each meter placed by SIGUSR2 starts with
    // zero usage, remaining and purchases; the clock is read anew.
    qm::sim::MeterState state;
    state.address = qm::PackMeterAddress(qm::ComposeMeterAddress(options.factory, options.meter));
    state.flowPerSecond = options.flow;
    state.lowVoltage = options.lowVoltage;
    state.magnetic = options.magnetic;
    state.clock = LocalClock();
    return state;
}

// The rate the line is set to, as whoever opened the pseudo-terminal set it; 0 when it
// cannot be read or has no standard name.
std::uint32_t LineRate(int slave) {
    // speed_t values are codes, not rates, so each code is paired with its rate; a code not listed
    // reads as 0.
    static constexpr std::pair<speed_t, std::uint32_t> kRates[] = {
        {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
        {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
        {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
        {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
        {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
        {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
        {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
        {B3500000, 3500000}, {B4000000, 4000000},
    };
    termios tio{};
    // Read from the slave on every call, so a rate the client sets later is seen.
    if (tcgetattr(slave, &tio) != 0) return 0;
    // Only the output rate is read.
    const speed_t code = cfgetospeed(&tio);
    for (const auto& [c, rate] : kRates)
        if (c == code) return rate;
    return 0;
}

// Serves the line until a signal to stop arrives. Returns the exit code.
int Serve(int master, int slave, VirtualMeter& meter, const Options& options) {
    // Each turn passes whole seconds to the meter, writes what is due, then polls the signal pipe
    // and the master until the next tick or due piece. A signal is handled before any input.
    Line line(master, options);
    bool away = options.away;
    Clock::time_point lastTick = Clock::now();
    std::vector<std::uint8_t> buffer(kReadChunk);
    for (;;) {
        // Time passes in whole seconds for the meter's clock and flow.
        const Clock::time_point now = Clock::now();
        // Only whole seconds are passed on, and lastTick moves by just those. After 2.7 s the
        // meter ticks 2 s and the 0.7 s carries into the next turn.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastTick);
        if (seconds.count() > 0) {
            lastTick += seconds;
            if (const std::string note = meter.Tick(static_cast<std::uint32_t>(seconds.count()));
                !note.empty())
                Log(note);
        }
        // A write error other than a full line ends serving with kExitSetup.
        if (!line.Flush()) {
            Log(std::string("write failed: ") + std::strerror(errno));
            return kExitSetup;
        }

        // Wakes at the next whole second after lastTick, or sooner for a piece falling due. While
        // the line is blocked the due time is left out, since POLLOUT wakes the loop instead.
        int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                           lastTick + std::chrono::seconds(1) - Clock::now())
                                           .count());
        timeout = std::max(timeout, 0);
        if (const int due = line.MsUntilDue(); due >= 0 && !line.Blocked())
            timeout = std::min(timeout, due);

        // The master is polled for output only while Flush found it full.
        pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0},
                         {master, static_cast<short>(POLLIN | (line.Blocked() ? POLLOUT : 0)), 0}};
        if (poll(fds, 2, timeout) < 0) {
            // A signal interrupting poll just starts the turn again; its byte is then read from
            // the pipe.
            if (errno == EINTR) continue;
            Log(std::string("poll failed: ") + std::strerror(errno));
            return kExitSetup;
        }
        if (fds[0].revents & POLLIN) {
            unsigned char sig = 0;
            // One signal byte per turn; a second one stays in the pipe and wakes the next poll.
            if (read(gSignalPipe[0], &sig, 1) != 1) continue;
            if (sig == SIGUSR1) {
                away = true;
                // Queued echo and replies are dropped. The meter's state is kept, and its clock
                // and flow go on ticking while away.
                line.Drop();
                Log("meter taken away: the line is silent");
                continue;
            }
            if (sig == SIGUSR2) {
                // Assigning a fresh VirtualMeter replaces state, assembler and echo setting, so
                // SetEcho is needed again. Output already queued from before still goes out.
                meter = VirtualMeter(InitialState(options));
                meter.SetEcho(options.echo);
                away = false;
                Log("a fresh meter placed: " + qm::AddressText(meter.state().address));
                continue;
            }
            // Any other byte is SIGINT, SIGTERM or SIGHUP; sigabbrev_np gives its short name, and
            // a stop returns 0.
            Log(std::string("stopping on SIG") + sigabbrev_np(sig));
            return 0;
        }
        // POLLERR and POLLHUP also lead to a read, so the failure shows as a read error. A wake
        // for POLLOUT alone only leads to the next Flush.
        if (!(fds[1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        const ssize_t n = read(master, buffer.data(), buffer.size());
        // Nothing to read after all, or interrupted: try again on the next turn.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // End of file or any other read error ends serving.
        if (n <= 0) {
            Log(std::string("reading the line failed: ") +
                (n == 0 ? "end of file" : std::strerror(errno)));
            return kExitSetup;
        }
        const std::vector<std::uint8_t> in(buffer.begin(), buffer.begin() + n);
        // While away, not even the line's echo is sent.
        if (away) {
            Log("no meter on the line: ignored " + Hex(in));
            continue;
        }
        // On another rate the meter hears noise and keeps quiet; the line still echoes.
        if (const std::uint32_t rate = options.baud != 0 ? LineRate(slave) : 0;
            options.baud != 0 && rate != options.baud) {
            Log("line at " + std::to_string(rate) + " baud, the meter listens at " +
                std::to_string(options.baud) + ": heard noise " + Hex(in));
            // The echo bypasses the meter, so these bytes never reach its assembler.
            if (options.echo) line.Schedule({{VirtualMeter::Output::Kind::Echo, in, {}}});
            continue;
        }
        Log("in  " + Hex(in));
        // The meter's echo, replies and notes enter the line's queue in the order they were
        // produced.
        line.Schedule(meter.Receive(in));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    // Parsing comes first: help, version and errors exit before anything is set up.
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseResult::Help:
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        case ParseResult::Version:
            std::printf("quillmere-meter %s\n", QM_VERSION);
            return 0;
        case ParseResult::Error:
            // The error message is followed by a blank line and the whole usage text.
            std::fprintf(stderr, "quillmere-meter: %s\n\n%.*s", error.c_str(),
                         static_cast<int>(kUsage.size()), kUsage.data());
            return kExitUsage;
        case ParseResult::Run:
            break;
    }

    // The meter is built before the signals and the pseudo-terminal, and its clock is read now.
    VirtualMeter meter(InitialState(options));
    meter.SetEcho(options.echo);

    // Installed before the pseudo-terminal exists. A stop signal arriving during setup waits in
    // the pipe and ends the first poll.
    if (!InstallSignals())
        return Fail(std::string("cannot set up signals: ") + std::strerror(errno));

    // Raw mode on the slave before anybody opens it; the slave stays open so that reading the
    // master never fails with EIO while no client holds the device.
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return Fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    termios tio{};
    if (tcgetattr(slave, &tio) != 0)
        return Fail(std::string("cannot configure the pseudo-terminal: ") + std::strerror(errno));
    cfmakeraw(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) != 0)
        return Fail(std::string("cannot configure the pseudo-terminal: ") + std::strerror(errno));
    // Close-on-exec keeps both ends out of any program executed later.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The master must be non-blocking: Flush relies on EAGAIN for a full line, and Serve relies on
    // it for an empty read.
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return Fail(std::string("cannot configure the pseudo-terminal: ") + std::strerror(errno));
    char name[256];
    // The slave's path is what clients open and what the link points at.
    if (ttyname_r(slave, name, sizeof name) != 0) return Fail("cannot name the pseudo-terminal");
    const std::string path = name;

    // The link is made before the path is printed, so whoever reads the first line can use either.
    if (!options.link.empty() && !MakeLink(options.link, path, error)) return Fail(error);

    // The path is the only line this program writes to stdout, flushed so that a reader on a pipe
    // gets it at once.
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    Log(Describe(options, path));

    // Serve returns only on a stop signal (0) or a failure of the line (kExitSetup).
    const int code = Serve(master, slave, meter, options);

    // The link is removed only if it still points at this device.
    if (!options.link.empty()) RemoveLink(options.link, path);
    close(master);
    close(slave);
    Log("stopped");
    return code;
}
