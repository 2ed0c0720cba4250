// quillmere-cli frame COMMAND [field options]: the command's frame in hex.
#include <iostream>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "protocol/Commands.h"
#include "protocol/Text.h"

namespace qm::cli {

int FrameCommand(const Args& args) {
    CommandInputs inputs = CommandInputs::Initial();
    std::optional<LocalTime> time;
    OptionSet options;
    AddFieldOptions(options, inputs, time);
    std::vector<std::string> positional;
    if (std::string error = options.Parse(args, positional); !error.empty())
        return UsageError(error);
    if (positional.empty()) return UsageError("frame: missing COMMAND");
    if (positional.size() > 1)
        return UsageError("frame: unexpected argument '" + positional[1] + "'");
    const CommandInfo* info = FindCommand(positional[0]);
    if (!info) return UsageError("frame: unknown command '" + positional[0] + "'");

    // The same two steps as a button: prepare the fields, then build from them.
    const Preparation prep = PrepareInputs(info->command, inputs);
    if (!prep.error.empty()) return UsageError(prep.error);
    const BuiltFrame frame = BuildFrame(info->command, inputs, time ? *time : Now());
    if (!frame.error.empty()) return UsageError(frame.error);

    std::string hex = HexWithBlanks(frame.buffer.data(), static_cast<std::size_t>(frame.count));
    if (!hex.empty()) hex.pop_back();  // no blank after the last byte
    std::cout << hex << '\n';
    return kExitOk;
}

}  // namespace qm::cli
