#include "serial/PortList.h"

#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace qm {

namespace {

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Length of the run of digits starting at i.
qsizetype DigitRun(QStringView s, qsizetype i) {
    qsizetype end = i;
    while (end < s.size() && IsDigit(s[end])) ++end;
    return end - i;
}

// Two runs of digits as numbers of any length: leading zeros dropped, then the longer run is
// the larger number, then digit by digit.
int CompareNumbers(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == u'0') a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0') b = b.mid(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

QString ToolTipOf(const QSerialPortInfo& info) {
    QStringList parts;
    if (!info.description().isEmpty()) parts << info.description();
    if (!info.manufacturer().isEmpty()) parts << info.manufacturer();
    return parts.join(u'\n');
}

}  // namespace

int NaturalCompare(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const qsizetype na = DigitRun(a, i);
            const qsizetype nb = DigitRun(b, j);
            if (const int c = CompareNumbers(a.mid(i, na), b.mid(j, nb)); c != 0) return c;
            i += na;
            j += nb;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

void SortPorts(QList<PortEntry>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry& x, const PortEntry& y) {
        return NaturalCompare(x.text, y.text) < 0;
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
