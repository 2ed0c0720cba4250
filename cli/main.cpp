// quillmere-cli: builds command frames, decodes captured bytes and runs one command against a
// port, with the protocol core and the serial link the window uses.
#include <iostream>

#include "cli/Cli.h"
#include "qm_version.h"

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
    {"send",
     "send COMMAND --port PATH [--baud N] [--data-bits 5|6|7|8] [--parity N|E|M|O|S]\n"
     "        [--stop-bits 1|2] [--timeout-ms N] [the field options of frame] [--json]\n"
     "    Sends the command to the meter on PATH (line 2400 8N1 unless given) and prints\n"
     "    the exchange as the log shows it, or as JSON events with --json, until the reply\n"
     "    is decoded or the reply timeout (5000 ms unless given) has passed.\n"
     "    Exit: 0 reply decoded, 3 timeout, 2 bad input (nothing sent), 1 port failure.",
     SendCommand},
    {"records",
     "records [--meter N] [--factory N] [--command C] [--since DATE] [--until DATE]\n"
     "        [--outcome ok|timeout|lost|failed|unsolicited] [--limit N] [--records PATH|URL]\n"
     "        [--json | --csv] [--lang zh|en]\n"
     "    Prints the recorded exchanges, newest first: an aligned table, JSON lines, or CSV\n"
     "    (UTF-8 with BOM). DATE: YYYY-MM-DD or \"YYYY-MM-DD hh:mm[:ss]\", local time; --until\n"
     "    includes the day, minute or second it names. The records are the file or database\n"
     "    named by --records, else by QUILLMERE_RECORDS, else ~/.local/share/quillmere/\n"
     "    records.sqlite3. Exit: 0 rows or none (message on stderr), 2 bad options,\n"
     "    1 records unreadable.",
     RecordsCommand},
};

void PrintUsage(std::ostream& out) {
    out << "Usage: " << kProgram << " SUBCOMMAND [OPTIONS]\n\n";
    for (const Subcommand& s : kSubcommands) out << "  " << kProgram << ' ' << s.usage << "\n\n";
    out << "  " << kProgram << " -h | --help | help\n    Prints this text.\n\n";
    out << "  " << kProgram << " --version\n    Prints the program's name and version.\n";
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
    if (name == "--version") {
        std::cout << kProgram << ' ' << QM_VERSION << '\n';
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
