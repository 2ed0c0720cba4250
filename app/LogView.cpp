/*
 * Shows the communication log as a read-only scrolling text: the lines live in a LogLines store,
 * and only the rows in sight are laid out with QTextLayout, each time they are painted or
 * measured. A position is a row and a column in UTF-16 code units; the caret and the anchor bound
 * the selection, and every change of them ends in caretMoved, which scrolls, restarts the blink,
 * repaints and tells the reader. The vertical scroll value is a row index, and the horizontal
 * range comes from estimated line widths that painting widens with exact ones. Assistive
 * technology reads the lines as one text, each ended by '\n', through LogLines' offsets; its notes
 * are built only while someone listens.
 */
#include "app/LogView.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIODevice>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringEncoder>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/LogViewAccessible.h"

namespace qm {

namespace {

// The caret's width in pixels; the content width and ensureVisible leave room for it after a
// line's last character.
constexpr int kCaretWidth = 1;
// Encoded bytes per write while saving.
constexpr qsizetype kSaveBuffer = 64 * 1024;
// How often a drag beyond the edge scrolls on, in milliseconds.
constexpr int kAutoScrollInterval = 50;

// None of these characters is ever stored: appendLine ends a line at each one, so a row holds no
// line break.
bool IsLineBreak(char16_t c) {
    // What QTextCursor::insertText made a new block of, and the line separator, which the
    // memo's plain text gave as a line end.
    switch (c) {
        case u'\n':
        case u'\r':
        case u'\u2028':
        case u'\u2029':
        case u'\uFDD0':
        case u'\uFDD1':
            return true;
        default:
            return false;
    }
}

// Rows and offsets are qsizetype, but scroll bars and accessibility events take int; a larger
// value is cut to INT_MAX, so an offset of 3000000000 is reported as 2147483647.
int ClampToInt(qsizetype n) {
    return static_cast<int>(qMin<qsizetype>(n, std::numeric_limits<int>::max()));
}

// Where the view's notes to assistive technology go when a test listens instead.
std::function<void(QAccessibleEvent*)>& ReaderListener() {
    // One listener for every LogView in the process, set through setReaderListener.
    static std::function<void(QAccessibleEvent*)> listener;
    return listener;
}

// Whether anyone hears the notes: a screen reader through Qt's accessibility, or a test.
// Nothing is built for them otherwise.
bool ReaderListens() {
    return ReaderListener() || QAccessible::isActive();
}

// A test's listener gets the event instead of Qt. The event lives on the caller's stack, so it is
// valid only during the call.
void TellReader(QAccessibleEvent* event) {
    if (ReaderListener()) {
        ReaderListener()(event);
        return;
    }
    QAccessible::updateAccessibility(event);
}

// In a QMenu text a tab separates the caption from its shortcut; no shortcut is added where the
// style hints say context menus show none.
QString AccelText(QKeySequence::StandardKey key) {
    if (!QGuiApplication::styleHints()->showShortcutsInContextMenus()) return {};
    return u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
}

// Qt answers every change of a scroll bar's range with a queued call that shows or hides the
// bar. Only a range that starts or stops being empty needs it; a burst of appends would pile
// up one call per line.
void SetRange(QScrollBar* bar, int maximum, int page) {
    // E.g. a maximum going from 10 to 11 keeps the bar shown, so its signals are blocked; from 0
    // to 5 the signals pass and the bar appears. A blocker given nullptr blocks nothing.
    const bool sameShow = (bar->maximum() > 0) == (maximum > 0);
    const QSignalBlocker blocker(sameShow ? bar : nullptr);
    bar->setRange(0, maximum);
    bar->setPageStep(page);
}

// One row of kKeyMoves: the standard key, the caret move it makes, and whether the anchor stays
// where it is (select) so the selection grows.
struct KeyMove {
    QKeySequence::StandardKey key;
    LogView::CaretMove move;
    bool select;
};

}  // namespace

// Green text on a black base.
LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
    setPalette(colours);
    // The view takes the focus both by Tab and by a click, so its keys and caret work.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // The vertical value counts whole rows (firstVisibleRow returns it), so one step is one row.
    verticalScrollBar()->setSingleStep(1);
    // The horizontal value counts pixels; a step is 20 of them.
    horizontalScrollBar()->setSingleStep(20);
    // Must run before any line is appended: it allocates advance_, which estimatedWidth indexes.
    updateMetrics();
    // A screen reader reads the log through its text interface.
    static const bool accessible = (QAccessible::installFactory(&LogViewAccessible::Create), true);
    Q_UNUSED(accessible);
}

