#pragma once
// A window's port box: the machine's serial ports, then the serial-device server addresses
// (tcp://HOST:PORT, rfc2217://HOST:PORT) opened lately, and room to type another address.
// Shared by the windows that take a port, so that each offers and remembers the same.
#include <QList>
#include <QString>
#include <QStringList>

#include "serial/PortList.h"

class QComboBox;

namespace qm {

// How many addresses are remembered, the latest first.
inline constexpr int kRecentAddresses = 5;

// Makes the box take a typed address beside its entries (typing adds no entry).
void SetUpPortBox(QComboBox* box);
// Empties the box, fills it with `ports` and then the remembered addresses, and selects the
// first entry (nothing when empty). The list that drops down is wide enough for the longest
// entry.
void FillPortBox(QComboBox* box, const QList<PortEntry>& ports);

struct ChosenPort {
    QString text;  // as the box shows it; empty: no port chosen
    QString path;  // the device to open, or the address
};
// The entry chosen, or the text typed into the box (blanks around it dropped).
ChosenPort ChosenPortOf(const QComboBox* box);

// The addresses opened lately, the latest first; at most kRecentAddresses.
QStringList RecentAddresses();
// Puts `address` first among the remembered ones (a device path is not remembered).
void RememberAddress(const QString& address);

}  // namespace qm
