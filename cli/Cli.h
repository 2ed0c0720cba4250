#pragma once
// Shared by the subcommands of quillmere-cli.
#include <QStringList>
#include <string_view>

#include "os/Interrupts.h"

namespace qm::cli {

using Args = QStringList;  // the arguments after the subcommand's name

inline constexpr int kExitOk = 0;
// The port could not be opened, failed or was lost; or standard output could not be written.
inline constexpr int kExitPort = 1;
// A label could not be printed or saved.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;    // bad command line: message on stderr, nothing on stdout
inline constexpr int kExitTimeout = 3;  // no reply before the reply timeout
// SIGINT, SIGTERM or SIGHUP arrived; the port was closed in order first.
inline constexpr int kExitInterrupted = kInterruptedExit;

inline constexpr std::string_view kProgram = "quillmere-cli";

// Prints "quillmere-cli: <message>" on stderr and returns kExitUsage.
int UsageError(std::string_view message);

// Subcommands: each returns the program's exit code.
int FrameCommand(const Args& args);
int DecodeCommand(const Args& args);
int SendCommand(const Args& args);
int RecordsCommand(const Args& args);
int ProduceCommand(const Args& args);
int LabelCommand(const Args& args);

}  // namespace qm::cli
