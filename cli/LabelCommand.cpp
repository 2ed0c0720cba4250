// quillmere-cli label FACTORY METER (--printer NAME | --pdf FILE | --png FILE [--dpi N])
// [--size WxH] [--margin MM] [--text T]: one meter's label, printed or saved.
#include <iostream>

#include "cli/Cli.h"
#include "cli/LabelOptions.h"
#include "cli/Options.h"
#include "labels/Label.h"
#include "labels/LabelOutput.h"

namespace qm::cli {

// Checks in a fixed order: exactly two positional arguments, exactly one destination, --dpi only
// with --png and within the label limits, then the look options, then the factory and meter texts.
// Every refusal exits with kExitUsage before anything is printed or saved; only a failure of the
// output itself gives kExitFailure.
int LabelCommand(const Args& args) {
    Parser parser(QStringLiteral("label"), QStringLiteral("FACTORY METER"),
                  QStringLiteral("The factory code (0 to 6 digits) and the meter number (0 to 8 "
                                 "digits);\nboth are padded with leading zeros."),
                  QStringLiteral("Prints one meter's label, or saves it as a PDF or PNG file: "
                                 "the number as text,\na Code 128 and a QR code holding its 14 "
                                 "digits, and an optional second line."));
    parser.Add(QStringLiteral("printer"), QStringLiteral("Print on this printer (a CUPS queue)."),
               QStringLiteral("NAME"));
    parser.Add(QStringLiteral("pdf"), QStringLiteral("Save the label as a PDF file."),
               QStringLiteral("FILE"));
    parser.Add(QStringLiteral("png"), QStringLiteral("Save the label as a PNG picture."),
               QStringLiteral("FILE"));
    parser.Add(QStringLiteral("dpi"),
               QStringLiteral("The PNG picture's resolution in dots per inch (300 unless given)."),
               QStringLiteral("N"));
    AddLabelLookOptions(parser);
    if (const std::optional<int> code = parser.Parse(args)) return *code;
    const QCommandLineParser& p = parser.qt();

    const QStringList positional = p.positionalArguments();
    if (positional.size() < 2) return UsageError("label: FACTORY and METER are needed");
    if (positional.size() > 2)
        return UsageError("label: unexpected argument '" + Utf8(positional[2]) + "'");

    // Keeps LabelTarget's defaults until a destination option fills in kind and name; dpi changes
    // only when --dpi is given.
    labels::LabelTarget target;
    int destinations = 0;
    // Each destination that is set is counted; with two set, target takes the later one's kind and
    // name, but the count check below refuses the run. A destination given with an empty value is
    // refused at once.
    for (const auto& [name, kind] : {std::pair{"printer", labels::LabelTarget::Kind::Printer},
                                     std::pair{"pdf", labels::LabelTarget::Kind::Pdf},
                                     std::pair{"png", labels::LabelTarget::Kind::Png}}) {
        if (!p.isSet(QLatin1String(name))) continue;
        ++destinations;
        target.kind = kind;
        target.name = p.value(QLatin1String(name));
        if (target.name.isEmpty())
            return UsageError("--" + std::string(name) + ": a name is needed");
    }
    if (destinations != 1) return UsageError("label: one of --printer, --pdf or --png is needed");
    // Checked after the destinations, so target.kind already holds the chosen one.
    if (p.isSet(QStringLiteral("dpi"))) {
        if (target.kind != labels::LabelTarget::Kind::Png)
            return UsageError("--dpi: only for --png");
        quint64 dpi = 0;
        // ReadNumber accepts decimal digits only, within kMinDpi to kMaxDpi, so the cast below
        // runs only on a checked value.
        if (std::string e =
                ReadNumber(p, QStringLiteral("dpi"), labels::kMinDpi, labels::kMaxDpi, dpi);
            !e.empty())
            return UsageError(e);
        target.dpi = int(dpi);
    }
    // size starts from LabelSize's defaults, and line is empty unless --text is given.
    labels::LabelSize size;
    QString line;
    if (std::string e = ReadLabelLookOptions(p, size, line); !e.empty()) return UsageError(e);

    const std::optional<labels::Label> label =
        labels::MeterLabel(positional[0], positional[1], line, size);
    // An empty result means MeterLabel refused the two texts; the message gives the digit counts
    // it accepts.
    if (!label) {
        return UsageError("label: '" + Utf8(positional[0]) + "' '" + Utf8(positional[1]) +
                          "' is not a factory code of 0 to 6 digits and a meter number of 0 to "
                          "8 digits");
    }
    // A failed output goes to stderr with the label's number and the reason from FailureText, and
    // nothing goes to stdout.
    const labels::LabelResult result = labels::Output(*label, target);
    if (!result.ok()) {
        std::cerr << kProgram << ": label " << Utf8(labels::NumberText(*label))
                  << " not printed: " << Utf8(labels::FailureText(target, result)) << '\n';
        return kExitFailure;
    }
    // On success stdout gets one line naming the label's number and where it went.
    std::cout << Utf8(labels::NumberText(*label)) << " label: " << Utf8(labels::TargetText(target))
              << '\n';
    return kExitOk;
}

}  // namespace qm::cli