LogView::~LogView() = default;

// --- The lines ------------------------------------------------------------------------------

void LogView::appendLine(const QString& text) {
    // Taken before the caret jumps to the end, since an append drops any selection and the change
    // must be reported.
    const bool hadSelection = hasSelection();
    // Where the reader is told the new text begins: the end of the text so far.
    const qsizetype insertedAt = textLength();
    const qsizetype firstNew = lines_.size();
    const auto add = [this](QStringView piece) {
        maxWidth_ = qMax<qreal>(maxWidth_, estimatedWidth(piece));
        lines_.append(piece);
    };
    // The text is taken as text + '\n': a CR at its very end pairs with that LF.
    const qsizetype n = text.size();
    // E.g. "a\r\nb\r" gives the lines "a" and "b"; "a\n" gives "a" and an empty line; an empty
    // text gives one empty line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!IsLineBreak(c)) continue;
        add(QStringView(text).sliced(start, i - start));
        if (c == u'\r' && i + 1 == n) {
            start = -1;
            break;
        }
        // i + 1 < n holds here, since a CR at the very end left the loop above.
        if (c == u'\r' && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start >= 0) add(QStringView(text).sliced(start));

    // The caret and anchor both go to the end, so any selection is gone.
    anchor_ = caret_ = end();
    // -1 means no remembered column: the next vertical move measures the caret's x afresh.
    desiredX_ = -1;
    // The caret shows at once rather than waiting for the next blink.
    caretOn_ = true;
    updateScrollBars();
    // The end of the log comes into view, whatever the operator was looking at.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    if (ReaderListens()) {
        // What was added, as the text reads it: the new lines only, as they were kept.
        QString added;
        // Each line with the '\n' that the reader's text counts as its line end.
        for (qsizetype i = firstNew; i < lines_.size(); ++i) added += lines_.at(i) + u'\n';
        QAccessibleTextInsertEvent inserted(this, ClampToInt(insertedAt), added);
        TellReader(&inserted);
        // With hadSelection true, the reader also learns that the selection is gone.
        notifyCaret(hadSelection);
    }
    // Emitted only when a selection was dropped; an append never makes one.
    if (hadSelection) emit selectionChanged();
}

// Returns the log with every line ended by CR LF, unlike the reader's text, which uses '\n'.
QString LogView::text() const {
    qsizetype size = 0;
    // A line's UTF-8 byte count is never less than its UTF-16 length, so this reserve is an upper
    // bound and the loop below does not reallocate.
    for (qsizetype i = 0; i < lines_.size(); ++i) size += lines_.utf8(i).size() + 2;
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        out += lines_.at(i);
        out += QLatin1String("\r\n");
    }
    return out;
}

void LogView::clear() {
    const bool hadSelection = hasSelection();
    // Taken before the lines go, since the removal event carries the text; it is empty when no one
    // listens, and nothing is copied.
    const QString removed = textOfFirstLines(lines_.size());
    lines_.clear();
    anchor_ = caret_ = Position{};
    desiredX_ = -1;
    // With the width reset, updateScrollBars shrinks the horizontal range back to the viewport.
    maxWidth_ = 0;
    updateScrollBars();
    viewport()->update();
    notifyRemoved(removed);
    if (hadSelection) emit selectionChanged();
}

void LogView::removeFirstLines(qsizetype n) {
    // E.g. n = 5 with 3 lines removes 3; zero or negative removes nothing and reports nothing.
    n = std::clamp<qsizetype>(n, 0, lines_.size());
    if (n == 0) return;
    const bool hadSelection = hasSelection();
    const QString removed = textOfFirstLines(n);
    lines_.removeFirst(n);
    for (Position* p : {&anchor_, &caret_}) {
        p->line -= n;
        if (p->line < 0) *p = Position{};
    }
    desiredX_ = -1;
    // The widest line may be among those removed, so every remaining line is measured again, which
    // decodes each one.
    measureLines();
    QScrollBar* vertical = verticalScrollBar();
    // Computed before updateScrollBars, since a smaller range can clamp the value; e.g. value 100
    // and n = 30 gives 70, the same first row as before.
    const int top = qMax(0, vertical->value() - ClampToInt(n));
    updateScrollBars();
    vertical->setValue(top);
    viewport()->update();
    notifyRemoved(removed);
    // The signal goes out only when having a selection changed, e.g. when the anchor or caret lay
    // in the removed lines.
    if (hadSelection != hasSelection()) emit selectionChanged();
}

