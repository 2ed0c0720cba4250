// quillmere-cli frame COMMAND [field options]: the command's frame in hex.
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "os/Clock.h"
#include "protocol/Commands.h"
#include "protocol/Text.h"

namespace qm::cli {

// Builds one command's frame from the initial field texts, overridden by the options, and prints
// it as hex on stdout; every refusal goes through UsageError, so stdout stays empty and the exit
// code is kExitUsage.
int FrameCommand(const Args& args) {
    Parser parser(QStringLiteral("frame"), QStringLiteral("COMMAND"),
                  QString::fromStdString(CommandNames()),
                  QStringLiteral("Prints the command's frame in hex, built from the window's "
                                 "initial field texts\nand the options given."));
    AddFieldOptions(parser.qt());
    if (const std::optional<int> code = parser.Parse(args)) return *code;
    const QCommandLineParser& p = parser.qt();

    CommandInputs inputs = CommandInputs::Initial();
    // Stays empty unless --time was given; the clock callback below then falls back to
    // LocalTimeNow() at the moment it is called.
    std::optional<LocalTime> time;
    // Options are read before the positional arguments are checked, so a bad option value is
    // reported even when COMMAND is missing.
    if (std::string error = ReadFieldOptions(p, inputs, time); !error.empty())
        return UsageError(error);
    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty()) return UsageError("frame: missing COMMAND");
    if (positional.size() > 1)
        return UsageError("frame: unexpected argument '" + Utf8(positional[1]) + "'");
    const CommandInfo* info = FindCommand(Utf8(positional[0]));
    if (!info) return UsageError("frame: unknown command '" + Utf8(positional[0]) + "'");

    // The same two steps as a button: prepare the fields, then build from them.
    const BuiltFrame frame =
        *PrepareAndBuild(info->command, inputs, [&time] { return time ? *time : LocalTimeNow(); });
    // A build that fails carries its message in error, and no hex is printed.
    if (!frame.error.empty()) return UsageError(frame.error);

    std::string hex = HexWithBlanks(frame.buffer.data(), static_cast<std::size_t>(frame.count));
    if (!hex.empty()) hex.pop_back();  // no blank after the last byte
    std::cout << hex << '\n';
    return kExitOk;
}

}  // namespace qm::cli
