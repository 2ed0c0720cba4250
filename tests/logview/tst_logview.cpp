// The communication log's view, offscreen: the lines and text exactly as the read-only memo
// it replaces kept them, selection by keyboard and mouse with copy, the end kept in view,
// removing what was saved, and saving through the log file.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

#include "app/LogView.h"
#include "log/LogFile.h"

using qm::LogView;
using Position = LogView::Position;

Q_DECLARE_METATYPE(QList<QKeySequence>)

namespace {

// The memo as the window set it up, and its way of adding a line.
void SetUpMemo(QPlainTextEdit& memo) {
    memo.setReadOnly(true);
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void AddToMemo(QPlainTextEdit& memo, const QString& line) {
    QTextCursor cursor(memo.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line + u'\n');
    memo.setTextCursor(cursor);
}

QString MemoText(const QPlainTextEdit& memo) {
    return memo.toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

// The centre of the caret's place at `p`, in viewport coordinates.
QPoint PointAt(LogView& view, Position p) {
    view.setSelection(p, p);
    return view.caretRect().center();
}

const QStringList kLines = {
    QStringLiteral("[2022/7/30 09:05:07] 发送 68 AA 16"),
    QStringLiteral("读取表号命令回显：68 AA"),
    QStringLiteral("累计用量：12"),
    QString(),
    QStringLiteral("last line"),
};

// The same text through Qt's own reading of a text (the interface's default answers for
// characters and lines), to hold the view's answers against.
class PlainText : public QAccessibleTextInterface {
  public:
    explicit PlainText(QString text) : text_(std::move(text)) {}
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return text_.mid(start, end - start); }
    int characterCount() const override { return int(text_.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int*, int*) const override { return {}; }

  private:
    QString text_;
};

// The log's lines as a screen reader gets them: each followed by '\n'.
QString ReaderText(const QStringList& lines) {
    QString text;
    for (const QString& line : lines) text += line + u'\n';
    return text;
}

QAccessibleTextInterface* TextOf(LogView& view) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    return iface ? iface->textInterface() : nullptr;
}

// The events assistive technology is sent while accessibility is on.
struct HeardEvent {
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;  // change position, or the caret's
    QString text;       // inserted or removed
    int selectionStart = -1;
    int selectionEnd = -1;
};
std::vector<HeardEvent>* heard = nullptr;

void Hear(QAccessibleEvent* event) {
    if (!heard) return;
    HeardEvent e;
    e.type = event->type();
    switch (event->type()) {
        case QAccessible::TextInserted: {
            auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
            e.position = inserted->changePosition();
            e.text = inserted->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
            e.position = removed->changePosition();
            e.text = removed->textRemoved();
            break;
        }
        case QAccessible::TextCaretMoved:
            e.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
            break;
        case QAccessible::TextSelectionChanged: {
            auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
            e.selectionStart = selection->selectionStart();
            e.selectionEnd = selection->selectionEnd();
            break;
        }
        default:
            return;
    }
    heard->push_back(e);
}

}  // namespace

class TestLogView : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void linesAsTheMemo_data();
    void linesAsTheMemo();
    void keyboardAsTheMemo_data();
    void keyboardAsTheMemo();
    void mouseSelection();
    void contextMenu();
    void endInViewAfterAppend();
    void longLineScrollsSideways();
    void tabLeaves();
    void removeFirstLines();
    void removeAcrossChunks();
    void paints();
    void save_data();
    void save();
    void saveFails();
    void readerText();
    void readerWords_data();
    void readerWords();
    void readerCaretAndSelection();
    void readerHearsChanges();
};

void TestLogView::init() {
    QGuiApplication::clipboard()->clear();
}

// --- Lines and text -------------------------------------------------------------------------