// Encodes line after line into one buffer and writes it whenever the next line might not fit.
// Returns false on the first short write; the bytes already written stay in the device.
bool LogView::save(QIODevice& out, QStringEncoder& encoder) const {
    QByteArray buffer(kSaveBuffer, Qt::Uninitialized);
    char* p = buffer.data();
    const auto flush = [&] {
        const qsizetype size = p - buffer.constData();
        p = buffer.data();
        return out.write(buffer.constData(), size) == size;
    };
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const QString line = lines_.at(i);
        // The encoder's worst case for the line and its CR LF, so appendToBuffer cannot run past
        // the buffer.
        const qsizetype needed = encoder.requiredSpace(line.size() + 2);
        if (p - buffer.constData() + needed > buffer.size()) {
            if (!flush()) return false;
            // A line longer than the buffer gets a buffer of its size.
            if (needed > buffer.size()) {
                // The larger buffer is kept for the remaining lines.
                buffer.resize(needed);
                p = buffer.data();
            }
        }
        p = encoder.appendToBuffer(p, line);
        p = encoder.appendToBuffer(p, u"\r\n");
    }
    // Writes whatever the last lines left in the buffer.
    return flush();
}

// --- The text as assistive technology reads it ----------------------------------------------

qsizetype LogView::textOffset(Position p) const {
    // A line's start in UTF-16 units plus the column; e.g. with lines "ab" and "cde", position {1,
    // 2} is 3 + 2 = 5.
    return lines_.lineOffset(p.line) + p.column;
}

LogView::Position LogView::textPosition(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, textLength());
    const qsizetype line = lines_.lineAtOffset(offset);
    return {line, offset - lines_.lineOffset(line)};
}

QString LogView::textRange(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, textLength());
    to = std::clamp<qsizetype>(to, from, textLength());
    if (from == to) return {};
    const Position first = textPosition(from);
    QString out;
    out.reserve(to - from);
    // Rewinds to the start of the first line, so the slices below can be taken relative to each
    // line's start.
    qsizetype at = from - first.column;  // where the line being read starts
    for (qsizetype row = first.line; row < lines_.size() && at < to; ++row) {
        const QString line = lines_.at(row) + u'\n';
        const qsizetype start = qMax<qsizetype>(from - at, 0);
        out += QStringView(line).sliced(start, qMin(line.size(), to - at) - start);
        at += line.size();
    }
    return out;
}

// Shared by every view; an empty function sends the notes to Qt's accessibility again.
void LogView::setReaderListener(std::function<void(QAccessibleEvent*)> listener) {
    ReaderListener() = std::move(listener);
}

// The first n lines with their line ends, e.g. "ab\ncde\n" for n = 2 of "ab", "cde", "f"; built
// only while someone listens.
QString LogView::textOfFirstLines(qsizetype n) const {
    if (!ReaderListens() || n <= 0) return {};
    return textRange(0, lines_.lineOffset(qMin(n, lines_.size())));
}

// The selection event is sent when a selection exists or just ended; an ended one reports an empty
// range at the caret. The caret's place follows in every case.
void LogView::notifyCaret(bool selectionChanged) {
    if (!ReaderListens()) return;
    if (selectionChanged || hasSelection()) {
        const qsizetype a = textOffset(anchor_);
        const qsizetype c = textOffset(caret_);
        QAccessibleTextSelectionEvent selection(this, ClampToInt(qMin(a, c)),
                                                ClampToInt(qMax(a, c)));
        selection.setCursorPosition(ClampToInt(c));
        TellReader(&selection);
    }
    QAccessibleTextCursorEvent cursor(this, ClampToInt(textOffset(caret_)));
    TellReader(&cursor);
}

// Removal is always reported at offset 0: the view removes only leading lines or everything.
void LogView::notifyRemoved(const QString& removed) {
    if (!ReaderListens()) return;
    if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, 0, removed);
        TellReader(&event);
    }
    notifyCaret(false);
}

// --- Selection ------------------------------------------------------------------------------

QString LogView::rowText(qsizetype row) const {
    // Row size() is the empty row after the last line, where a clamped position may stand.
    return row < lines_.size() ? lines_.at(row) : QString();
}

