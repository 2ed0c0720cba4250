#pragma once
// The options of a production run in one table: the name every face gives them
// (quillmere-cli produce, quillmere --station; the line options also quillmere-cli send),
// their help, and one reader each that turns a text into the run's choices or a message
// naming the option. The station window's fields go through the same readers.
#include <QCommandLineParser>
#include <QString>
#include <optional>
#include <span>

#include "serial/LineSettings.h"
#include "station/Station.h"

namespace qm::station {

// Longer than any meter takes to answer, short enough to be a mistake if exceeded.
inline constexpr quint64 kMaxTimeoutMs = 3'600'000;

enum class RunOption {
    Port,
    Baud,
    DataBits,
    Parity,
    StopBits,
    TimeoutMs,
    Factory,
    FirstMeter,
    Continue,
    Count,
    Steps,
    Numbers,
    Rework,
    Records,
};

struct RunOptionInfo {
    RunOption option;
    const char* name;       // without "--"
    const char* valueName;  // null: a flag
    bool line;              // a line option (send takes these too)
};

// Every option in the order the help lists them.
std::span<const RunOptionInfo> RunOptionTable();
const RunOptionInfo& Info(RunOption option);
// The option's help text.
QString RunOptionHelp(RunOption option);

// What a run's options choose: the station's settings, and what the run does around them.
struct RunChoices {
    RunSettings run;
    bool continued = false;          // --continue
    std::optional<QString> records;  // --records: an SQLite file or a postgresql:// URL
};

// Reads one option's text into `choices`: "" or a message that starts with "--NAME: ".
QString ReadRunOption(RunOption option, const QString& text, RunChoices& choices);

// Adds the options of the table to `parser` (the line options only, or all of them; without
// --records when `withRecords` is false).
enum class RunOptionSet { Line, All };
void AddRunOptions(QCommandLineParser& parser, RunOptionSet set, bool withRecords = true);
// Reads the options set in `parser` into `choices`, in the table's order: "" or the message
// of the first one refused. --first-meter and --continue exclude each other: that message
// does not start with "--".
QString ReadRunOptions(const QCommandLineParser& parser, RunOptionSet set, RunChoices& choices);

// "2400 8N1" (as the station window's field and the link's messages show a line) into the
// rate, data bits, parity and stop bits of `line`, each through its option's reader; false
// when the text is not of that form.
bool ReadLineText(const QString& text, LineSettings& line);

}  // namespace qm::station
