#pragma once
// The communication log as assistive technology sees it: a read-only multi-line text whose
// lines, caret and selection a screen reader reads through QAccessibleTextInterface. The
// text is the view's lines, each followed by '\n', in UTF-16 code units; every answer is
// built from the lines asked about, so a long log costs nothing extra.
#include <QAccessibleWidget>

namespace qm {

class LogView;

class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit LogViewAccessible(LogView* view);

    // The factory installed for every LogView (QAccessible::installFactory).
    static QAccessibleInterface* Create(const QString& className, QObject* object);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

  private:
    // A stretch of the text: [start, end).
    struct Span {
        qsizetype start = -1;
        qsizetype end = -1;
    };
    LogView* view() const;
    // The item of the boundary type that holds `offset` (none beyond the text).
    Span itemAt(qsizetype offset, QAccessible::TextBoundaryType boundaryType) const;
    QString answer(Span span, int* startOffset, int* endOffset) const;
};

}  // namespace qm
