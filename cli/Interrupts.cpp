/*
 * Turns SIGINT, SIGTERM and SIGHUP into a Qt signal. The handler writes the signal's number as one
 * byte into a non-blocking pipe, and a QSocketNotifier on the pipe's read end calls caught().
 * caught() drains the pipe and emits interrupted() for the first byte only. The pipe lives in
 * file-scope state that the handler and the object share, and the destructor restores the default
 * actions before it closes the pipe.
 */
#include "cli/Interrupts.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace qm::cli {

namespace {

// The two ends of the pipe; -1 while no Interrupts holds them, which caught() checks before it
// reads.
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs in signal context, so it calls only write() and then restores errno, which write may change
// under the interrupted code; a full pipe makes the non-blocking write fail and the byte is
// dropped.
extern "C" void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

Interrupts::Interrupts(QObject* parent) : QObject(parent) {
    if (::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;  // the default actions stay
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { caught(); });
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction old {};
        // A signal that cannot be queried, or that was ignored at start, is left as it is, and its
        // installed_ entry stays 0.
        if (::sigaction(kSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // The first one is handled in order; a second one, if the close hangs, ends it.
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        // installed_ is indexed like kSignals, so the destructor resets only the signals set here.
        if (::sigaction(kSignals[i], &sa, nullptr) == 0) installed_[i] = kSignals[i];
    }
}

Interrupts::~Interrupts() {
    for (const int signal : installed_)
        if (signal != 0) std::signal(signal, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// Reads until the non-blocking pipe is empty; later bytes are drained but not emitted, so signal_
// keeps the first one.
int Interrupts::caught() {
    unsigned char byte = 0;
    while (gPipe[0] >= 0 && ::read(gPipe[0], &byte, 1) == 1) {
        if (signal_ != 0) continue;
        signal_ = byte;
        emit interrupted(signal_);
    }
    return signal_;
}

const char* Interrupts::Name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
    }
    return "a signal";
}

}  // namespace qm::cli