void TestLogView::linesAsTheMemo_data() {
    QTest::addColumn<QStringList>("appends");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("plain") << QStringList{QStringLiteral("[2022/7/30 09:05:07] 发送 68 AA")};
    QTest::newRow("ending CR LF") << QStringList{QStringLiteral("余量：5\r\n")};
    QTest::newRow("containing CR LF") << QStringList{QStringLiteral("a\r\nb"), QStringLiteral("c")};
    QTest::newRow("empty") << QStringList{QString()};
    QTest::newRow("empties") << QStringList{QString(), QString(), QStringLiteral("x")};
    QTest::newRow("only CR LF") << QStringList{QStringLiteral("\r\n")};
    QTest::newRow("Chinese") << QStringList{QStringLiteral("读取表号命令回显：68 AA"),
                                            QStringLiteral("累计用量：12")};
    QTest::newRow("lone CR, lone LF") << QStringList{QStringLiteral("a\rb\nc")};
    QTest::newRow("ending CR") << QStringList{QStringLiteral("a\r"), QStringLiteral("b")};
    QTest::newRow("CR CR LF") << QStringList{QStringLiteral("a\r\r\nb")};
    QTest::newRow("line and paragraph separators")
        << QStringList{QStringLiteral("a\u2028b\u2029c")};
    QTest::newRow("no-break space") << QStringList{QStringLiteral("a\u00A0b")};
    QTest::newRow("four-byte character") << QStringList{QStringLiteral("\U0001F600 x")};
}

void TestLogView::linesAsTheMemo() {
    QFETCH(QStringList, appends);
    QPlainTextEdit memo;
    SetUpMemo(memo);
    LogView view;
    for (const QString& line : appends) {
        AddToMemo(memo, line);
        view.appendLine(line);
    }
    const QString expected = MemoText(memo);
    QCOMPARE(view.text(), expected);
    QCOMPARE(view.isEmpty(), memo.document()->isEmpty());
    QCOMPARE(view.lineCount(), expected.count(QStringLiteral("\r\n")));
    // Select All and Copy give what the memo gave.
    memo.selectAll();
    memo.copy();
    const QString memoCopy = Clipboard();
    QGuiApplication::clipboard()->clear();
    view.selectAll();
    view.copy();
    QCOMPARE(Clipboard(), memoCopy);
}

// --- Keyboard -------------------------------------------------------------------------------

void TestLogView::keyboardAsTheMemo_data() {
    QTest::addColumn<QList<QKeySequence>>("keys");
    using K = QKeySequence;
    const K shiftRight(Qt::SHIFT | Qt::Key_Right);
    QTest::newRow("select all") << QList<K>{K::SelectAll};
    QTest::newRow("within a line")
        << QList<K>{K(Qt::CTRL | Qt::Key_Home), K(Qt::Key_Right), shiftRight, shiftRight};
    QTest::newRow("shift+down across lines")
        << QList<K>{K(Qt::CTRL | Qt::Key_Home), K(Qt::Key_Right), K(Qt::Key_Right),
                    K(Qt::SHIFT | Qt::Key_Down), K(Qt::SHIFT | Qt::Key_Down)};
    QTest::newRow("over a line end") << QList<K>{K(Qt::CTRL | Qt::Key_Home),
                                                 K(Qt::Key_End),
                                                 K(Qt::Key_Left),
                                                 shiftRight,
                                                 shiftRight,
                                                 shiftRight};
    QTest::newRow("back from the end")
        << QList<K>{K(Qt::SHIFT | Qt::Key_Up), K(Qt::SHIFT | Qt::Key_Up),
                    K(Qt::SHIFT | Qt::Key_Left), K(Qt::SHIFT | Qt::Key_Home)};
    QTest::newRow("home, shift+end") << QList<K>{K(Qt::Key_Up), K(Qt::Key_Up), K(Qt::Key_Up),
                                                 K(Qt::Key_Home), K(Qt::SHIFT | Qt::Key_End)};
    QTest::newRow("shift+ctrl+home")
        << QList<K>{K(Qt::Key_Up), K(Qt::Key_Left), K(Qt::SHIFT | Qt::CTRL | Qt::Key_Home)};
    QTest::newRow("words") << QList<K>{K(Qt::CTRL | Qt::Key_Home), K(Qt::CTRL | Qt::Key_Right),
                                       K(Qt::SHIFT | Qt::CTRL | Qt::Key_Right),
                                       K(Qt::SHIFT | Qt::CTRL | Qt::Key_Right)};
    QTest::newRow("page keys") << QList<K>{K(Qt::CTRL | Qt::Key_Home), K(Qt::Key_Right),
                                           K(Qt::SHIFT | Qt::Key_PageDown)};
    QTest::newRow("shift+ctrl+end") << QList<K>{K(Qt::CTRL | Qt::Key_Home), K(Qt::Key_Down),
                                                K(Qt::SHIFT | Qt::CTRL | Qt::Key_End)};
}

