#pragma once
// SIGINT, SIGTERM and SIGHUP as events of the event loop, so that a run that is stopped
// closes its port in order (line settings restored, lock file released) before it ends.
//
// The handlers are installed once, first thing in main, and stay until the process ends: a
// signal never kills the program by its default action. While an Interrupts object watches,
// the handler only writes the signal's number into a pipe that a socket notifier reads;
// while none does (before a run starts, after it ended, in a subcommand without a port), or
// when a second signal comes, the program ends at once with kInterruptedExit.
// A signal that was ignored when the program started (nohup, a background job of a script)
// stays ignored.
#include <QObject>
#include <string>

class QSocketNotifier;

namespace qm {

// The exit code of a program ended by a signal it caught: 128 + SIGINT, as shells report it.
inline constexpr int kInterruptedExit = 130;

class Interrupts : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers; call before anything else. Returns false if the pipe could not
    // be made (the default actions then stay).
    static bool Install();
    // A signal has arrived since Install().
    static bool Arrived();

    // One at a time: the handlers share one pipe.
    explicit Interrupts(QObject* parent = nullptr);
    ~Interrupts() override;

    // The first signal caught, 0 if none. Looks at the pipe itself, so that a signal that
    // came while the event loop was not running counts at once (and is emitted then).
    int caught();

    // "SIGINT", "SIGTERM", "SIGHUP".
    static std::string Name(int signal);

  signals:
    // Once, for the first signal.
    void interrupted(int signal);

  private:
    QSocketNotifier* notifier_ = nullptr;
    int signal_ = 0;
};

}  // namespace qm
