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
    if ((removed_ + size()) % kMarkLines == 0) marks_.push_back(total_);
    starts_.push_back(static_cast<quint32>(chunk.used));
    chunk.used = end - begin;
    // A replaced lone surrogate is one code unit as well.
    total_ += text.size() + 1;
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
    const qsizetype newBase = absoluteOffset(removed_ + n);
    starts_.erase(starts_.begin(), starts_.begin() + n);
    removed_ += n;
    base_ = newBase;
    while (!marks_.empty() && firstMark_ < removed_ / kMarkLines) {
        marks_.pop_front();
        ++firstMark_;
    }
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
    std::deque<qsizetype>().swap(marks_);
    removed_ = 0;
    total_ = base_ = firstMark_ = 0;
    GiveBackFreedMemory();
}

qsizetype LogLines::utf16Size(qsizetype i) const {
    // One code unit per UTF-8 sequence, two for those of four bytes (beyond U+FFFF).
    qsizetype units = 0;
    for (const char c : utf8(i)) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

qsizetype LogLines::absoluteOffset(qsizetype absoluteLine) const {
    if (absoluteLine >= removed_ + size()) return total_;
    // From the start of the line's stretch, or from the first line held if that is later.
    qsizetype line = absoluteLine / kMarkLines * kMarkLines;
    qsizetype offset =
        line < removed_ ? base_ : marks_[std::size_t(line / kMarkLines - firstMark_)];
    line = qMax(line, removed_);
    for (; line < absoluteLine; ++line) offset += utf16Size(line - removed_) + 1;
    return offset;
}

qsizetype LogLines::lineOffset(qsizetype i) const {
    return absoluteOffset(removed_ + i) - base_;
}

qsizetype LogLines::lineAtOffset(qsizetype offset) const {
    if (offset >= textSize()) return size();
    const qsizetype wanted = base_ + qMax<qsizetype>(0, offset);
    // The last stretch that starts at or before the offset, then its lines one by one.
    const auto next = std::upper_bound(marks_.begin(), marks_.end(), wanted);
    const qsizetype stretch = firstMark_ + qMax<qsizetype>(0, next - marks_.begin() - 1);
    qsizetype line = stretch * kMarkLines;
    qsizetype start = line < removed_ ? base_ : marks_[std::size_t(stretch - firstMark_)];
    line = qMax(line, removed_);
    for (;;) {
        const qsizetype end = start + utf16Size(line - removed_) + 1;
        if (wanted < end || line + 1 >= removed_ + size()) return line - removed_;
        start = end;
        ++line;
    }
}

}  // namespace qm
