#pragma once
// The options of the subcommands, on Qt's command-line parser ("--name value" and
// "--name=value"), with the checks that make every refused value a message naming the
// option: digit fields as the window's fields hold them, and numbers by value.
#include <QCommandLineParser>
#include <QString>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "protocol/Commands.h"
#include "protocol/Inputs.h"

namespace qm::cli {

// A subcommand's parser: --help (usage line "quillmere-cli [options] send COMMAND...", the
// description, every option, the arguments) and --version besides the subcommand's options.
class Parser {
  public:
    Parser(const QString& subcommand, const QString& arguments, const QString& argumentsHelp,
           const QString& description);

    QCommandLineParser& qt() { return parser_; }
    const QCommandLineParser& qt() const { return parser_; }
    void Add(const QString& name, const QString& description, const QString& valueName = {});

    // Parses `args`. Returns the exit code when the run ends here: --help or --version was
    // printed (kExitOk) or the command line is bad (kExitUsage, message printed).
    std::optional<int> Parse(const Args& args);

  private:
    QCommandLineParser parser_;
    bool takesArguments_ = true;
};

// Adds an option: a flag, or one that takes a value when `valueName` is given.
void AddOption(QCommandLineParser& parser, const QString& name, const QString& description,
               const QString& valueName = {});
// The message for a command line the parser refused: "unknown option '--speed'", "Missing
// value after '--port'."
std::string ParseError(const QCommandLineParser& parser);

// "quillmere-cli <version>".
std::string VersionText();

// --factory, --meter, --count, --amount, --reading and --valve as the window's fields can
// hold them, and --time "YYYY-MM-DD hh:mm:ss".
void AddFieldOptions(QCommandLineParser& parser);
// Reads the field options that are set into `inputs` and `time`; returns a message naming
// the option that is refused, or "".
std::string ReadFieldOptions(const QCommandLineParser& parser, CommandInputs& inputs,
                             std::optional<LocalTime>& time);

// --count and --amount as free texts (what the purchase fields hold when a reply arrives).
void AddPurchaseTextOptions(QCommandLineParser& parser);
void ReadPurchaseTextOptions(const QCommandLineParser& parser, CommandInputs& inputs);

// A number option: decimal digits only, read by value, from `min` to `max`. Returns a
// message naming the option and the range, or "" with `value` set.
std::string ReadNumber(const QCommandLineParser& parser, const QString& name, quint64 min,
                       quint64 max, quint64& value);

std::string Utf8(const QString& text);

// "quillmere-cli: <text>" on stderr, after what standard output has shown so far.
void Tell(const QString& text);

}  // namespace qm::cli