void TestLogView::keyboardAsTheMemo() {
    // The same keys on the memo and on the view select the same text.
    QFETCH(QList<QKeySequence>, keys);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* memo = new QPlainTextEdit;
    auto* view = new LogView;
    layout->addWidget(memo);
    layout->addWidget(view);
    SetUpMemo(*memo);
    window.resize(800, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const QString& line : kLines) {
        AddToMemo(*memo, line);
        view->appendLine(line);
    }
    QStringList copies;
    for (QWidget* widget : {static_cast<QWidget*>(memo), static_cast<QWidget*>(view)}) {
        widget->setFocus();
        for (const QKeySequence& key : keys) QTest::keySequence(widget, key);
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(widget, QKeySequence::Copy);
        copies << Clipboard();
    }
    QVERIFY(!copies[0].isEmpty());
    QCOMPARE(copies[1], copies[0]);
}

// --- Mouse ----------------------------------------------------------------------------------

void TestLogView::mouseSelection() {
    LogView view;
    view.resize(500, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const QString& line : kLines) view.appendLine(line);
    QWidget* area = view.viewport();

    // Drag from within the first line to within the third.
    const QPoint from = PointAt(view, {0, 21});
    const QPoint to = PointAt(view, {2, 4});
    QTest::mousePress(area, Qt::LeftButton, {}, from);
    QTest::mouseMove(area, to);
    QTest::mouseRelease(area, Qt::LeftButton, {}, to);
    QCOMPARE(view.anchor(), (Position{0, 21}));
    QCOMPARE(view.caret(), (Position{2, 4}));
    QTest::keySequence(&view, QKeySequence::Copy);
    QCOMPARE(Clipboard(), QStringLiteral("发送 68 AA 16\n读取表号命令回显：68 AA\n累计用量"));

    // Click, then shift+click extends from the click; upwards too.
    const QPoint click = PointAt(view, {1, 9});
    const QPoint shiftClick = PointAt(view, {0, 24});
    QTest::mouseClick(area, Qt::LeftButton, {}, click);
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, shiftClick);
    QCOMPARE(view.selectedText(), QStringLiteral("68 AA 16\n读取表号命令回显："));

    // A click past the end of a line puts the caret at its end; a click selects nothing.
    QTest::mouseClick(area, Qt::LeftButton, {},
                      QPoint(area->width() - 5, PointAt(view, {2, 0}).y()));
    QCOMPARE(view.caret(), (Position{2, kLines[2].size()}));
    QVERIFY(!view.hasSelection());

    // A double click selects the word under the mouse.
    QTest::mouseDClick(area, Qt::LeftButton, {}, PointAt(view, {4, 6}));
    QCOMPARE(view.selectedText(), QStringLiteral("line"));

    // Dragging below the view scrolls on while the button is held, the selection with it.
    for (int i = 0; i < 100; ++i) view.appendLine(QStringLiteral("more %1").arg(i));
    view.verticalScrollBar()->setValue(0);
    const QPoint top = PointAt(view, {0, 0});
    QTest::mousePress(area, Qt::LeftButton, {}, top);
    QTest::mouseMove(area, QPoint(top.x(), area->height() + 20));
    QTRY_VERIFY(view.verticalScrollBar()->value() > 3);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(top.x(), area->height() + 20));
    QCOMPARE(view.anchor(), (Position{0, 0}));
    QVERIFY(view.caret().line > view.verticalScrollBar()->value());
    const int stopped = view.verticalScrollBar()->value();
    QTest::qWait(200);
    QCOMPARE(view.verticalScrollBar()->value(), stopped);
}

