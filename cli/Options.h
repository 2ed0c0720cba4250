#pragma once
// Option parsing shared by the subcommands: "--name value" or "--name=value", flags, and
// the options that fill the window's fields.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "protocol/Commands.h"
#include "protocol/Inputs.h"

namespace qm::cli {

class OptionSet {
  public:
    // Checks and stores a value; returns an error message naming the problem, or "".
    using Handler = std::function<std::string(std::string_view value)>;

    void Value(std::string name, Handler handler);
    void Flag(std::string name, bool& target);

    // Parses all of `args`; arguments that are not options go to `positional` ("--" ends
    // the options). Returns an error message that names the option, or "".
    std::string Parse(const Args& args, std::vector<std::string>& positional) const;

  private:
    struct Option {
        std::string name;
        Handler handler;  // empty for a flag
        bool* flag = nullptr;
    };
    std::vector<Option> options_;
};

// --factory, --meter, --count, --amount, --reading and --valve as the window's fields can
// hold them, and --time "YYYY-MM-DD hh:mm:ss".
void AddFieldOptions(OptionSet& set, CommandInputs& inputs, std::optional<LocalTime>& time);
// --count and --amount as free texts (what the purchase fields hold when a reply arrives).
void AddPurchaseTextOptions(OptionSet& set, CommandInputs& inputs);

// The computer's local date and time.
LocalTime Now();

}  // namespace qm::cli
