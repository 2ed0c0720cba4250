/*
 * Converts the link dialog's one-character list texts and decimal number texts into serial line
 * settings, and turns settings back into a short text. The letter tables serve both directions:
 * Lookup reads a text into a setting, and ParityLetter finds a parity's letter.
 */
#include "serial/LineSettings.h"

#include <array>
#include <limits>
#include <utility>

namespace qm {

namespace {

// The parity list's letters by meaning.
constexpr std::array<std::pair<char16_t, QSerialPort::Parity>, 5> kParities{{
    {u'N', QSerialPort::NoParity},
    {u'E', QSerialPort::EvenParity},
    {u'M', QSerialPort::MarkParity},
    {u'O', QSerialPort::OddParity},
    {u'S', QSerialPort::SpaceParity},
}};

constexpr std::array<std::pair<char16_t, QSerialPort::StopBits>, 2> kStopBits{{
    {u'1', QSerialPort::OneStop},
    {u'2', QSerialPort::TwoStop},
}};

constexpr std::array<std::pair<char16_t, QSerialPort::DataBits>, 4> kDataBits{{
    {u'5', QSerialPort::Data5},
    {u'6', QSerialPort::Data6},
    {u'7', QSerialPort::Data7},
    {u'8', QSerialPort::Data8},
}};

template <typename Table>
auto Lookup(const Table& table, QStringView text)
    -> std::optional<typename Table::value_type::second_type> {
    // Only a single-character text can match; "", "NN" or "10" give nullopt.
    if (text.size() != 1) return std::nullopt;
    for (const auto& [key, value] : table)
        if (text[0] == QChar(key)) return value;
    return std::nullopt;
}

}  // namespace

std::optional<QSerialPort::Parity> ParityFromText(QStringView text) {
    return Lookup(kParities, text);
}

std::optional<QSerialPort::StopBits> StopBitsFromText(QStringView text) {
    return Lookup(kStopBits, text);
}

std::optional<QSerialPort::DataBits> DataBitsFromText(QStringView text) {
    return Lookup(kDataBits, text);
}

char ParityLetter(QSerialPort::Parity parity) {
    for (const auto& [letter, value] : kParities)
        if (value == parity) return static_cast<char>(letter);
    return '?';
}

QString LineSettingsText(const LineSettings& s) {
    // Data bits print as their number: 9600 baud with Data7, EvenParity and TwoStop gives "9600
    // 7E2".
    return QStringLiteral("%1 %2%3%4")
        .arg(s.baudRate)
        .arg(int(s.dataBits))
        .arg(QChar::fromLatin1(ParityLetter(s.parity)))
        .arg(QLatin1Char(s.stopBits == QSerialPort::TwoStop ? '2' : '1'));
}

std::optional<quint64> DecimalFromText(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    constexpr quint64 kMax = std::numeric_limits<quint64>::max();
    quint64 value = 0;
    for (const QChar c : text) {
        // Only ASCII digits: QChar::isDigit() would take full-width and other scripts' digits.
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // Once value * 10 + digit would pass kMax, value sticks at kMax, since every later digit
        // fails the same test again. For "0042" the steps are 0, 0, 4, 42.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

std::optional<qint32> BaudRateFromText(QStringView text) {
    const std::optional<quint64> value = DecimalFromText(text);
    // A value saturated at kMax lies above kMaxBaudRate, so it is refused like any other
    // out-of-range rate.
    if (!value || *value < quint64(kMinBaudRate) || *value > quint64(kMaxBaudRate))
        return std::nullopt;
    return qint32(*value);
}

}  // namespace qm