// Joins the selected parts with '\n'; e.g. lines "abc", "de", "fgh", anchor {0, 1}, caret {2, 2}
// give "bc\nde\nfg".
QString LogView::selectedText() const {
    if (!hasSelection()) return {};
    const Position from = std::min(anchor_, caret_);
    const Position to = std::max(anchor_, caret_);
    if (from.line == to.line)
        return rowText(from.line).sliced(from.column, to.column - from.column);
    qsizetype size = 0;
    for (qsizetype row = from.line; row <= to.line; ++row) size += rowText(row).size() + 1;
    QString out;
    out.reserve(size);
    out += rowText(from.line).sliced(from.column);
    for (qsizetype row = from.line + 1; row < to.line; ++row) {
        out += u'\n';
        out += rowText(row);
    }
    out += u'\n';
    out += rowText(to.line).first(to.column);
    return out;
}

// Clamps each end to rows 0..size() and to its row's length, then finishes as any caret move does.
void LogView::setSelection(Position anchor, Position caret) {
    const auto clamped = [this](Position p) {
        p.line = std::clamp<qsizetype>(p.line, 0, lines_.size());
        p.column = std::clamp<qsizetype>(p.column, 0, rowText(p.line).size());
        return p;
    };
    const bool hadSelection = hasSelection();
    anchor_ = clamped(anchor);
    caret_ = clamped(caret);
    caretMoved(hadSelection);
}

// Selects from Position{} to end() without scrolling; the view stays where it is.
void LogView::selectAll() {
    const bool hadSelection = hasSelection();
    anchor_ = Position{};
    caret_ = end();
    desiredX_ = -1;
    viewport()->update();
    // The selection is always reported, even when it was already all.
    notifyCaret(true);
    if (hadSelection || hasSelection()) emit selectionChanged();
}

// Copies to the clipboard's main mode; the mouse selection mode is set on button release.
void LogView::copy() const {
    if (!hasSelection()) return;
    QGuiApplication::clipboard()->setText(selectedText());
}

// Built like Qt's own edit menu: the same object names, and texts under the QWidgetTextControl
// context so Qt's translations of them apply. The menu belongs to parent.
QMenu* LogView::createStandardContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    QAction* copyAction = menu->addAction(
        QCoreApplication::translate("QWidgetTextControl", "&Copy") + AccelText(QKeySequence::Copy),
        this, &LogView::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    copyAction->setEnabled(hasSelection());
    menu->addSeparator();
    QAction* selectAllAction =
        menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") +
                            AccelText(QKeySequence::SelectAll),
                        this, &LogView::selectAll);
    selectAllAction->setObjectName(QStringLiteral("select-all"));
    selectAllAction->setIcon(QIcon::fromTheme(QStringLiteral("edit-select-all")));
    selectAllAction->setEnabled(!isEmpty());
    return menu;
}

// --- Geometry -------------------------------------------------------------------------------

int LogView::pageRows() const {
    // At least one row, so paging moves and the vertical page step stay positive in a viewport
    // shorter than a row.
    return qMax(1, (viewport()->height() - kMargin) / lineHeight_);
}

qsizetype LogView::firstVisibleRow() const {
    return verticalScrollBar()->value();
}

// One unwrapped line, so each row is exactly one text line; nothing is cached, every caller lays
// the row out afresh.
void LogView::layOut(QTextLayout& layout, qsizetype row) const {
    layout.setText(rowText(row));
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that nothing breaks even with NoWrap.
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
}

qreal LogView::columnX(Position p) const {
    // Column 0 is always at x 0, with no layout needed.
    if (p.column == 0) return 0;
    QTextLayout layout;
    layOut(layout, p.line);
    return layout.lineAt(0).cursorToX(static_cast<int>(p.column));
}

// Floor rather than truncation: a point just above the top margin gives row offset -1, the row
// above, which is how a drag above the view selects into it. The row is clamped to 0..rowCount() -
// 1.
LogView::Position LogView::positionAt(const QPoint& point) const {
    const qsizetype offset =
        static_cast<qsizetype>(std::floor(qreal(point.y() - kMargin) / lineHeight_));
    const qsizetype row = std::clamp<qsizetype>(firstVisibleRow() + offset, 0, rowCount() - 1);
    QTextLayout layout;
    layOut(layout, row);
    const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
    return {row, layout.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters)};
}

