// quillmere-cli: builds command frames and decodes captured bytes with the protocol core.
#include <iostream>

#include "cli/Cli.h"

namespace qm::cli {

namespace {

struct Subcommand {
    std::string_view name;
    std::string_view usage;
    int (*run)(const Args&);
};

constexpr Subcommand kSubcommands[] = {
    {"frame",
     "frame COMMAND [--factory T] [--meter T] [--count T] [--amount T] [--reading D]\n"
     "        [--valve open|close] [--time \"YYYY-MM-DD hh:mm:ss\"]\n"
     "    Prints the command's frame in hex. COMMAND: read-address write-address valve\n"
     "    recharge clear base-reading read-data clock debug.",
     FrameCommand},
    {"decode",
     "decode [--json] [--count T] [--amount T] [HEX ...]\n"
     "    Decodes received bytes (from the arguments, or stdin when there are none) as the\n"
     "    log would show them, or as JSON events with --json.",
     DecodeCommand},
};

void PrintUsage(std::ostream& out) {
    out << "Usage: " << kProgram << " SUBCOMMAND [OPTIONS]\n\n";
    for (const Subcommand& s : kSubcommands) out << "  " << kProgram << ' ' << s.usage << "\n\n";
}

}  // namespace

int UsageError(std::string_view message) {
    std::cerr << kProgram << ": " << message << '\n';
    return kExitUsage;
}

}  // namespace qm::cli

int main(int argc, char** argv) {
    using namespace qm::cli;
    if (argc < 2) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    const std::string_view name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        PrintUsage(std::cout);
        return kExitOk;
    }
    for (const Subcommand& s : kSubcommands) {
        if (s.name != name) continue;
        const int code = s.run(Args(argv + 2, argv + argc));
        std::cout.flush();
        return code;
    }
    return UsageError("unknown subcommand '" + std::string(name) + "' (try --help)");
}
