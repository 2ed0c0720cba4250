#pragma once
// The line settings the port is opened with, and the tables that turn the link dialog's
// list texts into them.
#include <QSerialPort>
#include <QString>
#include <QStringView>
#include <optional>

namespace qm {

struct LineSettings {
    QString portText;  // the selected port entry as shown; empty: no port selected
    QString portPath;  // the device to open
    qint32 baudRate = 2400;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// Parity by the meaning of its letter: N none, E even, M mark, O odd, S space.
std::optional<QSerialPort::Parity> ParityFromText(QStringView text);
// Stop bits by their number: "1" one, "2" two.
std::optional<QSerialPort::StopBits> StopBitsFromText(QStringView text);
// Data bits "5" to "8".
std::optional<QSerialPort::DataBits> DataBitsFromText(QStringView text);
// The letter of a parity, the other way round ('?' for one the list does not have).
char ParityLetter(QSerialPort::Parity parity);
// "2400 8N1" and the like, as the link dialog shows the settings; for messages.
QString LineSettingsText(const LineSettings& settings);

// A whole number in the decimal digits 0-9 only, read by its value: leading zeros are fine;
// signs, blanks, other digits and an empty text are not. A value too large for 64 bits reads
// as the largest 64-bit value, which any range below it refuses.
std::optional<quint64> DecimalFromText(QStringView text);

// The rates a Linux serial driver has names for (B50 to B4000000). A rate outside them is a
// mistyped setting rather than a line any meter runs at.
inline constexpr qint32 kMinBaudRate = 50;
inline constexpr qint32 kMaxBaudRate = 4'000'000;
// A baud rate from kMinBaudRate to kMaxBaudRate, in decimal digits.
std::optional<qint32> BaudRateFromText(QStringView text);

}  // namespace qm