// The rectangle may lie outside the viewport when the caret is scrolled away; timerEvent repaints
// only this strip.
QRect LogView::caretRect() const {
    const qreal x = kMargin - horizontalScrollBar()->value() + columnX(caret_);
    const qsizetype row = caret_.line - firstVisibleRow();
    const qsizetype y = kMargin + row * lineHeight_;
    return QRect(qFloor(x), ClampToInt(y), kCaretWidth, lineHeight_);
}

void LogView::updateMetrics() {
    const QFontMetricsF metrics(font());
    // Rows of one height that holds the Chinese glyphs too, which may come from a fallback
    // font taller than the widget's own.
    QTextLayout probe(QStringLiteral("Ag读"), font());
    probe.beginLayout();
    QTextLine line = probe.createLine();
    probe.endLayout();
    // Rows take the larger of the font's ascent and the probe's, so glyphs from a taller fallback
    // font are not clipped.
    ascent_ = qMax(metrics.ascent(), line.ascent());
    lineHeight_ = qMax(1, qCeil(ascent_ + qMax(metrics.descent(), line.descent())));

    // A cached advance for every UTF-16 code unit of the Basic Multilingual Plane: 65536 floats,
    // allocated once and reset to -1 (unknown) whenever the font changes.
    constexpr int kCodeUnits = 0x10000;
    if (!advance_) advance_ = std::make_unique_for_overwrite<float[]>(kCodeUnits);
    std::fill_n(advance_.get(), kCodeUnits, -1.0f);
    // Widths estimated with the old font are stale, so every line is measured again.
    measureLines();
    updateScrollBars();
    viewport()->update();
}

float LogView::estimatedWidth(QStringView text) {
    // The sum of the characters' own advances; painting measures the lines in sight exactly.
    float width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A surrogate pair is measured each time, not cached; a high surrogate at the text's end
        // falls through to the table.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()) {
            width += QFontMetricsF(font()).horizontalAdvance(text.sliced(i, 2).toString());
            ++i;
            continue;
        }
        float& advance = advance_[c];
        if (advance < 0) {
            // A tab counts as one default tab stop.
            advance = c == u'\t' ? QTextOption().tabStopDistance()
                                 : QFontMetricsF(font()).horizontalAdvance(QChar(c));
        }
        width += advance;
    }
    return width;
}

// Decodes and measures every line; its cost grows with the log.
void LogView::measureLines() {
    maxWidth_ = 0;
    for (qsizetype i = 0; i < lines_.size(); ++i)
        maxWidth_ = qMax<qreal>(maxWidth_, estimatedWidth(lines_.at(i)));
}

// Only grows the width, so exact widths from painting and ensureVisible never shrink the range;
// clear and measureLines reset it.
void LogView::widenTo(qreal width) {
    if (width <= maxWidth_) return;
    maxWidth_ = width;
    updateScrollBars();
}

void LogView::updateScrollBars() {
    const int page = pageRows();
    // E.g. 100 rows and 20 per page give a maximum of 80, whose page ends with the last row.
    SetRange(verticalScrollBar(), ClampToInt(qMax<qsizetype>(0, rowCount() - page)), page);
    const int width = viewport()->width();
    // The widest line plus a margin on each side and the caret's width, in pixels.
    const int contentWidth = qCeil(maxWidth_) + 2 * kMargin + kCaretWidth;
    SetRange(horizontalScrollBar(), qMax(0, contentWidth - width), width);
}

void LogView::ensureVisible(Position p) {
    QScrollBar* vertical = verticalScrollBar();
    const qsizetype first = firstVisibleRow();
    if (p.line < first) {
        vertical->setValue(ClampToInt(p.line));
    } else if (p.line >= first + pageRows()) {
        vertical->setValue(ClampToInt(p.line - pageRows() + 1));
    }
    QTextLayout layout;
    layOut(layout, p.line);
    const QTextLine line = layout.lineAt(0);
    // The exact width first, so the horizontal range can reach the caret on a line wider than its
    // estimate.
    widenTo(line.naturalTextWidth());
    QScrollBar* horizontal = horizontalScrollBar();
    const int x = qFloor(line.cursorToX(static_cast<int>(p.column)));
    const int width = viewport()->width();
    if (x < horizontal->value()) {
        horizontal->setValue(x);
    } else if (x + kCaretWidth + 2 * kMargin > horizontal->value() + width) {
        horizontal->setValue(x + kCaretWidth + 2 * kMargin - width);
    }
}

// --- Moving the caret -----------------------------------------------------------------------

