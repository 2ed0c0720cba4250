/*
 * Presents a LogView to assistive technology through Qt's accessibility interfaces. Character
 * offsets count across all lines, and the view converts them to and from line/column positions
 * with textOffset and textPosition. The caret and anchor map onto cursor and selection queries.
 * Every boundary query goes through itemAt, which lays out only the line holding the offset, and
 * answer turns the resulting span into out-offsets and text. Geometry uses a one-line QTextLayout
 * plus the view's scroll state to return screen rectangles.
 */
#include "app/LogViewAccessible.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <limits>

#include "app/LogView.h"

namespace qm {

namespace {

// Clamps to [-1, INT_MAX], so the -1 "no item" marker survives and a huge log reports INT_MAX
// instead of wrapping; for example, 3000000000 becomes 2147483647.
int ToInt(qsizetype n) {
    return static_cast<int>(std::clamp<qsizetype>(n, -1, std::numeric_limits<int>::max()));
}

}  // namespace

LogViewAccessible::LogViewAccessible(LogView* view)
    : QAccessibleWidget(view, QAccessible::EditableText) {}

QAccessibleInterface* LogViewAccessible::Create(const QString&, QObject* object) {
    auto* view = qobject_cast<LogView*>(object);
    // Returning nullptr for any other object leaves the object to other factories.
    return view ? new LogViewAccessible(view) : nullptr;
}

LogView* LogViewAccessible::view() const {
    return static_cast<LogView*>(widget());
}

QAccessible::State LogViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString LogViewAccessible::text(QAccessible::Text t) const {
    // The value would be the whole log: a reader takes it through the text interface.
    if (t == QAccessible::Value) return {};
    return QAccessibleWidget::text(t);
}

void* LogViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// --- Caret and selection ----------------------------------------------------------------------

void LogViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // Only index 0 exists; a missing selection leaves both offsets at 0.
    if (selectionIndex != 0 || !view()->hasSelection()) return;
    // The anchor lies after the caret when the text was selected backwards, so min and max order
    // the two ends.
    const qsizetype a = view()->textOffset(view()->anchor());
    const qsizetype c = view()->textOffset(view()->caret());
    *startOffset = ToInt(qMin(a, c));
    *endOffset = ToInt(qMax(a, c));
}

int LogViewAccessible::selectionCount() const {
    return view()->hasSelection() ? 1 : 0;
}

void LogViewAccessible::addSelection(int startOffset, int endOffset) {
    // The log has one selection: another replaces it.
    setSelection(0, startOffset, endOffset);
}

void LogViewAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex != 0) return;
    // Collapses the selection onto the caret, so the caret does not move.
    view()->setSelection(view()->caret(), view()->caret());
}

void LogViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    view()->setSelection(view()->textPosition(startOffset), view()->textPosition(endOffset));
}

int LogViewAccessible::cursorPosition() const {
    return ToInt(view()->textOffset(view()->caret()));
}

void LogViewAccessible::setCursorPosition(int position) {
    const LogView::Position p = view()->textPosition(position);
    view()->setSelection(p, p);
}

// --- The text -----------------------------------------------------------------------------------

int LogViewAccessible::characterCount() const {
    return ToInt(view()->textLength());
}

QString LogViewAccessible::text(int startOffset, int endOffset) const {
    return view()->textRange(startOffset, endOffset);
}

LogViewAccessible::Span LogViewAccessible::itemAt(
    qsizetype offset, QAccessible::TextBoundaryType boundaryType) const {
    const qsizetype length = view()->textLength();
    // An offset equal to the length is the end position and is allowed.
    if (offset < 0 || offset > length) return {};
    // NoBoundary means the whole text is one item.
    if (boundaryType == QAccessible::NoBoundary) return {0, length};
    // Every item lies within one line, its line end included; the empty line after the last
    // holds nothing but its place.
    const LogView::Position p = view()->textPosition(offset);
    const qsizetype lineStart = offset - p.column;
    // Only the end position lies past the last line; there a character query finds nothing, and
    // other types get an empty span at that place.
    if (p.line >= view()->lineCount()) {
        if (boundaryType == QAccessible::CharBoundary) return {};
        return {lineStart, lineStart};
    }
    // Appending '\n' puts the line end inside the span, so "ab" at lineStart 0 gives the line span
    // [0, 3).
    const QString line = view()->line(p.line) + u'\n';
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary)
        return {lineStart, lineStart + line.size()};

    // Characters, words and sentences as Qt's own text widgets find them.
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
    if (boundaryType == QAccessible::WordBoundary) type = QTextBoundaryFinder::Word;
    if (boundaryType == QAccessible::SentenceBoundary) type = QTextBoundaryFinder::Sentence;
    constexpr auto kItemEdge = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    QTextBoundaryFinder finder(type, line);
    finder.setPosition(p.column);
    qsizetype start = p.column;
    // A grapheme needs stepping back only when the column falls inside a cluster.
    if (type == QTextBoundaryFinder::Grapheme) {
        if (!finder.isAtBoundary()) start = finder.toPreviousBoundary();
    } else {
        // Word and sentence finders also stop between spaces or punctuation; the loop walks back
        // to a boundary that starts or ends an item.
        while (start > 0 && !(finder.boundaryReasons() & kItemEdge))
            start = finder.toPreviousBoundary();
    }
    // toPreviousBoundary returns -1 when no boundary lies before, so the start is clamped to the
    // line start.
    start = qMax<qsizetype>(0, start);
    finder.setPosition(start);
    qsizetype end = finder.toNextBoundary();
    // Skips boundaries that neither start nor end an item, stopping at the line end.
    while (type != QTextBoundaryFinder::Grapheme && end > 0 && end < line.size() &&
           !(finder.boundaryReasons() & kItemEdge)) {
        end = finder.toNextBoundary();
    }
    // When no boundary follows, the item runs to the line end, '\n' included.
    if (end < 0) end = line.size();
    return {lineStart + start, lineStart + end};
}

