#include "serial/PortList.h"

#include <QCollator>
#include <QLocale>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace qm {

namespace {

// The operator's language order, with runs of digits compared as numbers. Qt compares by
// character code in the C locale, numbers included, so that one takes English order.
QCollator NaturalCollator() {
    const QLocale system = QLocale::system();
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    collator.setNumericMode(true);
    return collator;
}

QString ToolTipOf(const QSerialPortInfo& info) {
    QStringList parts;
    if (!info.description().isEmpty()) parts << info.description();
    if (!info.manufacturer().isEmpty()) parts << info.manufacturer();
    return parts.join(u'\n');
}

}  // namespace

int NaturalCompare(QStringView a, QStringView b) {
    return NaturalCollator().compare(a, b);
}

void SortPorts(QList<PortEntry>& ports) {
    const QCollator collator = NaturalCollator();
    std::stable_sort(ports.begin(), ports.end(), [&](const PortEntry& x, const PortEntry& y) {
        return collator.compare(x.text, y.text) < 0;
    });
}

QStringList ExtraPortPaths() {
    const QString value = qEnvironmentVariable("QUILLMERE_EXTRA_PORTS");
    return value.split(u':', Qt::SkipEmptyParts);
}

QList<PortEntry> AvailablePorts() {
    QList<PortEntry> ports;
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : system)
        ports.append({info.portName(), info.systemLocation(), ToolTipOf(info)});
    // An extra path may name a system port by its device path (/dev/ttyUSB0): it shows that
    // port's description too.
    for (const QString& path : ExtraPortPaths()) {
        const auto known = std::find_if(system.begin(), system.end(), [&](const auto& info) {
            return info.systemLocation() == path || info.portName() == path;
        });
        ports.append({path, path, known != system.end() ? ToolTipOf(*known) : QString()});
    }
    SortPorts(ports);
    return ports;
}

}  // namespace qm
