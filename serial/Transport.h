#pragma once
// What carries the bytes of a meter's line for MeterLink: a local serial port, a TCP socket,
// or RFC 2217 over a TCP socket. The link owns the state, the reply timer and the assembler;
// a transport only opens, moves bytes and tells when the line is gone.
#include <QObject>
#include <QString>
#include <memory>

#include "serial/LineSettings.h"

namespace qm {

class Transport : public QObject {
    Q_OBJECT

  public:
    enum class OpenResult {
        OpenFailed,        // missing, unreachable, refused, or held by another program
        SettingsRejected,  // the line refused the settings or kept others; closed again
        Opened,
    };

    using QObject::QObject;

    // Opens `settings.portPath` with the line settings; input that was queued before the open
    // is discarded. On failure errorString() says why and the transport is closed.
    virtual OpenResult open(const LineSettings& settings) = 0;
    // Drops pending output and closes; does nothing when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Writes all `count` bytes and waits until they have left, at most `timeoutMs`. While it
    // waits, readyRead may be emitted, but not lost: a fault during the write is its result
    // (false, errorString() says why).
    virtual bool write(const char* bytes, qint64 count, int timeoutMs) = 0;

    virtual qint64 bytesAvailable() const = 0;
    virtual qint64 read(char* into, qint64 max) = 0;

    // The system's reason for the last failure.
    virtual QString errorString() const = 0;
    // The last open failed because this user may not use the device.
    virtual bool openDenied() const { return false; }
    // The last loss was the other side hanging up (an unplugged adapter, a closed pty peer).
    virtual bool lostByHangUp() const { return false; }

  signals:
    // Data bytes of the line are waiting.
    void readyRead();
    // The open line is gone (unplugged adapter, peer closed, connection dropped); the
    // transport is closed already. Once per loss, never during write().
    void lost(const QString& reason);
};

// The transport a port name asks for: tcp:// and rfc2217:// addresses, else a local device.
std::unique_ptr<Transport> MakeTransport(const QString& portName, QObject* parent = nullptr);

}  // namespace qm
