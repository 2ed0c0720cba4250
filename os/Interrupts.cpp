#include "os/Interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace qm {

namespace {

int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gWatched = 0;  // an Interrupts object reads the pipe
volatile std::sig_atomic_t gArrived = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnSignal(int signal) {
    // Nobody to close a port in order, or a second signal while that takes too long.
    if (!gWatched || gArrived) ::_exit(kInterruptedExit);
    gArrived = signal;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

// quillmere-cli blocks the signals while it starts the program that prints labels in its
// place: one that came meanwhile arrives now, once its handler is in place.
void Unblock() {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal : kSignals) sigaddset(&mask, signal);
    ::sigprocmask(SIG_UNBLOCK, &mask, nullptr);
}

}  // namespace

bool Interrupts::Install() {
    if (gPipe[0] >= 0) return true;
    if (::pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        Unblock();
        return false;
    }
    for (const int signal : kSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (const int other : kSignals) sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_RESTART;
        ::sigaction(signal, &sa, nullptr);
    }
    Unblock();
    return true;
}

bool Interrupts::Arrived() {
    return gArrived != 0;
}

Interrupts::Interrupts(QObject* parent) : QObject(parent) {
    if (gPipe[0] < 0) return;  // not installed: the default actions stay
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { caught(); });
    gWatched = 1;
}

Interrupts::~Interrupts() {
    gWatched = 0;
}

int Interrupts::caught() {
    unsigned char byte = 0;
    while (gPipe[0] >= 0 && ::read(gPipe[0], &byte, 1) == 1) {
        if (signal_ != 0) continue;
        signal_ = byte;
        emit interrupted(signal_);
    }
    return signal_;
}

std::string Interrupts::Name(int signal) {
    // "INT" from the C library.
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : std::string("a signal");
}

}  // namespace qm
