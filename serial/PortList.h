#pragma once
// The serial ports the operator can choose from: the system's ports plus the device paths
// in QUILLMERE_EXTRA_PORTS (virtual ports such as ptys, which the system never lists).
#include <QList>
#include <QString>
#include <QStringView>

namespace qm {

struct PortEntry {
    QString text;     // shown in the list: the port name, or the path of an extra port
    QString path;     // the device to open
    QString toolTip;  // description and manufacturer, as far as known
};

// Compares names with runs of digits taken as numbers: COM3 < COM10, ttyS2 < ttyS10 < ttyUSB0.
// Negative, zero or positive like a three-way comparison.
int NaturalCompare(QStringView a, QStringView b);

// Sorts by entry text in natural order; entries that compare equal keep their order.
void SortPorts(QList<PortEntry>& ports);

// The device paths of QUILLMERE_EXTRA_PORTS (colon-separated, empty parts skipped).
QStringList ExtraPortPaths();

// System ports and extra ports together, sorted; duplicates are kept. Never fails.
QList<PortEntry> AvailablePorts();

}  // namespace qm
