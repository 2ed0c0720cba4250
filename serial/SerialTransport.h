#pragma once
// A local serial device (a USB adapter, a UART, a pseudo-terminal) through QSerialPort.
#include <QSerialPort>

#include "serial/Transport.h"

namespace qm {

class SerialTransport : public Transport {
    Q_OBJECT

  public:
    explicit SerialTransport(QObject* parent = nullptr);
    ~SerialTransport() override;

    OpenResult open(const LineSettings& settings) override;
    void close() override;
    bool isOpen() const override { return open_; }
    bool write(const char* bytes, qint64 count, int timeoutMs) override;
    qint64 bytesAvailable() const override { return port_.bytesAvailable(); }
    qint64 read(char* into, qint64 max) override { return port_.read(into, max); }
    QString errorString() const override { return errorText_; }
    bool openDenied() const override { return openDenied_; }
    bool lostByHangUp() const override { return lostByHangUp_; }

  private:
    void onErrorOccurred(QSerialPort::SerialPortError error);

    QSerialPort port_;
    QString errorText_;
    // Open as far as the link is concerned; false from the start of close(), during which
    // the port may still report errors that nobody must act on.
    bool open_ = false;
    bool openDenied_ = false;
    bool lostByHangUp_ = false;
    bool writing_ = false;
    bool writeFailed_ = false;  // a fatal error arrived during write()
    // Reads in a row that found nothing although the port was announced readable.
    static constexpr int kEmptyReadsTolerated = 3;
    int emptyReads_ = 0;
    quint64 emptyReadsSeen_ = 0;  // all of them, for a write's wait
    // While QSerialPort::open runs: the system error of the call that failed, taken when Qt
    // reports the failure, before the open's clean-up makes other calls.
    bool opening_ = false;
    int openError_ = 0;
};

}  // namespace qm
