#pragma once
// Port names that are network addresses: tcp://HOST:PORT carries the line's bytes as they are,
// rfc2217://HOST:PORT carries them with Telnet COM port control (RFC 2217), as a serial-device
// server (an Ethernet-to-serial box, ser2net) offers a meter's line. Anything else names a
// local serial device. IPv6 literals go in brackets: tcp://[::1]:2000.
#include <QString>
#include <QStringView>
#include <optional>

namespace qm {

enum class PortKind { Device, Tcp, Rfc2217 };

// By the name's scheme alone (tcp:// or rfc2217://, in any case); everything else is a device.
PortKind KindOfPort(QStringView name);
inline bool IsNetworkPort(QStringView name) {
    return KindOfPort(name) != PortKind::Device;
}

struct NetworkAddress {
    PortKind kind = PortKind::Tcp;
    QString host;  // a name, an IPv4 literal or an IPv6 literal (without brackets)
    quint16 port = 0;
};

// The address a network port name stands for; nullopt with `error` set when the name is not
// a well-formed tcp:// or rfc2217:// address.
std::optional<NetworkAddress> ParseNetworkAddress(QStringView name, QString* error = nullptr);

// "" when the port name is usable (a device path, or a well-formed address); otherwise why not.
QString PortNameError(QStringView name);

}  // namespace qm
