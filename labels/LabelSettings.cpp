/*
 * Reads and writes a station's label settings in the QSettings group "labels" and turns them into
 * the target of one label. LoadLabelSettings starts from a default-constructed LabelSettings and
 * replaces the width, height or margin only when the stored value converts to a number inside its
 * range, so a missing or damaged entry keeps the default. The margin is checked against the size
 * just loaded. SaveLabelSettings writes every field back under the same keys that loading reads.
 */
#include "labels/LabelSettings.h"

#include <QDir>

namespace qm::labels {

namespace {

// The bounds are inclusive, and a value that does not convert counts as out of range. For example,
// "abc" gives the fallback, and with min 0 and max 5 the value 5 is kept.
double Ranged(const QVariant& v, double min, double max, double fallback) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && d >= min && d <= max ? d : fallback;
}

}  // namespace

LabelTarget TargetFor(const LabelSettings& settings, const QString& digits) {
    if (settings.destination == LabelSettings::Destination::Printer)
        return {LabelTarget::Kind::Printer, settings.printer};
    // The file is named by the digits inside the folder: a folder "/out" and digits
    // "12345678901234" give "/out/12345678901234.pdf".
    return {LabelTarget::Kind::Pdf,
            QDir(settings.folder).filePath(digits + QStringLiteral(".pdf"))};
}

LabelSettings LoadLabelSettings(QSettings& store) {
    LabelSettings s;
    store.beginGroup(QStringLiteral("labels"));
    s.enabled = store.value(QStringLiteral("enabled"), false).toBool();
    // Only the exact text "folder" selects a folder. A missing key or any other text loads as
    // Printer.
    s.destination = store.value(QStringLiteral("destination")).toString() == u"folder"
                        ? LabelSettings::Destination::Folder
                        : LabelSettings::Destination::Printer;
    s.printer = store.value(QStringLiteral("printer")).toString();
    s.folder = store.value(QStringLiteral("folder")).toString();
    s.size.width =
        Ranged(store.value(QStringLiteral("width")), kMinSideMm, kMaxSideMm, s.size.width);
    s.size.height =
        Ranged(store.value(QStringLiteral("height")), kMinSideMm, kMaxSideMm, s.size.height);
    // The margin is read after width and height because MarginFits judges it against that size.
    // When the margin is missing or out of range, -1 goes to MarginFits, and the default margin is
    // replaced only if MarginFits accepts the value.
    const double margin = Ranged(store.value(QStringLiteral("margin")), 0, kMaxMarginMm, -1);
    if (MarginFits(margin, s.size)) s.size.margin = margin;
    s.line = store.value(QStringLiteral("line")).toString();
    // This closes the group opened above, so later reads and writes on the same store are not left
    // inside "labels".
    store.endGroup();
    return s;
}

void SaveLabelSettings(QSettings& store, const LabelSettings& s) {
    store.beginGroup(QStringLiteral("labels"));
    store.setValue(QStringLiteral("enabled"), s.enabled);
    store.setValue(QStringLiteral("destination"),
                   s.destination == LabelSettings::Destination::Folder ? QStringLiteral("folder")
                                                                       : QStringLiteral("printer"));
    store.setValue(QStringLiteral("printer"), s.printer);
    store.setValue(QStringLiteral("folder"), s.folder);
    store.setValue(QStringLiteral("width"), s.size.width);
    store.setValue(QStringLiteral("height"), s.size.height);
    store.setValue(QStringLiteral("margin"), s.size.margin);
    store.setValue(QStringLiteral("line"), s.line);
    store.endGroup();
}

}  // namespace qm::labels
