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
    bool json = false;
    CommandInputs inputs = CommandInputs::Initial();
    OptionSet options;
    options.Flag("--json", json);
    AddPurchaseTextOptions(options, inputs);
    std::vector<std::string> positional;
    if (std::string error = options.Parse(args, positional); !error.empty())
        return UsageError(error);

    std::vector<std::uint8_t> bytes;
    if (positional.empty()) {
        const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
        if (auto bad = ParseHex(input, bytes)) return UsageError("'" + *bad + "' is not hex");
    }
    for (const std::string& arg : positional)
        if (auto bad = ParseHex(arg, bytes)) return UsageError("'" + *bad + "' is not hex");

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