QString LogViewAccessible::answer(Span span, int* startOffset, int* endOffset) const {
    *startOffset = ToInt(span.start);
    *endOffset = ToInt(span.end);
    // The default Span reports -1, -1 and an empty string.
    if (span.start < 0) return {};
    return view()->textRange(span.start, span.end);
}

QString LogViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    // -1 stands for the end of the text.
    const qsizetype at = offset == -1 ? view()->textLength() : offset;
    return answer(itemAt(at, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    const qsizetype at = offset == -1 ? view()->textLength() : offset;
    Span span = itemAt(at, boundaryType);
    // At the end of the text, where no character stands, the one before is the last one.
    if (boundaryType == QAccessible::CharBoundary && at == view()->textLength()) span = {at, at};
    // An item starting at offset 0 has nothing before it.
    if (boundaryType == QAccessible::NoBoundary || span.start <= 0)
        return answer({}, startOffset, endOffset);
    // The item before is the one holding the last character before this item's start.
    return answer(itemAt(span.start - 1, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
    const qsizetype at = offset == -1 ? view()->textLength() : offset;
    const Span span = itemAt(at, boundaryType);
    // Nothing follows an item that reaches the end of the text.
    if (boundaryType == QAccessible::NoBoundary || span.start < 0 ||
        span.end >= view()->textLength()) {
        return answer({}, startOffset, endOffset);
    }
    // The next item is the one that starts where this one ends.
    return answer(itemAt(span.end, boundaryType), startOffset, endOffset);
}

QString LogViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // One look throughout: nothing to tell per stretch.
    *startOffset = 0;
    *endOffset = characterCount();
    Q_UNUSED(offset);
    return {};
}

// --- Where the text stands --------------------------------------------------------------------

QRect LogViewAccessible::characterRect(int offset) const {
    LogView* v = view();
    if (offset < 0 || offset > v->textLength()) return {};
    const LogView::Position p = v->textPosition(offset);
    QTextLayout layout;
    // The single row is laid out on its own, and lineAt(0) is taken as that row.
    v->layOut(layout, p.line);
    const QTextLine line = layout.lineAt(0);
    const qreal x0 = line.cursorToX(static_cast<int>(p.column));
    // At the line end there is no next cursor position, so the call returns no greater value.
    const int next = layout.nextCursorPosition(static_cast<int>(p.column));
    // A line end is as wide as a blank.
    const qreal x1 = next > p.column ? line.cursorToX(next)
                                     : x0 + QFontMetricsF(v->font()).horizontalAdvance(u' ');
    // Converts to viewport coordinates by subtracting the horizontal scroll from the
    // margin-shifted x.
    const qreal left = LogView::kMargin - v->horizontalScrollBar()->value() + x0;
    const qsizetype top =
        LogView::kMargin + (p.line - v->firstVisibleRow()) * qsizetype(v->lineHeight_);
    // A zero-width position still gets a 1-pixel rectangle.
    const QRect local(qFloor(left), ToInt(top), qMax(1, qCeil(x1 - x0)), v->lineHeight_);
    return QRect(v->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int LogViewAccessible::offsetAtPoint(const QPoint& point) const {
    LogView* v = view();
    const QPoint local = v->viewport()->mapFromGlobal(point);
    // Points outside the viewport map to no offset.
    if (!v->viewport()->rect().contains(local)) return -1;
    return ToInt(v->textOffset(v->positionAt(local)));
}

void LogViewAccessible::scrollToSubstring(int startIndex, int endIndex) {
    LogView* v = view();
    // The end is shown first and the start last, so the start is the position the view was last
    // brought to.
    v->ensureVisible(v->textPosition(endIndex));
    v->ensureVisible(v->textPosition(startIndex));
    // Repaints the viewport after scrolling.
    v->viewport()->update();
}

}  // namespace qm
