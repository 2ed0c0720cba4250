/*
 * Reads standard input line by line without blocking the event loop. Next() hands out complete
 * lines from a buffer and, when none is ready, runs a nested QEventLoop with the notifier enabled.
 * onReadable() appends one read's bytes or marks the end, then quits that loop. Stop() quits any
 * wait and makes every later Next() return nullopt.
 */
#include "cli/StdinLines.h"

#include <unistd.h>
#include <QEventLoop>
#include <cerrno>

namespace qm::cli {

StdinLines::StdinLines() : notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    // Off until Next() waits, so nothing is read between lines.
    notifier_.setEnabled(false);
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { onReadable(); });
}

std::optional<std::string> StdinLines::Next() {
    for (;;) {
        if (stopped_) return std::nullopt;
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (end_) {
            if (buffer_.empty()) return std::nullopt;
            // A last line without a newline, such as "clock", is returned once.
            return std::exchange(buffer_, {});
        }
        QEventLoop loop;
        loop_ = &loop;
        notifier_.setEnabled(true);
        loop.exec();
        notifier_.setEnabled(false);
        loop_ = nullptr;
    }
}

void StdinLines::Stop() {
    stopped_ = true;
    if (loop_) loop_->quit();
}

void StdinLines::onReadable() {
    // The notifier said there is something: one read does not block.
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
        buffer_.append(chunk, std::size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        end_ = true;
    }
    if (loop_) loop_->quit();
}

}  // namespace qm::cli
