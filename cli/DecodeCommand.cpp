// quillmere-cli decode [--json] [--count T] [--amount T] [HEX ...]: received bytes through
// one receive assembler, every completed frame decoded as an awaited reply.
#include <QByteArray>
#include <algorithm>
#include <iostream>
#include <iterator>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "protocol/Assembler.h"
#include "protocol/Text.h"

namespace qm::cli {

namespace {

// Splits text at blanks into tokens of hex pairs ("FE", "fefe68") and appends their bytes.
// Returns the first token that is not one, if any.
std::optional<std::string> ParseHex(const QByteArray& text, std::vector<std::uint8_t>& out) {
    for (const QByteArray& token : text.simplified().split(' ')) {
        if (token.isEmpty()) continue;
        const bool pairs = token.size() % 2 == 0 &&
                           std::all_of(token.begin(), token.end(),
                                       [](char c) { return HexDigitValue(char32_t(c)) >= 0; });
        if (!pairs) return token.toStdString();
        const QByteArray bytes = QByteArray::fromHex(token);
        out.insert(out.end(), bytes.begin(), bytes.end());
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
        if (auto bad = ParseHex(QByteArray::fromStdString(input), bytes))
            return UsageError("'" + *bad + "' is not hex");
    }
    for (const QString& arg : positional)
        if (auto bad = ParseHex(arg.toUtf8(), bytes))
            return UsageError("'" + *bad + "' is not hex");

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