LogView::Position LogView::moved(Position from, CaretMove move) const {
    // Computes a move without changing any state. Character and word moves step by the layout's
    // cursor positions, so a surrogate pair or cluster is passed whole; at a line's end they go to
    // the next line, at the text's ends they stay.
    const qsizetype length = rowText(from.line).size();
    QTextLayout layout;
    layOut(layout, from.line);
    const auto atX = [this](qsizetype row, qreal x) {
        QTextLayout target;
        layOut(target, row);
        return Position{row, target.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters)};
    };
    const qsizetype lastRow = rowCount() - 1;
    const int column = static_cast<int>(from.column);
    switch (move) {
        case CaretMove::NextChar:
            if (from.column < length) return {from.line, layout.nextCursorPosition(column)};
            return from.line < lastRow ? Position{from.line + 1, 0} : from;
        case CaretMove::PreviousChar:
            if (from.column > 0) return {from.line, layout.previousCursorPosition(column)};
            return from.line > 0 ? Position{from.line - 1, rowText(from.line - 1).size()} : from;
        case CaretMove::NextWord:
            if (from.column < length) {
                return {from.line, layout.nextCursorPosition(column, QTextLayout::SkipWords)};
            }
            return from.line < lastRow ? Position{from.line + 1, 0} : from;
        case CaretMove::PreviousWord:
            if (from.column > 0) {
                return {from.line, layout.previousCursorPosition(column, QTextLayout::SkipWords)};
            }
            return from.line > 0 ? Position{from.line - 1, rowText(from.line - 1).size()} : from;
        case CaretMove::NextLine:
            return from.line < lastRow ? atX(from.line + 1, desiredX_) : from;
        case CaretMove::PreviousLine:
            return from.line > 0 ? atX(from.line - 1, desiredX_) : from;
        case CaretMove::NextPage:
            // A page move keeps desiredX_, like a line move.
            return atX(qMin(lastRow, from.line + pageRows()), desiredX_);
        case CaretMove::PreviousPage:
            return atX(qMax<qsizetype>(0, from.line - pageRows()), desiredX_);
        case CaretMove::StartOfLine:
            return {from.line, 0};
        case CaretMove::EndOfLine:
            return {from.line, length};
        case CaretMove::Start:
            return {};
        case CaretMove::End:
            return end();
    }
    return from;
}

void LogView::moveCaret(CaretMove move, bool select) {
    const bool hadSelection = hasSelection();
    const bool vertical = move == CaretMove::NextLine || move == CaretMove::PreviousLine ||
                          move == CaretMove::NextPage || move == CaretMove::PreviousPage;
    // The x is taken on the first of a run of vertical moves and kept through them, so passing a
    // short line returns to the same x on a longer one.
    if (vertical && desiredX_ < 0) desiredX_ = columnX(caret_);
    const Position to = moved(caret_, move);
    // A page key turns the page: the view moves as far as the caret.
    if (move == CaretMove::NextPage || move == CaretMove::PreviousPage) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(ClampToInt(bar->value() + (to.line - caret_.line)));
    }
    caret_ = to;
    if (!select) anchor_ = to;
    // Any other move forgets the remembered x.
    if (!vertical) desiredX_ = -1;
    caretMoved(hadSelection);
}

// The common end of every caret change; the signal goes out when a selection existed before or
// exists now.
void LogView::caretMoved(bool hadSelection) {
    ensureCaretVisible();
    restartBlink();
    viewport()->update();
    notifyCaret(hadSelection);
    if (hadSelection || hasSelection()) emit selectionChanged();
}

// After any move the caret shows solid, then each phase lasts half the flash time; with no focus
// or a flash time under 2 there is no timer and the caret stays on.
void LogView::restartBlink() {
    caretOn_ = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flashTime >= 2) {
        blinkTimer_.start(flashTime / 2, this);
    } else {
        blinkTimer_.stop();
    }
}

// --- Events ---------------------------------------------------------------------------------

