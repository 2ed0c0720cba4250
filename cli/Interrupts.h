#pragma once
// SIGINT, SIGTERM and SIGHUP as events of the event loop, so that a run that is stopped
// closes its port in order (line settings restored, lock file released) before it ends.
// The handler only writes the signal's number into a pipe that a socket notifier watches.
// A signal that was ignored when the program started (nohup, a background job of a script)
// stays ignored. A second signal of the same kind ends the program at once.
#include <QObject>

class QSocketNotifier;

namespace qm::cli {

class Interrupts : public QObject {
    Q_OBJECT

  public:
    // One at a time: the handlers share one pipe.
    explicit Interrupts(QObject* parent = nullptr);
    ~Interrupts() override;

    // The first signal caught, 0 if none. Looks at the pipe itself, so that a signal that
    // came while the event loop was not running counts at once (and is emitted then).
    int caught();

    // "SIGINT", "SIGTERM", "SIGHUP".
    static const char* Name(int signal);

  signals:
    // Once, for the first signal.
    void interrupted(int signal);

  private:
    QSocketNotifier* notifier_ = nullptr;
    int signal_ = 0;
    int installed_[3] = {};  // the signals given a handler here, 0 for the others
};

}  // namespace qm::cli
