/*
 * Registers and reads the three label-look options, with a prefix before each name so that two
 * subcommands can share them. ReadLabelLookOptions runs after the parser has parsed. It reads the
 * size before the margin because the margin is checked against the size just chosen.
 */
#include "cli/LabelOptions.h"

namespace qm::cli {

void AddLabelLookOptions(Parser& parser, const QString& prefix) {
    parser.Add(prefix + QStringLiteral("size"),
               QStringLiteral("The label's width and height in millimetres (40x25 unless given)."),
               QStringLiteral("WxH"));
    parser.Add(prefix + QStringLiteral("margin"),
               QStringLiteral("The light border on every side in millimetres (2 unless given)."),
               QStringLiteral("MM"));
    parser.Add(prefix + QStringLiteral("text"),
               QStringLiteral("A second line of text under the number (a date, a line's name)."),
               QStringLiteral("T"));
}

std::string ReadLabelLookOptions(const QCommandLineParser& p, labels::LabelSize& size,
                                 QString& line, const QString& prefix) {
    const QString sizeName = prefix + QStringLiteral("size");
    // The current size is passed to ParseSize; on refusal size is left unchanged and the message
    // names the prefixed option, for example --label-size.
    if (p.isSet(sizeName)) {
        const QString v = p.value(sizeName);
        const std::optional<labels::LabelSize> s = labels::ParseSize(v, size);
        if (!s)
            return "--" + Utf8(sizeName) + ": '" + Utf8(v) +
                   "' is not WIDTHxHEIGHT in millimetres, 10 to 300 a side (e.g. 40x25)";
        size = *s;
    }
    const QString marginName = prefix + QStringLiteral("margin");
    if (p.isSet(marginName)) {
        const QString v = p.value(marginName);
        bool ok = false;
        const double m = v.toDouble(&ok);
        if (!ok || !labels::MarginFits(m, size))
            return "--" + Utf8(marginName) + ": '" + Utf8(v) +
                   "' is not a margin in millimetres from 0 to 20 that leaves room on the label";
        size.margin = m;
    }
    // value() of an unset option is empty, so line becomes "" without --text.
    line = p.value(prefix + QStringLiteral("text"));
    return {};
}

}  // namespace qm::cli
