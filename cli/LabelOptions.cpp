#include "cli/LabelOptions.h"
namespace qm::cli {

void AddLabelLookOptions(Parser& parser) {
    parser.Add(QStringLiteral("size"),
               QStringLiteral("The label's width and height in millimetres (40x25 unless given)."),
               QStringLiteral("WxH"));
    parser.Add(QStringLiteral("margin"),
               QStringLiteral("The light border on every side in millimetres (2 unless given)."),
               QStringLiteral("MM"));
    parser.Add(QStringLiteral("text"),
               QStringLiteral("A second line of text under the number (a date, a line's name)."),
               QStringLiteral("T"));
}

std::string ReadLabelLookOptions(const QCommandLineParser& p, labels::LabelSize& size,
                                 QString& line) {
    if (p.isSet(QStringLiteral("size"))) {
        const QString v = p.value(QStringLiteral("size"));
        const std::optional<labels::LabelSize> s = labels::ParseSize(v, size);
        if (!s)
            return "--size: '" + Utf8(v) +
                   "' is not WIDTHxHEIGHT in millimetres, 10 to 300 a side (e.g. 40x25)";
        size = *s;
    }
    if (p.isSet(QStringLiteral("margin"))) {
        const QString v = p.value(QStringLiteral("margin"));
        bool ok = false;
        const double m = v.toDouble(&ok);
        if (!ok || !labels::MarginFits(m, size))
            return "--margin: '" + Utf8(v) +
                   "' is not a margin in millimetres from 0 to 20 that leaves room on the label";
        size.margin = m;
    }
    line = p.value(QStringLiteral("text"));
    return {};
}

}  // namespace qm::cli
