/*
 * Chooses the transport for a port name: a NetworkTransport when IsNetworkPort accepts the name,
 * otherwise a SerialTransport.
 */
#include "serial/Transport.h"

#include "serial/NetworkTransport.h"
#include "serial/PortAddress.h"
#include "serial/SerialTransport.h"

namespace qm {

std::unique_ptr<Transport> MakeTransport(const QString& portName, QObject* parent) {
    if (IsNetworkPort(portName)) return std::make_unique<NetworkTransport>(parent);
    return std::make_unique<SerialTransport>(parent);
}

}  // namespace qm
