#pragma once
// Shared by the subcommands of quillmere-cli.
#include <string>
#include <string_view>
#include <vector>

namespace qm::cli {

using Args = std::vector<std::string>;  // the arguments after the subcommand's name

inline constexpr int kExitOk = 0;
inline constexpr int kExitPort = 1;     // the port could not be opened, failed or was lost
inline constexpr int kExitUsage = 2;    // bad command line: message on stderr, nothing on stdout
inline constexpr int kExitTimeout = 3;  // no reply before the reply timeout

inline constexpr std::string_view kProgram = "quillmere-cli";

// Prints "quillmere-cli: <message>" on stderr and returns kExitUsage.
int UsageError(std::string_view message);

// Subcommands: each returns the program's exit code.
int FrameCommand(const Args& args);
int DecodeCommand(const Args& args);
int SendCommand(const Args& args);
int RecordsCommand(const Args& args);

}  // namespace qm::cli
