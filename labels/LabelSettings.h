#pragma once
// A station's label settings: whether each passing meter gets its label, where it goes (a
// printer, or a PDF per meter in a folder), the label's size and its second line. Kept in
// the station's QSettings so that the next run starts with them.
#include <QSettings>
#include <QString>

#include "labels/Label.h"
#include "labels/LabelOutput.h"

namespace qm::labels {

struct LabelSettings {
    enum class Destination { Printer, Folder };
    bool enabled = false;
    Destination destination = Destination::Printer;
    QString printer;  // a CUPS queue
    QString folder;   // FOLDER/<14 digits>.pdf
    LabelSize size;
    QString line;  // the second text line; may be empty

    bool operator==(const LabelSettings&) const = default;
};

// Where the label with these 14 digits goes.
LabelTarget TargetFor(const LabelSettings& settings, const QString& digits);

// The settings under the group "labels"; what is missing or out of range keeps its default.
LabelSettings LoadLabelSettings(QSettings& store);
void SaveLabelSettings(QSettings& store, const LabelSettings& settings);

}  // namespace qm::labels
