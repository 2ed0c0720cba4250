#pragma once
// The line settings an open serial device reports back. A driver may take a setting without
// an error and quietly keep one of its own (a pty keeps 8 data bits and no parity; a UART
// rounds or clamps a rate it cannot divide down to), so a setting counts only once the
// device reports it.
#include <QtGlobal>
#include <optional>

#include "serial/LineSettings.h"

namespace qm {

struct DeviceSettings {
    LineSettings line;         // baudRate: the output rate
    qint64 inputBaudRate = 0;  // the same as line.baudRate unless the device splits them
};

// What the device behind `handle` reports; nullopt when it cannot be asked (not a terminal,
// or a system without termios).
std::optional<DeviceSettings> ReportedSettings(qintptr handle);

// "" when the device reports `wanted`; otherwise what it reports instead, for a message:
// "the device reports 2400 8N1".
QString SettingsDifference(qintptr handle, const LineSettings& wanted);

}  // namespace qm
