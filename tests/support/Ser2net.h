#pragma once
// A real serial-device server for the life of the object: ser2net, started in the foreground
// in a temporary folder with a configuration of its own that bridges two loopback ports to
// one device (a pseudo-terminal) — one speaking Telnet with COM port control (RFC 2217), one
// raw TCP. Stopped at the end, also when the test fails.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <signal.h>

namespace qm::test {

class Ser2net {
  public:
    // `host`: the loopback address to listen on, 127.0.0.1 or ::1.
    // `options`: YAML lines added to both connections ("    options:\n      ...").
    explicit Ser2net(const QString& device, const QString& host = QStringLiteral("127.0.0.1"),
                     const QString& options = {})
        : host_(host), options_(options) {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty() || !dir_.isValid()) return;
        // A few tries: a port found free may be taken by another test before ser2net binds it.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            rfcPort_ = FreePort();
            rawPort_ = FreePort();
            if (rfcPort_ == 0 || rawPort_ == 0 || rfcPort_ == rawPort_) continue;
            if (!WriteConfig(device)) return;
            process_.setProcessChannelMode(QProcess::MergedChannels);
            process_.start(program, {"-n", "-d", "-u", "-P", dir_.filePath("ser2net.pid"), "-c",
                                     dir_.filePath("ser2net.yaml")});
            if (!process_.waitForStarted(30000)) return;
            ready_ = WaitListening();
            if (!ready_) Stop();
        }
    }
    ~Ser2net() { Stop(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool ready() const { return ready_; }
    // rfc2217://HOST:PORT and tcp://HOST:PORT of the two ports (IPv6 in brackets).
    QString rfc2217Address() const { return Address(QStringLiteral("rfc2217"), rfcPort_); }
    QString tcpAddress() const { return Address(QStringLiteral("tcp"), rawPort_); }

    // Ends the server at once (SIGKILL: no goodbye on its connections' part but the
    // kernel's).
    void KillNow() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(30000);
    }
    // What it printed so far.
    QByteArray output() {
        process_.waitForReadyRead(0);
        return output_ += process_.readAll();
    }

  private:
    static quint16 FreePort() {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
        return probe.serverPort();
    }

    QString Address(const QString& scheme, quint16 port) const {
        const QString host = host_.contains(u':') ? u'[' + host_ + u']' : host_;
        return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
    }

    bool WriteConfig(const QString& device) {
        QFile file(dir_.filePath(QStringLiteral("ser2net.yaml")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QTextStream out(&file);
        const QString& host = host_;
        out << "connection: &rfc\n"
            << "    accepter: telnet(rfc2217),tcp," << host << ',' << rfcPort_ << '\n'
            << "    connector: serialdev," << device << ",2400n81,local\n"
            << options_ << "connection: &raw\n"
            << "    accepter: tcp," << host << ',' << rawPort_ << '\n'
            << "    connector: serialdev," << device << ",2400n81,local\n"
            << options_;
        return true;
    }

    // Both ports listening, read from the kernel's socket tables: no probe connection, which
    // would open the device.
    bool WaitListening() const {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            if (process_.state() == QProcess::NotRunning) return false;
            if (Listening(rfcPort_) && Listening(rawPort_)) return true;
            QThread::msleep(20);
        }
        return false;
    }
    static bool Listening(quint16 port) {
        const QString local = QStringLiteral(":%1 ").arg(port, 4, 16, QChar(u'0')).toUpper();
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile f(QString::fromLatin1(table));
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QStringList lines = QString::fromLatin1(f.readAll()).split(u'\n');
            for (const QString& line : lines) {
                const QStringList cols = line.simplified().split(u' ');
                // local_address is column 1, st (0A = LISTEN) column 3.
                if (cols.size() > 3 && (cols[1] + u' ').endsWith(local) && cols[3] == u"0A")
                    return true;
            }
        }
        return false;
    }

    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    QTemporaryDir dir_;
    QString host_;
    QString options_;
    QProcess process_;
    QByteArray output_;
    quint16 rfcPort_ = 0;
    quint16 rawPort_ = 0;
    bool ready_ = false;
};

}  // namespace qm::test