void TestLogView::contextMenu() {
    // Qt's own translation of its text controls' menu turns up in the log's menu.
    class Chinese : public QTranslator {
      public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            if (qstrcmp(context, "QWidgetTextControl") != 0) return {};
            if (qstrcmp(source, "&Copy") == 0) return QStringLiteral("复制(&C)");
            if (qstrcmp(source, "Select All") == 0) return QStringLiteral("全选");
            return {};
        }
        bool isEmpty() const override { return false; }
    } chinese;
    QCoreApplication::installTranslator(&chinese);
    LogView view;
    for (const QString& line : kLines) view.appendLine(line);
    std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
    QCoreApplication::removeTranslator(&chinese);
    auto* copy = menu->findChild<QAction*>(QStringLiteral("edit-copy"));
    auto* all = menu->findChild<QAction*>(QStringLiteral("select-all"));
    QVERIFY(copy && all);
    QVERIFY(copy->text().startsWith(QStringLiteral("复制(&C)")));
    QVERIFY(all->text().startsWith(QStringLiteral("全选")));
    QVERIFY(!copy->isEnabled());  // nothing selected
    QVERIFY(all->isEnabled());
    all->trigger();
    std::unique_ptr<QMenu> selected(view.createStandardContextMenu());
    copy = selected->findChild<QAction*>(QStringLiteral("edit-copy"));
    QVERIFY(copy->isEnabled());
    copy->trigger();
    QCOMPARE(Clipboard(), kLines.join(u'\n') + u'\n');
    view.clear();
    std::unique_ptr<QMenu> empty(view.createStandardContextMenu());
    QVERIFY(!empty->findChild<QAction*>(QStringLiteral("select-all"))->isEnabled());
}

// --- Scrolling ------------------------------------------------------------------------------

void TestLogView::endInViewAfterAppend() {
    LogView view;
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 200; ++i)
        view.appendLine(QStringLiteral("%1 ").arg(i) + QString(300, u'A'));
    QScrollBar* vertical = view.verticalScrollBar();
    QScrollBar* horizontal = view.horizontalScrollBar();
    QCOMPARE(vertical->value(), vertical->maximum());
    QVERIFY(vertical->value() > 150);
    QVERIFY(horizontal->maximum() > 0);  // the lines are wider than the view
    QCOMPARE(horizontal->value(), 0);
    QVERIFY(view.viewport()->rect().contains(view.caretRect()));

    // The operator scrolls away and selects; the next line brings the end back.
    vertical->setValue(0);
    horizontal->setValue(horizontal->maximum());
    view.setSelection({3, 0}, {3, 5});
    view.appendLine(QStringLiteral("last"));
    QCOMPARE(vertical->value(), vertical->maximum());
    QCOMPARE(horizontal->value(), 0);
    QVERIFY(!view.hasSelection());
    QCOMPARE(view.caret(), (Position{201, 0}));
    QVERIFY(view.viewport()->rect().contains(view.caretRect()));

    // A log that shows its end keeps showing it when the window grows smaller.
    view.resize(400, 120);
    QCOMPARE(vertical->value(), vertical->maximum());
}

void TestLogView::longLineScrollsSideways() {
    LogView view;
    view.resize(300, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.appendLine(QStringLiteral("short"));
    view.appendLine(QStringLiteral("读取表号 ").repeated(40));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_End);
    QVERIFY(view.horizontalScrollBar()->value() > 0);
    QVERIFY(view.viewport()->rect().contains(view.caretRect()));
    QTest::keyClick(&view, Qt::Key_Home);
    QCOMPARE(view.horizontalScrollBar()->value(), 0);
}

void TestLogView::tabLeaves() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* view = new LogView;
    auto* after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->focusPolicy(), Qt::StrongFocus);
    view->appendLine(QStringLiteral("x"));
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view);
    QTest::keyClick(view, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);
}

