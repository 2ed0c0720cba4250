#pragma once
// The communication log's lines in compact form: their text in UTF-8 back to back in chunks
// of 1 MiB, and per line only where it starts in its chunk (4 bytes). The log's lines are
// mostly ASCII (time stamps and hex), so a line costs about what it takes in a UTF-8 log
// file, whatever the number of lines; a line is decoded when it is asked for.
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <deque>
#include <memory>

namespace qm {

class LogLines {
  public:
    // Appends one line, its text without a line end. A no-break space is kept as a space, as
    // the log's plain text has always given it; a lone surrogate, which no text of the log
    // holds, is replaced as a UTF-8 log file replaces it.
    void append(QStringView text);
    qsizetype size() const { return static_cast<qsizetype>(starts_.size()); }
    bool empty() const { return starts_.empty(); }
    // Line i (0 <= i < size()), decoded.
    QString at(qsizetype i) const { return QString::fromUtf8(utf8(i)); }
    // Line i's UTF-8 bytes; valid until the lines change.
    QByteArrayView utf8(qsizetype i) const;
    // Removes the first n lines (all when n >= size()); the memory of their text goes with
    // them, chunk by chunk.
    void removeFirst(qsizetype n);
    // Removes every line and gives the memory back to the system.
    void clear();

    // The lines as one text, each followed by a line end, counted in UTF-16 code units (as
    // assistive technology reads the log): its length, where line i starts (0 <= i <=
    // size(); size() gives the length), and the line an offset falls in (0 <= offset <=
    // textSize(); the length gives size(), the empty line after the last).
    qsizetype textSize() const { return total_ - base_; }
    qsizetype lineOffset(qsizetype i) const;
    qsizetype lineAtOffset(qsizetype offset) const;
    // Line i's length in UTF-16 code units, counted from its UTF-8 bytes.
    qsizetype utf16Size(qsizetype i) const;

  private:
    static constexpr qsizetype kChunkBytes = 1024 * 1024;
    // Every this many lines the text offset of a line is kept, so that an offset is found
    // by counting the lines of one stretch only; a few bytes per thousand lines.
    static constexpr qsizetype kMarkLines = 512;

    // The offset of the line numbered from the first line ever appended (absolute), one of
    // the lines held or the end.
    qsizetype absoluteOffset(qsizetype absoluteLine) const;

    struct Chunk {
        std::unique_ptr<char[]> bytes;
        qsizetype capacity = 0;
        qsizetype used = 0;
        qsizetype firstLine = 0;  // counted from the first line ever appended
    };
    std::deque<Chunk> chunks_;
    // Where each line starts in its chunk; a line ends where the next one of its chunk
    // starts, or at the chunk's end.
    std::deque<quint32> starts_;
    qsizetype removed_ = 0;  // lines removed from the front since the last clear()
    // Text offsets counted from the first line appended since the last clear(): the end of
    // the last line, the start of the first line held, and the start of every kMarkLines-th
    // line from stretch firstMark_ on.
    qsizetype total_ = 0;
    qsizetype base_ = 0;
    std::deque<qsizetype> marks_;
    qsizetype firstMark_ = 0;
};

}  // namespace qm
