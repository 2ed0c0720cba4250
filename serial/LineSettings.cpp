#include "serial/LineSettings.h"

#include <array>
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
    return QStringLiteral("%1 %2%3%4")
        .arg(s.baudRate)
        .arg(int(s.dataBits))
        .arg(QChar::fromLatin1(ParityLetter(s.parity)))
        .arg(QLatin1Char(s.stopBits == QSerialPort::TwoStop ? '2' : '1'));
}

std::optional<qint32> BaudRateFromText(QStringView text) {
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    if (!ok || value <= 0) return std::nullopt;
    return value;
}

}  // namespace qm
