#pragma once
// A meter's line behind a serial-device server, over TCP: tcp:// carries the line's bytes as
// they are (the server's own line settings apply); rfc2217:// negotiates Telnet COM port
// control, sets the line from the link's settings and waits for the server to confirm them.
#include <QByteArray>
#include <QTcpSocket>
#include <optional>

#include "protocol/Rfc2217.h"
#include "serial/PortAddress.h"
#include "serial/Transport.h"

namespace qm {

class NetworkTransport : public Transport {
    Q_OBJECT

  public:
    // Nothing listening or an unreachable host refuses the open within this period.
    static constexpr int kConnectTimeoutMs = 5000;
    // The most the open waits for the server's answers to the line settings.
    static constexpr int kAnswerTimeoutMs = 5000;
    // Keep-alive probes of an idle connection, and how long sent data may stay
    // unacknowledged, before the connection counts as dropped.
    static constexpr int kKeepAliveIdleS = 10;
    static constexpr int kKeepAliveIntervalS = 5;
    static constexpr int kKeepAliveProbes = 3;
    static constexpr int kUnacknowledgedMs = 20000;

    explicit NetworkTransport(QObject* parent = nullptr);
    ~NetworkTransport() override;

    OpenResult open(const LineSettings& settings) override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool write(const char* bytes, qint64 count, int timeoutMs) override;
    qint64 bytesAvailable() const override { return inbox_.size(); }
    qint64 read(char* into, qint64 max) override;
    QString errorString() const override { return errorText_; }

    // The Telnet side of an rfc2217:// connection; nullptr for tcp://.
    const rfc2217::Client* telnet() const { return telnet_ ? &*telnet_ : nullptr; }

  private:
    OpenResult Negotiate(const LineSettings& settings);
    void onReadyRead();
    void onFault();
    void Abort();
    bool Send(const rfc2217::Bytes& bytes);

    QTcpSocket socket_;
    std::optional<rfc2217::Client> telnet_;
    QByteArray inbox_;        // data bytes of the line, not yet read
    rfc2217::Bytes scratch_;  // bytes for the server
    QByteArray received_;     // one read from the socket
    QString errorText_;
    bool open_ = false;
    bool writing_ = false;
    bool writeFailed_ = false;
};

}  // namespace qm