namespace {

// The keys of a read-only memo, as Qt's text controls take them.
const KeyMove kKeyMoves[] = {
    {QKeySequence::MoveToNextChar, LogView::CaretMove::NextChar, false},
    {QKeySequence::SelectNextChar, LogView::CaretMove::NextChar, true},
    {QKeySequence::MoveToPreviousChar, LogView::CaretMove::PreviousChar, false},
    {QKeySequence::SelectPreviousChar, LogView::CaretMove::PreviousChar, true},
    {QKeySequence::MoveToNextWord, LogView::CaretMove::NextWord, false},
    {QKeySequence::SelectNextWord, LogView::CaretMove::NextWord, true},
    {QKeySequence::MoveToPreviousWord, LogView::CaretMove::PreviousWord, false},
    {QKeySequence::SelectPreviousWord, LogView::CaretMove::PreviousWord, true},
    {QKeySequence::MoveToNextLine, LogView::CaretMove::NextLine, false},
    {QKeySequence::SelectNextLine, LogView::CaretMove::NextLine, true},
    {QKeySequence::MoveToPreviousLine, LogView::CaretMove::PreviousLine, false},
    {QKeySequence::SelectPreviousLine, LogView::CaretMove::PreviousLine, true},
    {QKeySequence::MoveToStartOfLine, LogView::CaretMove::StartOfLine, false},
    {QKeySequence::SelectStartOfLine, LogView::CaretMove::StartOfLine, true},
    {QKeySequence::MoveToEndOfLine, LogView::CaretMove::EndOfLine, false},
    {QKeySequence::SelectEndOfLine, LogView::CaretMove::EndOfLine, true},
    {QKeySequence::MoveToNextPage, LogView::CaretMove::NextPage, false},
    {QKeySequence::SelectNextPage, LogView::CaretMove::NextPage, true},
    {QKeySequence::MoveToPreviousPage, LogView::CaretMove::PreviousPage, false},
    {QKeySequence::SelectPreviousPage, LogView::CaretMove::PreviousPage, true},
    {QKeySequence::MoveToStartOfDocument, LogView::CaretMove::Start, false},
    {QKeySequence::SelectStartOfDocument, LogView::CaretMove::Start, true},
    {QKeySequence::MoveToEndOfDocument, LogView::CaretMove::End, false},
    {QKeySequence::SelectEndOfDocument, LogView::CaretMove::End, true},
};

// The first match in table order wins.
const KeyMove* FindKeyMove(QKeyEvent* event) {
    for (const KeyMove& k : kKeyMoves) {
        if (event->matches(k.key)) return &k;
    }
    return nullptr;
}

}  // namespace

// Accepting the override makes Qt deliver the key to keyPressEvent instead of firing a window
// shortcut with the same keys.
bool LogView::event(QEvent* event) {
    // The log's own keys win over shortcuts of the window while it has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) ||
            FindKeyMove(key)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (const KeyMove* k = FindKeyMove(event)) {
        moveCaret(k->move, k->select);
        return;
    }
    // Keys outside the table go to the scroll area.
    QAbstractScrollArea::keyPressEvent(event);
}

// Lays out only the rows that meet the dirty rectangle.
void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect clip = event->rect();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const QBrush highlight = palette().brush(group, QPalette::Highlight);
    QTextCharFormat selectedFormat;
    selectedFormat.setForeground(palette().brush(group, QPalette::HighlightedText));
    const QColor textColour = palette().color(group, QPalette::Text);
    const qreal lineEndWidth = QFontMetricsF(font()).horizontalAdvance(u' ');

    const Position from = std::min(anchor_, caret_);
    const Position to = std::max(anchor_, caret_);
    const qreal left = kMargin - horizontalScrollBar()->value();
    const qsizetype first = firstVisibleRow();
    qreal widest = 0;
    for (qsizetype row = first; row < rowCount(); ++row) {
        const qreal top = kMargin + qreal(row - first) * lineHeight_;
        // Rows are drawn in order, so the first row below the clip ends the loop.
        if (top > clip.bottom()) break;
        if (top + lineHeight_ < clip.top()) continue;
        QTextLayout layout;
        layOut(layout, row);
        const QTextLine line = layout.lineAt(0);
        widest = qMax(widest, line.naturalTextWidth());

        QList<QTextLayout::FormatRange> selections;
        if (hasSelection() && row >= from.line && row <= to.line) {
            const qsizetype length = rowText(row).size();
            const qsizetype start = row == from.line ? from.column : 0;
            const qsizetype stop = row == to.line ? to.column : length;
            // The selection fills whole rows; a line end in it shows as a blank's width.
            const qreal x0 = line.cursorToX(static_cast<int>(start));
            qreal x1 = line.cursorToX(static_cast<int>(stop));
            // A line end inside the selection shows as a blank's width.
            if (row < to.line) x1 += lineEndWidth;
            painter.fillRect(QRectF(left + x0, top, x1 - x0, lineHeight_), highlight);
            if (stop > start) {
                // The ranges only recolour the selected text; its background was filled above.
                selections.append(
                    {static_cast<int>(start), static_cast<int>(stop - start), selectedFormat});
            }
        }
        painter.setPen(textColour);
        // Aligns every row's baseline at ascent_, so a row whose own ascent is smaller moves down
        // rather than up.
        const QPointF origin(left, top + ascent_ - line.ascent());
        layout.draw(&painter, origin, selections);
        // Drawn as the memo draws it: the pixels beneath inverted.
        if (row == caret_.line && caretOn_ && hasFocus()) {
            layout.drawCursor(&painter, origin, static_cast<int>(caret_.column), kCaretWidth);
        }
    }
    // Exact widths of the rows in sight widen the range where the estimates were too small.
    widenTo(widest);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A log that showed its end keeps showing it.
    QScrollBar* vertical = verticalScrollBar();
    // Taken before the range changes, since a resize can move the maximum.
    const bool atEnd = vertical->value() == vertical->maximum();
    updateScrollBars();
    if (atEnd) vertical->setValue(vertical->maximum());
}

