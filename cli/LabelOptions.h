#pragma once
// The options that shape a label, shared by `label` and `produce`: --size WxH (millimetres),
// --margin MM and --text T (the second line); produce names them --label-size and so on.
#include <string>

#include "cli/Options.h"
#include "labels/Label.h"

namespace qm::cli {

// `prefix` comes before each name: "" for label, "label-" for produce.
void AddLabelLookOptions(Parser& parser, const QString& prefix = {});
// Reads the options that are set into `size` and `line`; returns a message naming the
// option that is refused, or "".
std::string ReadLabelLookOptions(const QCommandLineParser& parser, labels::LabelSize& size,
                                 QString& line, const QString& prefix = {});

}  // namespace qm::cli