// --- Removing what was saved ----------------------------------------------------------------

void TestLogView::removeFirstLines() {
    LogView view;
    view.appendLine(QStringLiteral("saved"));
    view.appendLine(QStringLiteral("saved too\r\n"));
    const qsizetype saved = view.lineCount();
    view.appendLine(QStringLiteral("late"));
    view.setSelection({1, 2}, {3, 2});
    view.removeFirstLines(saved);
    QCOMPARE(view.text(), QStringLiteral("late\r\n"));
    QCOMPARE(view.lineCount(), 1);
    // The selection's end moved with its line; its start went with the lines removed.
    QCOMPARE(view.anchor(), (Position{0, 0}));
    QCOMPARE(view.caret(), (Position{0, 2}));
    view.removeFirstLines(5);
    QVERIFY(view.isEmpty());
    QCOMPARE(view.text(), QString());
    view.appendLine(QStringLiteral("again"));
    QCOMPARE(view.text(), QStringLiteral("again\r\n"));
}

void TestLogView::removeAcrossChunks() {
    // Enough text for several of the store's chunks, a line longer than a chunk among them;
    // the lines after the removed ones stay whole, and the view scrolls with them.
    LogView view;
    view.resize(300, 200);
    QStringList lines;
    for (int i = 0; i < 6000; ++i) {
        lines << QStringLiteral("%1 读取表号命令回显：").arg(i) +
                     QString(1000 + i % 7, QChar(u'A' + i % 26));
    }
    lines[4500] = QStringLiteral("累计用量").repeated(100'000);
    for (const QString& line : lines) view.appendLine(line);
    for (int i = 0; i < 6000; i += 499) QCOMPARE(view.line(i), lines[i]);
    QCOMPARE(view.line(4500), lines[4500]);
    view.removeFirstLines(4321);
    QCOMPARE(view.lineCount(), 6000 - 4321);
    QCOMPARE(view.line(0), lines[4321]);
    QCOMPARE(view.text(), lines.mid(4321).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    view.clear();
    QVERIFY(view.isEmpty());
    QCOMPARE(view.verticalScrollBar()->maximum(), 0);
    QCOMPARE(view.horizontalScrollBar()->maximum(), 0);
}

// --- Painting -------------------------------------------------------------------------------

void TestLogView::paints() {
    // Looks and takes the focus as the memo did.
    QPlainTextEdit memo;
    LogView plain;
    QCOMPARE(plain.frameStyle(), memo.frameStyle());
    QCOMPARE(plain.focusPolicy(), Qt::StrongFocus);
    QCOMPARE(plain.palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(plain.palette().color(QPalette::Text), QColor(0x00, 0xFF, 0x00));

    QWidget window;
    QFont font = window.font();
    font.setPixelSize(11);
    window.setFont(font);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new LogView;
    layout->addWidget(view);
    window.resize(300, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->font().pixelSize(), 11);
    for (int i = 0; i < 3; ++i) view->appendLine(QStringLiteral("读取表号 68 AA 16 ").repeated(3));
    view->setFocus();
    QTRY_VERIFY(view->horizontalScrollBar()->isVisible());  // the lines are wider than the view
    if (qEnvironmentVariableIsSet("QM_LOGVIEW_PNG")) {
        window.grab().save(qEnvironmentVariable("QM_LOGVIEW_PNG"));
    }

    // Pixels of the viewport that pass `test`.
    const auto count = [view](auto test) {
        const QImage image = view->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) n += test(image.pixelColor(x, y));
        }
        return n;
    };
    const auto black = [](QColor c) { return c == Qt::black; };
    // Lime text, smoothed at its edges.
    const auto lime = [](QColor c) { return c.green() > 160 && c.red() < 60 && c.blue() < 60; };
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    const auto selected = [highlight](QColor c) { return c == highlight; };
    const int area = view->viewport()->width() * view->viewport()->height();
    QVERIFY(count(black) > area / 2);
    QVERIFY(count(lime) > 300);
    QCOMPARE(count(selected), 0);
    view->selectAll();
    QVERIFY(count(selected) > area / 4);

    // Rows follow the font: 13 pixels at 11, as the memo's lines.
    QCOMPARE(view->caretRect().height(), 13);
    font.setPixelSize(22);
    view->setFont(font);
    QVERIFY(view->caretRect().height() >= 25);
}

// --- Saving ---------------------------------------------------------------------------------

void TestLogView::save_data() {
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("UTF-8") << QByteArray("UTF-8")
                           << QByteArray(
                                  "\xE8\xAF\xBB\xE5\x8F\x96\xE8\xA1\xA8\xE5\x8F\xB7\r\n"
                                  "x\r\n\r\n");
    QTest::newRow("GB18030") << QByteArray("GB18030")
                             << QByteArray("\xB6\xC1\xC8\xA1\xB1\xED\xBA\xC5\r\nx\r\n\r\n");
}

void TestLogView::save() {
    QFETCH(QByteArray, codeset);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogView view;
    const auto saveTo = [&](const QString& path) {
        return qm::log::SaveLogFile(
            path,
            [&view](QIODevice& out, QStringEncoder& encoder) { return view.save(out, encoder); },
            codeset);
    };
    const auto fileBytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    view.appendLine(QStringLiteral("读取表号"));
    view.appendLine(QStringLiteral("x\r\n"));
    const QString small = dir.filePath(QStringLiteral("small.txt"));
    QCOMPARE(saveTo(small), std::nullopt);
    QCOMPARE(fileBytes(small), bytes);

    // Many pieces, and a line longer than a piece.
    for (int i = 0; i < 20000; ++i) {
        view.appendLine(
            QStringLiteral("[2022/7/30 09:05:07] %1 读取表号命令回显：68 AA 16").arg(i));
    }
    view.appendLine(QStringLiteral("累计用量").repeated(50000));
    view.appendLine(QStringLiteral("end"));
    const QString large = dir.filePath(QStringLiteral("large.txt"));
    QCOMPARE(saveTo(large), std::nullopt);
    QCOMPARE(fileBytes(large), qm::log::LogFileEncoder(codeset).encode(view.text()));
}

void TestLogView::saveFails() {
    LogView view;
    view.appendLine(QStringLiteral("keep me"));
    const auto writer = [&view](QIODevice& out, QStringEncoder& encoder) {
        return view.save(out, encoder);
    };
    // Under a path that is no folder, nothing can be created, not even by root.
    const auto error = qm::log::SaveLogFile(QStringLiteral("/dev/null/通信日志.txt"), writer);
    QVERIFY(error.has_value());
    QVERIFY2(error->startsWith(QStringLiteral("Cannot create file \"/dev/null/通信日志.txt\". ")),
             qPrintable(*error));
    QCOMPARE(view.text(), QStringLiteral("keep me\r\n"));

    // A device that refuses the bytes: the save says so.
    QFile full(QStringLiteral("/dev/full"));
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QStringEncoder encoder(QStringEncoder::Utf8);
    QVERIFY(!view.save(full, encoder));
}

// --- What a screen reader reads ------------------------------------------------------------

// The text interface over a log of many lines (Chinese, characters beyond 16 bits, empty
// lines), before and after the first lines are removed: the length, any stretch, and the
// character and line at, before and after any offset as Qt reads the same text itself.
void TestLogView::readerText() {
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QString seedText = QStringLiteral("seed %1").arg(seed);
    const QStringList pieces = {QStringLiteral("发送读取表号命令："),
                                QStringLiteral("68 AA 16"),
                                QStringLiteral("\U0001F600"),
                                QStringLiteral("累计用量：12"),
                                QStringLiteral(" "),
                                QStringLiteral("[2022/7/30 9:05:07]")};
    QStringList lines;
    LogView view;
    view.resize(400, 200);
    for (int i = 0; i < 1300; ++i) {
        QString line;
        for (int n = random.bounded(5); n > 0; --n) line += pieces[random.bounded(pieces.size())];
        lines << line;
        view.appendLine(line);
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    QVERIFY(iface->state().multiLine);

    const QList<QAccessible::TextBoundaryType> boundaries = {
        QAccessible::CharBoundary, QAccessible::LineBoundary, QAccessible::ParagraphBoundary};
    // Twice: as appended, and after the first lines went (as after a save), a number that
    // leaves the first line held in the middle of the view's stretch of counted lines.
    for (const qsizetype removed : {0, 700}) {
        view.removeFirstLines(removed);
        lines.remove(0, removed);
        const QString expected = ReaderText(lines);
        PlainText plain(expected);
        QAccessibleTextInterface* text = TextOf(view);
        QVERIFY(text);
        QCOMPARE(text->characterCount(), int(expected.size()));
        QCOMPARE(text->text(0, text->characterCount()), expected);
        const int length = int(expected.size());
        for (int i = 0; i < 300; ++i) {
            const int a = random.bounded(length + 1);
            const int b = random.bounded(length + 1);
            QVERIFY2(text->text(qMin(a, b), qMax(a, b)) == expected.mid(qMin(a, b), qAbs(a - b)),
                     qPrintable(seedText));
            for (const QAccessible::TextBoundaryType type : boundaries) {
                int s1, e1, s2, e2;
                const QString context = QStringLiteral("%1, offset %2, boundary %3")
                                            .arg(seedText)
                                            .arg(a)
                                            .arg(int(type));
                QVERIFY2(
                    text->textAtOffset(a, type, &s1, &e1) == plain.textAtOffset(a, type, &s2, &e2),
                    qPrintable(context));
                QVERIFY2(s1 == s2 && e1 == e2, qPrintable(context));
                const QString before = text->textBeforeOffset(a, type, &s1, &e1);
                QVERIFY2(before == plain.textBeforeOffset(a, type, &s2, &e2), qPrintable(context));
                QVERIFY2(before.isEmpty() || (s1 == s2 && e1 == e2), qPrintable(context));
                const QString after = text->textAfterOffset(a, type, &s1, &e1);
                QVERIFY2(after == plain.textAfterOffset(a, type, &s2, &e2), qPrintable(context));
                QVERIFY2(after.isEmpty() || (s1 == s2 && e1 == e2), qPrintable(context));
            }
        }
        int start, end;
        QCOMPARE(text->textAtOffset(0, QAccessible::NoBoundary, &start, &end), expected);
    }
}

void TestLogView::readerWords_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // "[2022/7/30 9:05:07] 发送 68 AA\n" (offsets 0 to 28), then "余量：5\n" (29 to 33)
    QTest::newRow("the first character") << 0 << "["
                                         << ""
                                         << "2022";
    QTest::newRow("in a number") << 2 << "2022"
                                 << "["
                                 << "/";
    // Chinese characters are no words to Qt's word finder: they go with the blanks between.
    QTest::newRow("a hex byte") << 23 << "68"
                                << "] 发送 "
                                << " ";
    QTest::newRow("the last word of a line") << 26 << "AA"
                                             << " "
                                             << "\n";
    QTest::newRow("the next line's digit") << 32 << "5"
                                           << "余量："
                                           << "\n";
}

// Words are read within their line, as Qt's text widgets find them.
void TestLogView::readerWords() {
    QFETCH(int, offset);
    QFETCH(QString, at);
    QFETCH(QString, before);
    QFETCH(QString, after);
    LogView view;
    view.appendLine(QStringLiteral("[2022/7/30 9:05:07] 发送 68 AA"));
    view.appendLine(QStringLiteral("余量：5"));
    QAccessibleTextInterface* text = TextOf(view);
    QVERIFY(text);
    int start, end;
    QCOMPARE(text->textAtOffset(offset, QAccessible::WordBoundary, &start, &end), at);
    QCOMPARE(text->text(start, end), at);
    QCOMPARE(text->textBeforeOffset(offset, QAccessible::WordBoundary, &start, &end), before);
    QCOMPARE(text->textAfterOffset(offset, QAccessible::WordBoundary, &start, &end), after);
}

// The caret is where the view has it: a reader reads the caret's line; a selection made by
// the keys or by the reader is the view's.
void TestLogView::readerCaretAndSelection() {
    LogView view;
    view.resize(300, 200);
    for (const QString& line : kLines) view.appendLine(line);
    QAccessibleTextInterface* text = TextOf(view);
    QVERIFY(text);
    const QString expected = ReaderText(kLines);
    // After an append the caret rests on the empty line after the last.
    QCOMPARE(text->cursorPosition(), int(expected.size()));
    QCOMPARE(text->selectionCount(), 0);

    view.setSelection({1, 3}, {1, 3});
    int start, end;
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
             kLines[1] + u'\n');
    QCOMPARE(text->cursorPosition(), int(kLines[0].size()) + 1 + 3);

    view.moveCaret(LogView::CaretMove::NextLine, true);
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), view.selectedText());

    // The reader moves the caret and selects: the view follows.
    const int lastLine = int(expected.lastIndexOf(kLines[4]));
    text->setCursorPosition(lastLine + 2);
    QCOMPARE(view.caret(), (Position{4, 2}));
    QVERIFY(!view.hasSelection());
    text->setSelection(0, lastLine, lastLine + 4);
    QCOMPARE(view.selectedText(), QStringLiteral("last"));
    text->removeSelection(0);
    QVERIFY(!view.hasSelection());

    // Where a character stands on the screen, and the character at a point.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setSelection({4, 0}, {4, 0});
    const QRect rect = text->characterRect(lastLine + 1);
    QVERIFY(rect.isValid());
    QCOMPARE(text->offsetAtPoint(rect.center()), lastLine + 1);
}

