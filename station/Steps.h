#pragma once
// The steps a production run takes on each meter: a command and the values it sends, read
// from a list such as "write-address,base-reading=000000000,valve=close,recharge=1:500".
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/Commands.h"
#include "protocol/Inputs.h"

namespace qm::station {

inline constexpr char kDefaultSteps[] =
    "write-address,base-reading=000000000,clock,clear,read-data";

struct Step {
    Command command = Command::ReadAddress;
    QString name;  // the command's CLI name, or the read-back's "verify read-address"
    CommandInputs inputs = CommandInputs::Initial();
    std::optional<std::uint32_t> baseReading;  // base-reading: hundredths of a tonne

    // The step's words in a list: "base-reading=000012345", "valve=close", "clear".
    QString text() const;
};

// A step of `command` under `name` (its CLI name unless given), with the starting inputs.
Step StepOf(Command command, const QString& name = {});

// Reads the list into `steps`; returns "" or a message that starts with "--steps: ".
// A run needs write-address: it gives each meter its number.
QString ReadSteps(const QString& list, std::vector<Step>& steps);

// The list again, as ReadSteps takes it.
QString StepsText(const std::vector<Step>& steps);

// The message that stops `command` before anything is sent (a purchase count that does not
// convert, say), or "": the inputs prepared and the frame built as a button does it.
std::string StepInputError(Command command, CommandInputs inputs);

}  // namespace qm::station