// Other buttons are ignored so they go on to the parent; the menu comes through contextMenuEvent.
void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool hadSelection = hasSelection();
    caret_ = positionAt(event->position().toPoint());
    // With Shift the old anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
    desiredX_ = -1;
    dragging_ = true;
    dragPoint_ = event->position().toPoint();
    caretMoved(hadSelection);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragPoint_ = event->position().toPoint();
    // Beyond the edge the view scrolls on while the button is held.
    if (viewport()->rect().contains(dragPoint_)) {
        autoScrollTimer_.stop();
    } else if (!autoScrollTimer_.isActive()) {
        autoScrollTimer_.start(kAutoScrollInterval, this);
    }
    const bool hadSelection = hasSelection();
    caret_ = positionAt(dragPoint_);
    caretMoved(hadSelection);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    autoScrollTimer_.stop();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Fills the mouse selection only where the platform has one.
    if (hasSelection() && clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

// Selects the word around the click via QTextBoundaryFinder: the previous boundary unless the
// click is at a word's start, up to the next boundary or the line's end. E.g. "ab cd" clicked at
// column 4 selects "cd", columns 3..5.
void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The word under the mouse.
    const Position at = positionAt(event->position().toPoint());
    const QString text = rowText(at.line);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at.column);
    qsizetype start = at.column;
    if (!(finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))) {
        start = qMax<qsizetype>(0, finder.toPreviousBoundary());
    }
    finder.setPosition(at.column);
    qsizetype stop = finder.toNextBoundary();
    if (stop < 0) stop = text.size();
    const bool hadSelection = hasSelection();
    anchor_ = {at.line, start};
    caret_ = {at.line, stop};
    // A move after the double click does not change the word selected.
    dragging_ = false;
    caretMoved(hadSelection);
}

// WA_DeleteOnClose deletes the menu once it closes; popup returns at once.
void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
    // hasFocus is true here, so the blink timer starts.
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void LogView::focusOutEvent(QFocusEvent* event) {
    // Painting draws the caret only with the focus, and the selection turns to the inactive
    // colours.
    blinkTimer_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Row height and cached advances depend on the font.
    if (event->type() == QEvent::FontChange) updateMetrics();
}

void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blinkTimer_.timerId()) {
        caretOn_ = !caretOn_;
        // Repaints only the caret's strip, a pixel wider each side.
        viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
        return;
    }
    // Each tick scrolls one step toward every edge the point is beyond (one row, or 20 pixels),
    // then moves the caret to the point.
    if (event->timerId() == autoScrollTimer_.timerId()) {
        QScrollBar* vertical = verticalScrollBar();
        QScrollBar* horizontal = horizontalScrollBar();
        const QRect area = viewport()->rect();
        if (dragPoint_.y() < area.top())
            vertical->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (dragPoint_.y() > area.bottom())
            vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        if (dragPoint_.x() < area.left())
            horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (dragPoint_.x() > area.right())
            horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        const bool hadSelection = hasSelection();
        caret_ = positionAt(dragPoint_);
        caretMoved(hadSelection);
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void LogView::scrollContentsBy(int, int) {
    // Paint derives its rows from the scroll values, so the viewport is repainted whole instead of
    // scrolled.
    viewport()->update();
}

}  // namespace qm
