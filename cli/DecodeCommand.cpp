// quillmere-cli decode [--json] [--count T] [--amount T] [HEX ...]: received bytes through
// one receive assembler, every completed frame decoded as an awaited reply.
#include <iostream>
#include <iterator>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "protocol/Assembler.h"

namespace qm::cli {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Appends the bytes of one token of hex pairs ("FE", "fefe68"); false if it is not one.
bool AppendToken(std::string_view token, std::vector<std::uint8_t>& out) {
    if (token.empty() || token.size() % 2 != 0) return false;
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < token.size(); i += 2) {
        const int high = HexDigit(token[i]);
        const int low = HexDigit(token[i + 1]);
        if (high < 0 || low < 0) {
            out.resize(start);
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Splits text at blanks into tokens of hex pairs. Returns the offending token, if any.
std::optional<std::string> ParseHex(std::string_view text, std::vector<std::uint8_t>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        const std::string_view token = text.substr(i, end - i);
        if (!AppendToken(token, out)) return std::string(token);
        i = end;
    }
    return std::nullopt;
}

}  // namespace

int DecodeCommand(const Args& args) {
    Parser parser(QStringLiteral("decode"), QStringLiteral("[HEX...]"),
                  QStringLiteral("Received bytes as hex pairs, with or without blanks; standard "
                                 "input when none are given."),
                  QStringLiteral("Decodes received bytes as the log would show them, or as JSON "
                                 "events with --json,\nas if each frame's reply were awaited."));
    AddOption(parser.qt(), QStringLiteral("json"),
              QStringLiteral("Print JSON events, one per line."));
    AddPurchaseTextOptions(parser.qt());
    if (const std::optional<int> code = parser.Parse(args)) return *code;
    const QCommandLineParser& p = parser.qt();
    const bool json = p.isSet(QStringLiteral("json"));
    CommandInputs inputs = CommandInputs::Initial();
    ReadPurchaseTextOptions(p, inputs);

    std::vector<std::uint8_t> bytes;
    const QStringList positional = p.positionalArguments();
    if (positional.empty()) {
        const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
        if (auto bad = ParseHex(input, bytes)) return UsageError("'" + *bad + "' is not hex");
    }
    for (const QString& arg : positional)
        if (auto bad = ParseHex(Utf8(arg), bytes)) return UsageError("'" + *bad + "' is not hex");

    Output output(json ? Output::Mode::Json : Output::Mode::Log, std::cout, std::cerr);
    Assembler assembler;
    // In reads no larger than a serial read, as the link receives them; every frame is
    // decoded as an awaited reply.
    constexpr std::size_t kRead = kRxdBufferSize;
    for (std::size_t i = 0; i < bytes.size(); i += kRead) {
        const std::uint8_t* p = bytes.data() + i;
        const std::uint8_t* const end = p + std::min(kRead, bytes.size() - i);
        while (assembler.Feed(p, end)) output.Apply(Decode(assembler.Frame()), inputs);
    }
    return kExitOk;
}

}  // namespace qm::cli