// With a screen reader listening, every new line is told as inserted text (only the new
// text), the caret and selection as they move, and removed lines as removed text.
void TestLogView::readerHearsChanges() {
    std::vector<HeardEvent> events;
    heard = &events;
    LogView::setReaderListener(&Hear);
    auto restore = qScopeGuard([] {
        LogView::setReaderListener({});
        heard = nullptr;
    });

    LogView view;
    view.appendLine(QStringLiteral("第一行"));
    view.appendLine(QStringLiteral("a\r\nb"));
    view.appendLine(QStringLiteral("x\u00A0y"));
    const auto find = [&](QAccessible::Event type) {
        std::vector<HeardEvent> found;
        for (const HeardEvent& e : events)
            if (e.type == type) found.push_back(e);
        return found;
    };
    auto inserted = find(QAccessible::TextInserted);
    QCOMPARE(inserted.size(), std::size_t(3));
    QCOMPARE(inserted[0].position, 0);
    QCOMPARE(inserted[0].text, QStringLiteral("第一行\n"));
    QCOMPARE(inserted[1].position, 4);
    QCOMPARE(inserted[1].text, QStringLiteral("a\nb\n"));
    // As the log keeps it: the no-break space as a space.
    QCOMPARE(inserted[2].position, 8);
    QCOMPARE(inserted[2].text, QStringLiteral("x y\n"));
    QCOMPARE(find(QAccessible::TextCaretMoved).back().position, 12);

    events.clear();
    view.moveCaret(LogView::CaretMove::PreviousLine, false);
    QCOMPARE(find(QAccessible::TextCaretMoved).back().position, 8);
    view.moveCaret(LogView::CaretMove::EndOfLine, true);
    const auto selected = find(QAccessible::TextSelectionChanged);
    QVERIFY(!selected.empty());
    QCOMPARE(selected.back().selectionStart, 8);
    QCOMPARE(selected.back().selectionEnd, 11);

    events.clear();
    view.removeFirstLines(1);
    const auto removed = find(QAccessible::TextRemoved);
    QCOMPARE(removed.size(), std::size_t(1));
    QCOMPARE(removed[0].position, 0);
    QCOMPARE(removed[0].text, QStringLiteral("第一行\n"));
    QCOMPARE(TextOf(view)->characterCount(), 8);
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
