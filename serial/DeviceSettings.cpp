/*
 * Asks an open serial device for the line settings it actually keeps, and compares them with the
 * wanted ones. On Linux the termios2 ioctl gives separate output and input rate codes, which Rate
 * turns into baud, taking the stored number for BOTHER. On other Unix systems tcgetattr and the
 * cfget functions give the rates directly. On both, data bits, parity and stop bits come from the
 * same control flags, and SettingsDifference builds a message only when something differs.
 */
#include "serial/DeviceSettings.h"

#include <array>
#include <limits>
#include <utility>

#if defined(Q_OS_LINUX)
// termios2 carries any rate the kernel keeps (BOTHER); <termios.h> would clash with it.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#elif defined(Q_OS_UNIX)
#include <termios.h>
#endif

namespace qm {

namespace {

#if defined(Q_OS_UNIX)

#if defined(Q_OS_LINUX)
using Flags = decltype(termios2::c_cflag);

// The kernel's reading of a rate code: BOTHER means the rate stored beside the flags.
qint64 Rate(Flags code, speed_t custom) {
    // Maps each of the kernel's named rate codes to its baud rate; a code that is not listed
    // yields -1.
    static constexpr std::array<std::pair<Flags, qint64>, 31> kRates{{
        {B0, 0},
        {B50, 50},
        {B75, 75},
        {B110, 110},
        {B134, 134},
        {B150, 150},
        {B200, 200},
        {B300, 300},
        {B600, 600},
        {B1200, 1200},
        {B1800, 1800},
        {B2400, 2400},
        {B4800, 4800},
        {B9600, 9600},
        {B19200, 19200},
        {B38400, 38400},
        {B57600, 57600},
        {B115200, 115200},
        {B230400, 230400},
        {B460800, 460800},
        {B500000, 500000},
        {B576000, 576000},
        {B921600, 921600},
        {B1000000, 1000000},
        {B1152000, 1152000},
        {B1500000, 1500000},
        {B2000000, 2000000},
        {B2500000, 2500000},
        {B3000000, 3000000},
        {B3500000, 3500000},
        {B4000000, 4000000},
    }};
    if (code == BOTHER) return qint64(custom);
    for (const auto& [c, rate] : kRates)
        if (c == code) return rate;
    return -1;
}
#endif

QSerialPort::DataBits DataBitsOf(tcflag_t cflag) {
    // CSIZE masks the data-bit field; any value other than CS5 to CS7 reads as 8 bits.
    switch (cflag & CSIZE) {
        case CS5:
            return QSerialPort::Data5;
        case CS6:
            return QSerialPort::Data6;
        case CS7:
            return QSerialPort::Data7;
        default:
            return QSerialPort::Data8;
    }
}

QSerialPort::Parity ParityOf(tcflag_t cflag) {
    // Without PARENB no parity bit is sent, whatever PARODD or CMSPAR say.
    if (!(cflag & PARENB)) return QSerialPort::NoParity;
    const bool odd = cflag & PARODD;
#ifdef CMSPAR
    // Sticky parity: the parity bit is always 1 (mark) or always 0 (space).
    if (cflag & CMSPAR) return odd ? QSerialPort::MarkParity : QSerialPort::SpaceParity;
#endif
    return odd ? QSerialPort::OddParity : QSerialPort::EvenParity;
}

#endif

}  // namespace

std::optional<DeviceSettings> ReportedSettings(qintptr handle) {
#if defined(Q_OS_LINUX)
    termios2 tio{};
    if (::ioctl(int(handle), TCGETS2, &tio) != 0) return std::nullopt;
    DeviceSettings d;
    const qint64 output = Rate(tio.c_cflag & CBAUD, tio.c_ospeed);
    // The input code sits IBSHIFT bits above the output code in c_cflag and uses the same code
    // values.
    const Flags inputCode = (tio.c_cflag >> IBSHIFT) & CBAUD;
    // No input code of its own: the input runs at the output rate.
    d.inputBaudRate = inputCode == B0 ? output : Rate(inputCode, tio.c_ispeed);
    // A rate that is unknown (-1) or too large for qint32 is reported as -1 baud.
    d.line.baudRate =
        output >= 0 && output <= std::numeric_limits<qint32>::max() ? qint32(output) : -1;
#elif defined(Q_OS_UNIX)
    termios tio{};
    if (::tcgetattr(int(handle), &tio) != 0) return std::nullopt;
    // The BSDs keep rates as plain numbers.
    DeviceSettings d;
    d.line.baudRate = qint32(::cfgetospeed(&tio));
    d.inputBaudRate = qint64(::cfgetispeed(&tio));
#else
    Q_UNUSED(handle);
    return std::nullopt;
#endif
#if defined(Q_OS_UNIX)
    d.line.dataBits = DataBitsOf(tio.c_cflag);
    d.line.parity = ParityOf(tio.c_cflag);
    d.line.stopBits = (tio.c_cflag & CSTOPB) ? QSerialPort::TwoStop : QSerialPort::OneStop;
    return d;
#endif
}

QString SettingsDifference(qintptr handle, const LineSettings& wanted) {
#if defined(Q_OS_UNIX)
    const std::optional<DeviceSettings> got = ReportedSettings(handle);
    if (!got) return QStringLiteral("the device does not report its line settings");
    const LineSettings& l = got->line;
    // The input rate must also equal the wanted rate, so a device that splits its rates never
    // matches, even when its output rate does.
    if (l.baudRate == wanted.baudRate && got->inputBaudRate == wanted.baudRate &&
        l.dataBits == wanted.dataBits && l.parity == wanted.parity && l.stopBits == wanted.stopBits)
        return {};
    QString text = QStringLiteral("the device reports ") + LineSettingsText(l);
    // The input rate is named only when it differs from the output rate, as in "the device reports
    // 9600 8N1 (input 2400 baud)".
    if (got->inputBaudRate != l.baudRate)
        text += QStringLiteral(" (input %1 baud)").arg(got->inputBaudRate);
    return text;
#else
    // Without termios there is nothing to ask: what the port accepted stands.
    Q_UNUSED(handle);
    Q_UNUSED(wanted);
    return {};
#endif
}

}  // namespace qm
