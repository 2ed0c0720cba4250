#pragma once
// The communication log as the operator sees it: a read-only view of any number of lines
// that lays out and paints only the lines in sight. It gives what a read-only memo gives:
// selection by mouse and keyboard within and across lines, a caret, Copy and Select All
// (keys and context menu), the end brought into view by every new line, horizontal
// scrolling instead of wrapping, black background and lime text in the widget's font.
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

#include "app/LogLines.h"

class QAccessibleEvent;
class QIODevice;
class QMenu;
class QStringEncoder;
class QTextLayout;

namespace qm {

class LogView : public QAbstractScrollArea {
    Q_OBJECT

  public:
    // A place in the log: a line and a UTF-16 index into it. Line lineCount() is the empty
    // line after the last one, where the caret rests after an append.
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position&) const = default;
    };

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Appends `text` as the log's new last line, exactly as the memo did with text + '\n':
    // CR LF, a lone CR or LF, U+2028 and U+2029 (and Qt's frame marks U+FDD0 and U+FDD1)
    // break it into several lines, so a text ending in CR LF leaves an empty line after it;
    // a no-break space is kept as a space. Clears the selection, puts the caret at the end
    // and scrolls it into view.
    void appendLine(const QString& text);
    bool isEmpty() const { return lines_.empty(); }
    qsizetype lineCount() const { return lines_.size(); }
    // Line i, 0 <= i < lineCount().
    QString line(qsizetype i) const { return lines_.at(i); }
    // The log as its file holds it: every line ended by CR LF; empty when nothing is logged.
    QString text() const;
    void clear();
    // Removes the first n lines: after a save, what went into the file; lines logged since
    // stay. The caret and selection move with the lines they were on.
    void removeFirstLines(qsizetype n);
    // Writes text() to `out` through `encoder`, line by line in pieces of bounded size, so
    // saving needs no copy of the log. False when the device refused a piece.
    bool save(QIODevice& out, QStringEncoder& encoder) const;

    bool hasSelection() const { return anchor_ != caret_; }
    // The selection as the clipboard gets it: lines joined by LF.
    QString selectedText() const;
    Position caret() const { return caret_; }
    Position anchor() const { return anchor_; }
    // Selects from `anchor` to `caret` (clamped to the log) and scrolls the caret into view.
    void setSelection(Position anchor, Position caret);
    // Where the caret is drawn, in viewport coordinates.
    QRect caretRect() const;
    // The context menu: Copy and Select All, in Qt's own translation of their names.
    QMenu* createStandardContextMenu(QWidget* parent = nullptr);

    // Where the caret keys take it (the operator's keys call this too).
    enum class CaretMove {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        NextLine,
        PreviousLine,
        StartOfLine,
        EndOfLine,
        NextPage,
        PreviousPage,
        Start,
        End,
    };
    // Moves the caret; `select` keeps the anchor, extending the selection.
    void moveCaret(CaretMove move, bool select);

    // The log as assistive technology reads it: the lines, each followed by '\n', as one
    // text in UTF-16 code units; built on demand, never kept. Its length, the offset of a
    // place in it and the place at an offset (clamped to the text).
    qsizetype textLength() const { return lines_.textSize(); }
    qsizetype textOffset(Position p) const;
    Position textPosition(qsizetype offset) const;
    // The text from offset `from` to `to`.
    QString textRange(qsizetype from, qsizetype to) const;
    // Every view tells a screen reader of new and removed lines and of the caret and
    // selection as they move, through Qt's accessibility while it is active. A listener set
    // here (a test's; an empty one ends it) hears the same instead, whether or not a screen
    // reader is active.
    static void setReaderListener(std::function<void(QAccessibleEvent*)> listener);

  public slots:
    void copy() const;
    void selectAll();

  signals:
    // The selected text changed (or a selection came or went).
    void selectionChanged();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    friend class LogViewAccessible;

    // Space around the text, as the memo's document margin.
    static constexpr int kMargin = 4;

    Position end() const { return {lines_.size(), 0}; }
    QString rowText(qsizetype row) const;
    qsizetype rowCount() const { return lines_.size() + 1; }
    // Rows wholly in the viewport, at least one.
    int pageRows() const;
    qsizetype firstVisibleRow() const;
    // One laid-out line; x in it counts from the text's left edge.
    void layOut(QTextLayout& layout, qsizetype row) const;
    qreal columnX(Position p) const;
    Position positionAt(const QPoint& viewportPoint) const;
    Position moved(Position from, CaretMove move) const;
    // Caret or anchor moved: bring the caret into view, show it, repaint, and tell whether
    // the selection changed.
    void caretMoved(bool hadSelection);
    void ensureCaretVisible() { ensureVisible(caret_); }
    void ensureVisible(Position p);
    // Tells assistive technology, when one listens, where the caret and selection are now.
    void notifyCaret(bool selectionChanged);
    // Tells it that `removed`, the start of the text, has gone.
    void notifyRemoved(const QString& removed);
    // The first n lines as textRange() gives them, when assistive technology listens.
    QString textOfFirstLines(qsizetype n) const;
    void updateMetrics();
    void updateScrollBars();
    void restartBlink();
    float estimatedWidth(QStringView text);
    // maxWidth_ from every line's estimated width.
    void measureLines();
    void widenTo(qreal width);

    LogLines lines_;
    Position anchor_;
    Position caret_;
    qreal desiredX_ = -1;  // x kept by up/down moves through shorter lines
    qreal maxWidth_ = 0;   // widest line known, in pixels
    int lineHeight_ = 1;
    qreal ascent_ = 0;
    bool caretOn_ = true;
    bool dragging_ = false;
    QPoint dragPoint_;
    QBasicTimer blinkTimer_;
    QBasicTimer autoScrollTimer_;
    // Advances of single UTF-16 characters, filled as they turn up (negative: not yet), for
    // the width of a line at append without laying it out.
    std::unique_ptr<float[]> advance_;
};

}  // namespace qm
