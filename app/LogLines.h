#pragma once
// The communication log's lines in compact form: their UTF-16 text back to back in large
// chunks, and per line only where it starts, how long it is and how wide it shows. A line
// costs its text plus 16 bytes, whatever the number of lines.
#include <QStringView>
#include <QtGlobal>
#include <deque>
#include <memory>
#include <vector>

namespace qm {

class LogLines {
  public:
    // Appends one line: its text without a line end, and its width in pixels. A no-break
    // space is kept as a space, as the log's plain text has always given it.
    void append(QStringView text, float width);
    qsizetype size() const { return static_cast<qsizetype>(lines_.size()); }
    bool empty() const { return lines_.empty(); }
    // Line i (0 <= i < size()); valid until the lines change.
    QStringView at(qsizetype i) const;
    float width(qsizetype i) const { return lines_[static_cast<std::size_t>(i)].width; }
    void setWidth(qsizetype i, float width) { lines_[static_cast<std::size_t>(i)].width = width; }
    // Removes the first n lines (all when n >= size()); the memory of their text goes with
    // them, chunk by chunk.
    void removeFirst(qsizetype n);
    void clear();

  private:
    // Chunks of 256 KiB: few allocations, little left unused at a chunk's end.
    static constexpr qsizetype kChunkChars = 128 * 1024;

    struct Chunk {
        std::unique_ptr<char16_t[]> text;
        qsizetype capacity = 0;
        qsizetype used = 0;
    };
    struct Line {
        quint32 chunk;  // counted from the first chunk ever made, see firstChunk_
        quint32 offset;
        quint32 length;
        float width;
    };

    std::deque<Chunk> chunks_;
    quint32 firstChunk_ = 0;  // the number of chunks_.front()
    std::vector<Line> lines_;
};

}  // namespace qm
