#include "app/LogLines.h"

#include <QStringEncoder>
#include <algorithm>
#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace qm {

namespace {

// Freed memory stays with the C library, ready for the next allocations, unless it lies at
// the very top of the heap; an operator who clears a large log expects it back.
void GiveBackFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

void LogLines::append(QStringView text) {
    QString spaced;
    if (text.contains(u'\u00A0')) {
        spaced = text.toString();
        spaced.replace(u'\u00A0', u' ');
        text = spaced;
    }
    QStringEncoder encoder(QStringEncoder::Utf8);
    const qsizetype needed = encoder.requiredSpace(text.size());
    // A new chunk when this one has no room, or lines would start beyond what 4 bytes count.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < needed ||
        chunks_.back().used > std::numeric_limits<quint32>::max()) {
        const qsizetype capacity = qMax(needed, kChunkBytes);
        chunks_.push_back(
            {std::make_unique_for_overwrite<char[]>(capacity), capacity, 0, removed_ + size()});
    }
    Chunk& chunk = chunks_.back();
    char* const begin = chunk.bytes.get();
    char* const end = encoder.appendToBuffer(begin + chunk.used, text);
    starts_.push_back(static_cast<quint32>(chunk.used));
    chunk.used = end - begin;
}

QByteArrayView LogLines::utf8(qsizetype i) const {
    const qsizetype line = removed_ + i;
    // The first chunk after the line's own: the line's chunk is the one before it.
    const auto next = std::upper_bound(chunks_.begin(), chunks_.end(), line,
                                       [](qsizetype l, const Chunk& c) { return l < c.firstLine; });
    const Chunk& chunk = *(next - 1);
    const bool nextLineHere =
        i + 1 < size() && (next == chunks_.end() || next->firstLine > line + 1);
    const qsizetype start = starts_[static_cast<std::size_t>(i)];
    const qsizetype end = nextLineHere ? starts_[static_cast<std::size_t>(i + 1)] : chunk.used;
    return QByteArrayView(chunk.bytes.get() + start, end - start);
}

void LogLines::removeFirst(qsizetype n) {
    if (n >= size()) {
        clear();
        return;
    }
    if (n <= 0) return;
    starts_.erase(starts_.begin(), starts_.begin() + n);
    removed_ += n;
    bool freed = false;
    while (chunks_.size() > 1 && chunks_[1].firstLine <= removed_) {
        chunks_.pop_front();
        freed = true;
    }
    if (freed) GiveBackFreedMemory();
}

void LogLines::clear() {
    std::deque<Chunk>().swap(chunks_);
    std::deque<quint32>().swap(starts_);
    removed_ = 0;
    GiveBackFreedMemory();
}

}  // namespace qm
