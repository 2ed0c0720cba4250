#pragma once
// Lines of standard input, read as they come while the event loop keeps running: the open
// port is still served, and a signal or a lost port ends the wait. Input is read only while
// a line is asked for, so each command's result is out before the next line is read.
#include <QSocketNotifier>
#include <optional>
#include <string>

class QEventLoop;

namespace qm::cli {

class StdinLines {
  public:
    StdinLines();

    // The next line without its line end ("\n" or "\r\n"); a last line without one counts.
    // nullopt at the end of input, on a read error, or once Stop() was called.
    std::optional<std::string> Next();
    // Ends a wait in progress; Next() returns nullopt from then on.
    void Stop();

  private:
    void onReadable();

    QSocketNotifier notifier_;
    std::string buffer_;
    bool end_ = false;
    bool stopped_ = false;
    QEventLoop* loop_ = nullptr;
};

}  // namespace qm::cli
