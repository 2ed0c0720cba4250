#include "app/LogLines.h"

#include <algorithm>
#include <limits>

namespace qm {

void LogLines::append(QStringView text, float width) {
    // A line of 4 G characters or more is cut there; no log line comes near it.
    const qsizetype n = qMin<qsizetype>(text.size(), std::numeric_limits<quint32>::max());
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < n) {
        const qsizetype capacity = qMax(n, kChunkChars);
        chunks_.push_back({std::make_unique_for_overwrite<char16_t[]>(capacity), capacity, 0});
    }
    Chunk& chunk = chunks_.back();
    char16_t* out = chunk.text.get() + chunk.used;
    std::copy_n(text.utf16(), n, out);
    std::replace(out, out + n, u'\u00A0', u' ');
    lines_.push_back({firstChunk_ + static_cast<quint32>(chunks_.size() - 1),
                      static_cast<quint32>(chunk.used), static_cast<quint32>(n), width});
    chunk.used += n;
}

QStringView LogLines::at(qsizetype i) const {
    const Line& line = lines_[static_cast<std::size_t>(i)];
    const Chunk& chunk = chunks_[line.chunk - firstChunk_];
    return QStringView(chunk.text.get() + line.offset, line.length);
}

void LogLines::removeFirst(qsizetype n) {
    if (n >= size()) {
        clear();
        return;
    }
    if (n <= 0) return;
    lines_.erase(lines_.begin(), lines_.begin() + n);
    while (firstChunk_ != lines_.front().chunk) {
        chunks_.pop_front();
        ++firstChunk_;
    }
    if (lines_.size() < lines_.capacity() / 4) lines_.shrink_to_fit();
}

void LogLines::clear() {
    chunks_.clear();
    std::vector<Line>().swap(lines_);
    firstChunk_ = 0;
}

}  // namespace qm
