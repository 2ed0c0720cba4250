#pragma once
// The far end of a serial line: a pseudo-terminal whose master side the test reads and
// writes, while the code under test opens the slave by its path.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cerrno>

class PtyPeer {
  public:
    PtyPeer() {
        termios raw{};
        ::cfmakeraw(&raw);  // raw before the other side opens, or the line edits the bytes
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) return;
        path_ = QString::fromLocal8Bit(name);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPeer() {
        closeMaster();
        if (slave_ >= 0) ::close(slave_);  // held open so that the master never reads EIO
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    QString path() const { return path_; }

    bool write(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                ::usleep(1000);
                continue;
            }
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    // Appends whatever the line has delivered so far to received() and returns it.
    const QByteArray& drain() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            received_.append(buf, n);
        }
        return received_;
    }
    const QByteArray& received() const { return received_; }
    void clearReceived() { received_.clear(); }

    // Bytes waiting on the slave side, not yet taken by whoever reads the port.
    int slaveQueued() const {
        int n = 0;
        return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    }

    // The cable pulled: the slave side sees a hang-up.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    QByteArray received_;
};

inline int OpenFdCount() {
    return int(QDir(QStringLiteral("/proc/self/fd")).count()) - 2;
}
