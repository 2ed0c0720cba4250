#pragma once
// Where a label goes: a printer by name (a CUPS queue, through Qt PrintSupport), a PDF file,
// or a PNG file at a given resolution (for label printers driven by their own software).
#include <QString>
#include <QStringList>

#include "labels/Label.h"

namespace qm::labels {

struct LabelTarget {
    enum class Kind { Printer, Pdf, Png };
    Kind kind = Kind::Pdf;
    QString name;   // printer name or file path
    int dpi = 300;  // PNG only
};

enum class LabelFailure {
    None,
    NoPrinter,       // no printer of that name
    PrinterStopped,  // the queue is stopped (cupsdisable): a job would wait, unprinted
    NotAccepting,    // the queue refuses jobs (cupsreject)
    NotWritten,      // the file could not be written, or the printer refused the page
    NotDrawn,        // the label does not fit its size at this resolution
};

struct LabelResult {
    LabelFailure failure = LabelFailure::None;
    QString detail;  // the system's or the drawing's reason, for the message
    bool ok() const { return failure == LabelFailure::None; }
};

// Draws `label` for `target`: prints it, or writes the file (whole or not at all).
LabelResult Output(const Label& label, const LabelTarget& target);

// "printer 'NAME'" or the file's path: where a label went, for messages and the records.
QString TargetText(const LabelTarget& target);
// Why the label could not be printed, in English: "no printer named 'x'", "printer 'x' is
// stopped: paper jam", "printer 'x' does not accept jobs", "cannot write /a/b.pdf: Permission
// denied".
QString FailureText(const LabelTarget& target, const LabelResult& result);

// The system's printers (CUPS queues), as QPrinterInfo lists them.
QStringList PrinterNames();

// The resolutions a PNG may be asked for.
inline constexpr int kMinDpi = 72;
inline constexpr int kMaxDpi = 2400;

}  // namespace qm::labels
