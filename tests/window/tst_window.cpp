// The operator window, offscreen: start-up state, keyboard order and selection, the
// base-reading digit entry, the About dialog and popup menu, the communication log with
// save and clear, and the message boxes.
#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/Application.h"
#include "app/DigitEntry.h"
#include "app/DigitRow.h"
#include "app/LogView.h"
#include "app/MainUnit.h"
#include "forms/AboutSystemUnit.h"
#include "forms/BuildInfo.h"
#include "forms/LinkSetUnit.h"
#include "forms/MessageBoxes.h"
#include "log/LogText.h"
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Recharge.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"
#include "records/store/RecordStore.h"
#include "serial/MeterLink.h"

namespace {

// The pinned clock for every test: init hands it to SetClock, so stamped lines use this moment and
// the saved log's file name is built from it. The save tests spell that name out in full, so
// changing this value means changing those names too.
const QDateTime kSaveTime(QDate(2022, 7, 30), QTime(9, 5, 7));

// The window of the test that runs, made afresh for each.
std::unique_ptr<TMainForm> theForm;
// Returns the raw pointer owned by theForm. It is set in init and reset in cleanup, so it is null
// outside a running test function.
TMainForm* Form() {
    return theForm.get();
}

// Finds the QLineEdit with this object name anywhere under the form. It gives null when no field
// has that name, and callers use the result directly.
QLineEdit* Edit(const char* name) {
    return Form()->findChild<QLineEdit*>(QString::fromLatin1(name));
}

// Base-reading field i of the row. The tests pass 0 to qm::kBaseDigits - 1, where 0 is the
// leftmost place: the accessible names run from millions at 0 to hundredths at 8.
QLineEdit* Digit(int i) {
    return Form()->FieldEdit(qm::BaseDigit(i));
}

// A frame as the meter at 786710 45342312 sends it.
std::vector<std::uint8_t> MakeReply(std::uint8_t c, std::uint8_t di0, std::uint8_t di1,
                                    const std::vector<std::uint8_t>& data) {
    // The buffer is zeroed first. BuildCommandFrame writes the frame at its start and returns the
    // frame's length, which is all that is kept.
    qm::CommandBuffer buffer{};
    // The address packs the same factory and meter numbers the window starts with. applyReplies
    // expects exactly these two numbers in its fields after the address reply.
    const int n = qm::BuildCommandFrame(
        buffer, false, qm::PackMeterAddress(qm::ComposeMeterAddress("786710", "45342312")), c, di0,
        di1, data);
    // Copies only the first n bytes; the rest of the fixed-size buffer is left behind.
    return {buffer.begin(), buffer.begin() + n};
}

// Hands the bytes to qm::Decode, which yields the Reply the tests then pass to ApplyReply.
qm::Reply Decoded(const std::vector<std::uint8_t>& frame) {
    return qm::Decode(frame);
}

// The log widget, found by its object name as a qm::LogView; the tests read its lines, caret,
// selection and scroll bars through it.
qm::LogView* Memo() {
    return Form()->findChild<qm::LogView*>(QStringLiteral("LogPrintMemo"));
}

// A tool button by object name. It gives null when none matches, which toolButtons checks and
// other tests rely on not happening.
QToolButton* Button(const QString& name) {
    return Form()->findChild<QToolButton*>(name);
}

// A key as the operator types it: pressed in the field that has the focus, released in the
// field that has it then.
void TypeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The focus is read again for the release. A press can move the focus, and the digit rules act
    // on the release (DigitEvent::KeyReleased), so the release must reach the field that has the
    // focus by then.
    QTest::keyPress(QApplication::focusWidget(), key, modifiers);
    QTest::keyRelease(QApplication::focusWidget(), key, modifiers);
}

// Each character is pressed and released in whichever widget has the focus at that moment, so a
// typed run of digits follows the focus along the row. Only Latin-1 text works here: toLatin1
// gives 0 for other characters.
void TypeText(const QString& digits) {
    for (const QChar c : digits) {
        QTest::keyPress(QApplication::focusWidget(), c.toLatin1());
        QTest::keyRelease(QApplication::focusWidget(), c.toLatin1());
    }
}

// Runs `act` on the first modal dialog of type T once it shows (real boxes, not answered).
template <class T>
void WhenModal(std::function<void(T*)> act) {
    // A modal dialog runs its own event loop, and the call that opened it does not return until it
    // closes. This timer, parented to qApp, polls every 10 ms from inside that loop so that `act`
    // can inspect and close the dialog.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        // Until a widget of type T is the active modal one the cast gives null and the timer keeps
        // firing. If no such dialog ever shows, the poll keeps running for the rest of the run.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // The timer is stopped before the action runs, so the action runs once even if it
            // spins the event loop. deleteLater is used because this code runs inside the timer's
            // own slot.
            poll->stop();
            poll->deleteLater();
            // The action usually closes the dialog; this ends its exec loop and lets the test's
            // call return.
            act(dialog);
        }
    });
    poll->start();
}

}  // namespace

// Each test function gets a new form in init and loses it in cleanup. Every box the window raises
// goes through the answerer set in init and is recorded in boxes_, so the tests never block on a
// real box unless they remove the answerer.
class TestWindow : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialState();
    void toolButtons_data();
    void toolButtons();
    void commandButtonsLeaveFocus();
    void popupMenuOnLinkSetButtonOnly();
    void popupMenuByKeyboard();
    void linkDialogByKey();
    void accessibleNames_data();
    void accessibleNames();
    void accessibleLog();
    void recordsWindowFromMenu();
    void tabOrder();
    void selectionOnEntry();
    void digitsOnlyTyping();

    void digitRule_data();
    void digitRule();
    void typeNineDigits();
    void typedDigitReplacesSelection();
    void fullLastFieldRefusesDigit();
    void backspaceWalksLeft();
    void arrows_data();
    void arrows();
    void heldArrowMovesOnce();
    void clickSelectsDigit();
    void pastedLetterMovesOn();
    void programmaticSet();
    void digitRowValue();

    void aboutDialogTwice();

    void stampedAndPlainLines();
    void textEndingInCrLf();
    void midnightStamp();
    void endOfLogInView();
    void saveEmptyLog();
    void saveAnswerNo();
    void saveAnswerYes();
    void linesDuringNoticeSurvive();
    void secondSaveSameSecond();
    void saveFailsKeepsLog();

    void logLinesAndValve();
    void applyReplies();
    void conversionError();
    void realBoxes();
    void focusBackAfterNo_data();
    void focusBackAfterNo();
    void hoverFrameCleared();
    void statusBarDivider();
    void portListShowsLongPathsWhole_data();
    void portListShowsLongPathsWhole();
    void closeAsksNothing();
    void renderWindow();

  private:
    // Every box routed through the answerer in the current test, in the order raised; cleared in
    // init.
    std::vector<qm::boxes::Box> boxes_;
    // Optional hook called with each box after it is recorded and before it is answered. Tests use
    // it to act while a box is in effect open, such as logging a line.
    std::function<void(const qm::boxes::Box&)> onBox_;
    // The answer given to Question boxes; every other kind is answered Ok. init resets it to No.
    QMessageBox::StandardButton answer_ = QMessageBox::No;
    // The working directory before the test, restored in cleanup.
    QString workDir_;
    // Each test works in its own temporary directory, so the log files a save writes to the
    // current directory can be listed and read by bare name without leftovers from other tests.
    std::unique_ptr<QTemporaryDir> tempDir_;
};

// Runs once before all the tests.
void TestWindow::initTestCase() {
    qm::SetUpApplication();
}

void TestWindow::init() {
    // A new directory for each test, made the current one. Log saves land in the current
    // directory, and the save tests count its files.
    tempDir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tempDir_->isValid());
    workDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tempDir_->path()));
    // Clears what the previous test left: its recorded boxes, its hook and its answer.
    boxes_.clear();
    onBox_ = nullptr;
    answer_ = QMessageBox::No;
    // Each box is recorded before onBox_ runs, so the hook already sees it in boxes_. Questions
    // get answer_ and everything else gets Ok.
    qm::boxes::SetAnswerer([this](const qm::boxes::Box& box) {
        boxes_.push_back(box);
        if (onBox_) onBox_(box);
        return box.kind == qm::boxes::Kind::Question ? answer_ : QMessageBox::Ok;
    });
    // A new window for each test, with its clock pinned so that stamps and file names are fixed.
    theForm = std::make_unique<TMainForm>();
    Form()->SetClock([] { return kSaveTime; });
    Form()->show();
    // The window is made active by hand and the test waits for it, so that focus checks find a
    // focus widget from the first line.
    QApplication::setActiveWindow(Form());
    QVERIFY(QTest::qWaitForWindowActive(Form()));
}

void TestWindow::cleanup() {
    // The answerer is removed first and the form destroyed next. The old directory is restored
    // before the temporary one is removed, so the removal does not take away the process's current
    // directory.
    qm::boxes::SetAnswerer(nullptr);
    theForm.reset();
    QDir::setCurrent(workDir_);
    tempDir_.reset();
}

// --- Start-up and the window ----------------------------------------------------------------

void TestWindow::initialState() {
    // Expects the fixed window title.
    QCOMPARE(Form()->windowTitle(), QStringLiteral("Quillmere"));
    // The application's display name must not be the boxes' caption text.
    QVERIFY(QGuiApplication::applicationDisplayName() != QStringLiteral("警告"));
    // The window has a fixed 566 by 386 size: its minimum equals its maximum, and it has a
    // minimize button but no maximize button.
    QCOMPARE(Form()->size(), QSize(566, 386));
    QCOMPARE(Form()->minimumSize(), Form()->maximumSize());
    QVERIFY(!(Form()->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form()->windowFlags() & Qt::WindowMinimizeButtonHint);

    // The dialogs exist from the start, hidden, owned by the main window.
    QVERIFY(Form()->LinkDialog() && !Form()->LinkDialog()->isVisible());
    // The About dialog, like the link dialog, exists from the start and stays hidden until it is
    // opened.
    QVERIFY(Form()->AboutDialog() && !Form()->AboutDialog()->isVisible());
    // Checks that the link dialog's parent is the main window.
    QCOMPARE(Form()->LinkDialog()->parent(), Form());

    // The four address and recharge fields and the texts they start with.
    const std::vector<std::pair<const char*, QString>> fields = {{"EditFactoryAdd", "786710"},
                                                                 {"EditTabAdd", "45342312"},
                                                                 {"RechargeCountEdit", "5"},
                                                                 {"RechargeDataEdit", "837"}};
    // Each of the four fields starts with its text.
    for (const auto& [name, text] : fields) QCOMPARE(Edit(name)->text(), text);
    // Each base-reading digit starts as "0".
    for (int i = 0; i < qm::kBaseDigits; ++i) QCOMPARE(Digit(i)->text(), QStringLiteral("0"));
    // The most characters each field accepts.
    const std::vector<std::pair<const char*, int>> lengths = {{"EditFactoryAdd", 6},
                                                              {"EditTabAdd", 8},
                                                              {"RechargeCountEdit", 3},
                                                              {"RechargeDataEdit", 9}};
    // Each field accepts at most that many characters.
    for (const auto& [name, length] : lengths) QCOMPARE(Edit(name)->maxLength(), length);
    // Each digit field holds at most one character, is 27 pixels wide and centres its digit.
    for (int i = 0; i < qm::kBaseDigits; ++i) {
        QCOMPARE(Digit(i)->maxLength(), 1);
        QCOMPARE(Digit(i)->width(), 27);
        QCOMPARE(Digit(i)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    }

    // The valve's open and closed radio buttons.
    auto* open = Form()->findChild<QRadioButton*>(QStringLiteral("VavleOpenRadioButton"));
    auto* closed = Form()->findChild<QRadioButton*>(QStringLiteral("VavleCloseRadioButton"));
    // The two buttons' texts.
    QCOMPARE(open->text(), QStringLiteral("开"));
    QCOMPARE(closed->text(), QStringLiteral("关"));
    // The valve starts on open.
    QVERIFY(open->isChecked() && !closed->isChecked());

    // The first status panel starts by saying the port is closed.
    QCOMPARE(Form()->StatusPanel(0)->text(), QStringLiteral("通信状态：串口已关闭"));
    // The build date: the day this build was compiled, not later than today.
    QVERIFY(qm::BuildDate().isValid());
    // The build date cannot be later than today.
    QVERIFY(qm::BuildDate() <= QDate::currentDate());
    // The second panel shows the build date as yyyy.MM.dd after its label.
    QCOMPARE(Form()->StatusPanel(1)->text(),
             QStringLiteral("编写时间：") + qm::BuildDate().toString(QStringLiteral("yyyy.MM.dd")));
    // The first status panel is 300 pixels wide, the second 180.
    QCOMPARE(Form()->StatusPanel(0)->width(), 300);
    QCOMPARE(Form()->StatusPanel(1)->width(), 180);

    // The log starts empty.
    QVERIFY(Memo()->isEmpty());
    // LogText starts empty too.
    QCOMPARE(Form()->LogText(), QString());

    // No command is outstanding at start: the reply timer is idle, with an interval of 1000 ms,
    // and no reply is awaited.
    QVERIFY(!Form()->Link().replyTimer().isActive());
    QCOMPARE(Form()->Link().replyTimer().interval(), 1000);
    QVERIFY(!Form()->Link().replyAwaited());

    // The focus starts in the meter-number field with its whole text selected.
    QCOMPARE(QApplication::focusWidget(), Edit("EditTabAdd"));
    QCOMPARE(Edit("EditTabAdd")->selectedText(), QStringLiteral("45342312"));
}

// One row per tool button. The columns give its caption, its hint, its shortcut, and the toolbar
// row and column it sits in.
void TestWindow::toolButtons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    const char* rows[][4] = {
        {"ReadAddressButton", "读取表号", "读取设备地址", "Ctrl+1"},
        {"WriteAddressButton", "写入表号", "写入设备地址", "Ctrl+2"},
        {"VavleCtrlButton", "阀门控制", "控制仪表阀门", "Ctrl+3"},
        {"WriteRechargeButton", "写入充值", "写入充值数据", "Ctrl+4"},
        {"ClearDataButton", "清零仪表", "清零仪表数据", "Ctrl+5"},
        {"WriteCoefficientButton", "写表底数", "写入表底数", "Ctrl+6"},
        {"LinkSetButton", "连接设置", "打开与关闭串口", "Ctrl+L"},
        {"ReadingMeterButton", "读表数据", "抄取仪表数据", "Ctrl+7"},
        {"DebugDataButton", "调试信息", "读取调试信息", "Ctrl+8"},
        {"SetDeviceClockButton", "校准时钟", "校准时钟", "Ctrl+9"},
        {"LogButton", "清除日志", "清除与保存日志", ""},
    };
    // The count 11 must match the table. The first six buttons go in row 1, columns 0 to 5; the
    // rest go in row 2, columns 0 to 4. DebugDataButton, at index 8, lands in row 2, column 2.
    for (int i = 0; i < 11; ++i) {
        QTest::newRow(rows[i][0]) << QString::fromUtf8(rows[i][0]) << QString::fromUtf8(rows[i][1])
                                  << QString::fromUtf8(rows[i][2]) << QString::fromUtf8(rows[i][3])
                                  << (i < 6 ? 1 : 2) << (i < 6 ? i : i - 6);
    }
}

void TestWindow::toolButtons() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QString, shortcut);
    QFETCH(int, row);
    QFETCH(int, column);
    // Fails the row if no tool button has this name.
    QToolButton* button = Button(name);
    QVERIFY(button);
    QCOMPARE(button->text(), caption);
    // The hint, and the key that presses the button where it has one.
    QCOMPARE(button->shortcut(), QKeySequence(shortcut));
    // With a shortcut the tooltip reads "读取设备地址 (Ctrl+1)". LogButton has no shortcut, so its
    // tooltip is the hint alone.
    QCOMPARE(button->toolTip(),
             shortcut.isEmpty() ? hint : QStringLiteral("%1 (%2)").arg(hint, shortcut));
    // Each button is 85 by 30 pixels with a 24-pixel icon and its text beside the icon.
    QCOMPARE(button->size(), QSize(85, 30));
    QCOMPARE(button->iconSize(), QSize(24, 24));
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Reached by Tab; a click leaves the focus where it was.
    QCOMPARE(button->focusPolicy(), Qt::TabFocus);
    // Each button shows the pointing-hand cursor and has autoRaise set.
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(button->autoRaise());
    // The picture renders (the SVG support is present).
    QVERIFY(!button->icon().pixmap(24, 24).isNull());
    // The button must sit in the toolbar panel for its row.
    const QString panel =
        row == 1 ? QStringLiteral("ToolbarPanel1") : QStringLiteral("ToolbarPanel2");
    QCOMPARE(button->parentWidget()->objectName(), panel);
    // The buttons of both rows stand in the same columns.
    QCOMPARE(button->x(), Button(QStringLiteral("ReadAddressButton"))->x() + column * 92);
}

// Clicks every command button in turn and checks the focus after each.
void TestWindow::commandButtonsLeaveFocus() {
    // The port is closed: questions are answered No, the other commands are refused with a
    // notice, the link dialog is dismissed. None of it moves the focus or logs anything.
    Edit("RechargeDataEdit")->setFocus();
    for (const char* name :
         {"ReadAddressButton", "WriteAddressButton", "VavleCtrlButton", "WriteRechargeButton",
          "ClearDataButton", "WriteCoefficientButton", "LinkSetButton", "ReadingMeterButton",
          "DebugDataButton", "SetDeviceClockButton"}) {
        // Only LinkSetButton opens a dialog. The poll has to be set up before the click, because
        // the click does not return until the dialog closes.
        if (qstrcmp(name, "LinkSetButton") == 0)
            WhenModal<QDialog>([](QDialog* dialog) { dialog->reject(); });
        // Clicks the button with the mouse.
        QTest::mouseClick(Button(QString::fromLatin1(name)), Qt::LeftButton);
        // Offscreen there is no window manager to hand the activation back after a dialog.
        QApplication::setActiveWindow(Form());
        // QTRY because the focus returns through queued events after the box or dialog.
        QTRY_COMPARE(QApplication::focusWidget(), Edit("RechargeDataEdit"));
    }
    // Every box raised on the way is either a question, answered No, or the port-unavailable
    // notice.
    for (const qm::boxes::Box& box : boxes_) {
        QVERIFY(box.kind == qm::boxes::Kind::Question ||
                box.text == QStringLiteral("串口不可用！"));
    }
    // Nothing reached the log.
    QVERIFY(Memo()->isEmpty());
}

// Right clicks on a tool button: the popup menu belongs to LinkSetButton alone.
void TestWindow::popupMenuOnLinkSetButtonOnly() {
    // The menu's About action and its text.
    QCOMPARE(Form()->AboutN->text(), QStringLiteral("关于软件"));
    // The menu holds the About entry.
    QVERIFY(Form()->AboutPopupMenu->actions().contains(Form()->AboutN));
    // The menu holds the records entry.
    QVERIFY(Form()->AboutPopupMenu->actions().contains(Form()->RecordsN));

    QToolButton* other = Button(QStringLiteral("ReadAddressButton"));
    // A right click on another button.
    QContextMenuEvent otherEvent(QContextMenuEvent::Mouse, QPoint(10, 10),
                                 other->mapToGlobal(QPoint(10, 10)));
    // The context-menu event goes straight to the button.
    QApplication::sendEvent(other, &otherEvent);
    // Gives a menu the time to appear before the test asserts that none did.
    QTest::qWait(50);
    // No popup opened for the other button.
    QVERIFY(!QApplication::activePopupWidget());

    // The same right click on LinkSetButton.
    QToolButton* link = Button(QStringLiteral("LinkSetButton"));
    QContextMenuEvent linkEvent(QContextMenuEvent::Mouse, QPoint(10, 10),
                                link->mapToGlobal(QPoint(10, 10)));
    // The context-menu event goes straight to LinkSetButton.
    QApplication::sendEvent(link, &linkEvent);
    // The menu that opens must be AboutPopupMenu.
    QTRY_COMPARE(QApplication::activePopupWidget(), Form()->AboutPopupMenu);
    // Closed so that no popup outlives the test.
    Form()->AboutPopupMenu->close();
}

// The menu opens from the keyboard too, while LinkSetButton has the focus: by the
// context-menu key and by Shift+F10.
void TestWindow::popupMenuByKeyboard() {
    // The button the menu belongs to.
    QToolButton* link = Button(QStringLiteral("LinkSetButton"));
    // The context-menu key and Shift+F10 are each tried once, starting from the same state.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        // Tab focus is given to the button, as a keyboard user would reach it.
        link->setFocus(Qt::TabFocusReason);
        // Checks that the button has the focus before the key is sent.
        QCOMPARE(QApplication::focusWidget(), link);
        // Sends the key to the button.
        QTest::keyClick(link, key, modifiers);
        // The menu that opens must be AboutPopupMenu.
        QTRY_COMPARE(QApplication::activePopupWidget(), Form()->AboutPopupMenu);
        // Under the button.
        QCOMPARE(Form()->AboutPopupMenu->pos().y(),
                 link->mapToGlobal(QPoint(0, 0)).y() + link->height());
        // Closed and waited for before the second key, so the check for the next popup starts from
        // none.
        Form()->AboutPopupMenu->close();
        // Waits until no popup is left.
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
    // Not on another button.
    QToolButton* other = Button(QStringLiteral("ReadAddressButton"));
    // Another button with Tab focus.
    other->setFocus(Qt::TabFocusReason);
    // The context-menu key on it.
    QTest::keyClick(other, Qt::Key_Menu);
    // Gives a menu the time to appear before asserting none did.
    QTest::qWait(50);
    // No popup opened.
    QVERIFY(!QApplication::activePopupWidget());
}

// Ctrl+L opens the link dialog from any field, which keeps the focus.
void TestWindow::linkDialogByKey() {
    // Focus is placed in a field.
    Edit("RechargeDataEdit")->setFocus();
    // Set by the poll once the link dialog shows.
    bool shown = false;
    // Set up before the key, because the dialog's loop blocks the key click until the dialog is
    // rejected.
    WhenModal<TLinkSetForm>([&shown](TLinkSetForm* dialog) {
        shown = true;
        // Rejecting the dialog ends its loop.
        dialog->reject();
    });
    // Ctrl+L is sent to whatever widget has the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    // The dialog must have shown.
    QTRY_VERIFY(shown);
    // Activation is handed back by hand.
    QApplication::setActiveWindow(Form());
    // Afterwards the focus must be back in RechargeDataEdit.
    QTRY_COMPARE(QApplication::focusWidget(), Edit("RechargeDataEdit"));
}

// A screen reader names each field by its own label (the nine digits by their place in the
// reading) and reads the log's lines and the caret's line through its text interface.
void TestWindow::accessibleNames_data() {
    // One row per field, giving its object name and the name a screen reader must give it.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    const char* rows[][2] = {
        {"EditFactoryAdd", "厂商号:"},      {"EditTabAdd", "仪表号:"},
        {"RechargeCountEdit", "购买次数:"}, {"RechargeDataEdit", "购买量:"},
        {"EditTabBase0", "表底数 百万位"},  {"EditTabBase1", "表底数 十万位"},
        {"EditTabBase2", "表底数 万位"},    {"EditTabBase3", "表底数 千位"},
        {"EditTabBase4", "表底数 百位"},    {"EditTabBase5", "表底数 十位"},
        {"EditTabBase6", "表底数 个位"},    {"EditTabBase7", "表底数 十分位"},
        {"EditTabBase8", "表底数 百分位"},  {"LogPrintMemo", "日志打印信息"},
        {"VavleOpenRadioButton", "开"},     {"VavleCloseRadioButton", "关"},
    };
    // Object names are Latin-1; the names a reader gives are Chinese, so they are read as UTF-8.
    for (const auto& row : rows)
        QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromUtf8(row[1]);
}

void TestWindow::accessibleNames() {
    QFETCH(QString, field);
    QFETCH(QString, name);
    // Fails the row if no widget has this name.
    auto* widget = Form()->findChild<QWidget*>(field);
    QVERIFY(widget);
    // The widget's accessible interface.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(iface);
    // The reader's name for the widget must match the row.
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void TestWindow::accessibleLog() {
    // The log's accessible interface.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Memo());
    QVERIFY(iface);
    // The text interface a screen reader reads the log through.
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY2(text, "the log offers no text to a screen reader");
    // The log must be offered as editable text in the read-only state.
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().readOnly);
    // The empty log has no characters.
    QCOMPARE(text->characterCount(), 0);

    // A stamped line and a plain line.
    Form()->WriteLogPrintMemo(QStringLiteral("发送读取表号命令：FE FE FE 68"));
    Form()->WritePlainLine(QStringLiteral("表内充值次数：5"));
    // Only the first line gets a stamp. The reader sees lines ending in \n, while LogText ends
    // each line with CR LF.
    const QString first =
        qm::log::StampedLine(QStringLiteral("发送读取表号命令：FE FE FE 68"), kSaveTime);
    const QString expected = first + u'\n' + QStringLiteral("表内充值次数：5\n");
    // The whole text.
    QCOMPARE(text->text(0, text->characterCount()), expected);
    int start, end;
    // The line at offset 0, with its \n.
    QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), first + u'\n');
    // The operator steps up a line: the reader reads the caret's line.
    Memo()->setFocus();
    // After the writes the caret is past the last line, so the first Up lands on the plain line
    // and the second on the stamped one.
    TypeKey(Qt::Key_Up);
    // The line at the caret is the plain one.
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
             QStringLiteral("表内充值次数：5\n"));
    TypeKey(Qt::Key_Up);
    // After the second Up it is the stamped one.
    QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end),
             first + u'\n');
    // A selection made with the keys.
    TypeKey(Qt::Key_End, Qt::ShiftModifier);
    // One selection.
    QCOMPARE(text->selectionCount(), 1);
    // Where the selection starts and ends.
    text->selection(0, &start, &end);
    // It holds the stamped line, without its newline.
    QCOMPARE(text->text(start, end), first);
}

// 记录… opens the records window on the records this window keeps; records that are off or
// missing give a notice instead.
void TestWindow::recordsWindowFromMenu() {
    // The menu entry's caption.
    QCOMPARE(Form()->RecordsN->text(), QStringLiteral("记录…"));
    // A directory for the records file.
    QTemporaryDir dir;
    // The records file's path.
    const QString path = dir.filePath(QStringLiteral("records.sqlite3"));
    // The variable's old value is kept, and the scope guard puts it back however the test ends,
    // including an early return from a failed check.
    const QByteArray saved = qgetenv("QUILLMERE_RECORDS");
    auto restore = qScopeGuard([&] { qputenv("QUILLMERE_RECORDS", saved); });
    // Points the records location at a file that does not exist yet.
    qputenv("QUILLMERE_RECORDS", QFile::encodeName(path));
    Form()->RecordsN->trigger();  // no such file: looking makes none
    // The missing file gives exactly one box, and that box names the path.
    QCOMPARE(int(boxes_.size()), 1);
    QVERIFY2(boxes_[0].text.contains(path), qPrintable(boxes_[0].text));
    // Looking for the file did not create it.
    QVERIFY(!QFile::exists(path));
    QString error;
    // The store is opened at that path through RecordStore, so that the menu's window has records
    // to open.
    QVERIFY2(qm::records::RecordStore::open(qm::records::LocationFromText(path), &error),
             qPrintable(error));
    // The window opens on those records.
    QWidget* records = Form()->OpenRecordsWindow();
    QVERIFY(records);
    // The records window is visible.
    QVERIFY(records->isVisible());
    // Its title names the path.
    QVERIFY2(records->windowTitle().contains(path), qPrintable(records->windowTitle()));
    // The window deletes itself when closed, so closing it is enough to free it.
    QVERIFY(records->testAttribute(Qt::WA_DeleteOnClose));
    // Closes the records window.
    records->close();
    // The second opening raised no further box.
    QCOMPARE(int(boxes_.size()), 1);
}

// Tab and Shift+Tab move the focus through every stop of the window in a fixed order.
void TestWindow::tabOrder() {
    // The fields, then the tool buttons row by row, then round again.
    const QStringList forward = {"EditFactoryAdd",
                                 "RechargeCountEdit",
                                 "RechargeDataEdit",
                                 "LogPrintMemo",
                                 "VavleOpenRadioButton",
                                 "EditTabBase0",
                                 "EditTabBase1",
                                 "EditTabBase2",
                                 "EditTabBase3",
                                 "EditTabBase4",
                                 "EditTabBase5",
                                 "EditTabBase6",
                                 "EditTabBase7",
                                 "EditTabBase8",
                                 "ReadAddressButton",
                                 "WriteAddressButton",
                                 "VavleCtrlButton",
                                 "WriteRechargeButton",
                                 "ClearDataButton",
                                 "WriteCoefficientButton",
                                 "LinkSetButton",
                                 "ReadingMeterButton",
                                 "DebugDataButton",
                                 "SetDeviceClockButton",
                                 "LogButton",
                                 "EditTabAdd"};
    // The cycle starts and ends at EditTabAdd: 26 stops in all.
    QCOMPARE(QApplication::focusWidget(), Edit("EditTabAdd"));
    // Each Tab must land on the next name in the list.
    for (const QString& name : forward) {
        TypeKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), name);
    }
    // Backwards from the first field wraps to the last button, and on to the last digit.
    TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift+Tab from EditTabAdd lands on LogButton.
    QCOMPARE(QApplication::focusWidget(), Button(QStringLiteral("LogButton")));
    // Eleven steps back from LogButton pass the other ten buttons, reaching ReadAddressButton
    // after the tenth; the eleventh lands on the last digit, EditTabBase8.
    for (int i = 0; i < 11; ++i) TypeKey(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Digit(8));

    // The valve group is one stop: its selected button.
    Form()->SetValveState(qm::ValveChoice::Close);
    Memo()->setFocus();
    // Tab from the log.
    TypeKey(Qt::Key_Tab);
    // It lands on the close button.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("VavleCloseRadioButton"));
    // The next Tab skips the open button.
    TypeKey(Qt::Key_Tab);
    // It lands on the first digit.
    QCOMPARE(QApplication::focusWidget(), Digit(0));

    // A button reached by Tab is pressed by the space bar.
    Button(QStringLiteral("LogButton"))->setFocus(Qt::TabFocusReason);
    // The log needs a line, because an empty log makes LogButton ask nothing.
    Form()->WritePlainLine(QStringLiteral("x"));
    // The space bar presses the button that has the focus.
    TypeKey(Qt::Key_Space);
    // QTRY because the button acts on the key's release.
    QTRY_COMPARE(boxes_.size(), std::size_t(1));
    // The box is the question asked before clearing.
    QCOMPARE(boxes_[0].text, QStringLiteral("清除前是否保存通信日志"));
}

// Whole-text selection when a field gets the focus, by Tab or from the program, but not by a
// click.
void TestWindow::selectionOnEntry() {
    // From the keyboard: the whole text selected.
    TypeKey(Qt::Key_Tab);
    // It goes to EditFactoryAdd, whose whole text is then selected.
    QCOMPARE(Edit("EditFactoryAdd")->selectedText(), QStringLiteral("786710"));
    // From the program too.
    Edit("RechargeDataEdit")->setFocus();
    // It selects the whole text too.
    QCOMPARE(Edit("RechargeDataEdit")->selectedText(), QStringLiteral("837"));
    // A click places the caret instead.
    QTest::mouseClick(Edit("EditTabAdd"), Qt::LeftButton, {}, QPoint(20, 10));
    // The click gives the field the focus.
    QCOMPARE(QApplication::focusWidget(), Edit("EditTabAdd"));
    // It leaves no selection.
    QVERIFY(!Edit("EditTabAdd")->hasSelectedText());
}

// Typed text in an amount field.
void TestWindow::digitsOnlyTyping() {
    // Focus in the recharge amount.
    Edit("RechargeDataEdit")->setFocus();
    // Letters, spaces and signs are dropped, and the digits kept: "12a b-3+" gives "123".
    TypeText(QStringLiteral("12a b-3+"));
    QCOMPARE(Edit("RechargeDataEdit")->text(), QStringLiteral("123"));
    // Editing keys still work.
    TypeKey(Qt::Key_Backspace);
    // It erases the last digit.
    QCOMPARE(Edit("RechargeDataEdit")->text(), QStringLiteral("12"));
}

// --- Base-reading digit entry -------------------------------------------------------------

void TestWindow::digitRule_data() {
    using qm::DigitEvent;
    using qm::DigitKey;
    // The field the event happens in.
    QTest::addColumn<int>("field");
    // The kind of event.
    QTest::addColumn<int>("event");
    // Whether the field is empty after the event.
    QTest::addColumn<bool>("empty");
    // Which key was released.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("target");  // -1: nothing happens
    QTest::addColumn<bool>("selectAll");
    // Adds one row. The enums are stored as ints because the test's data columns are declared as
    // int.
    const auto row = [](const char* name, int field, DigitEvent event, bool empty, DigitKey key,
                        int target, bool select) {
        QTest::newRow(name) << field << static_cast<int>(event) << empty << static_cast<int>(key)
                            << target << select;
    };
    // Shorter names for the three kinds of event.
    const DigitEvent changed = DigitEvent::TextChanged;
    const DigitEvent click = DigitEvent::Clicked;
    const DigitEvent key = DigitEvent::KeyReleased;
    // Each row gives field, event, emptied, key, then the target field and whether it gets
    // selected. For "4 emptied", field 4 losing its text sends the focus to field 3 without
    // selecting it.
    row("0 typed", 0, changed, false, DigitKey::Other, 1, false);
    row("0 emptied", 0, changed, true, DigitKey::Other, -1, false);
    // A click stays in the field and selects its text.
    row("0 click", 0, click, false, DigitKey::Other, 0, true);
    row("0 right", 0, key, false, DigitKey::Right, 1, false);
    // Left in field 0 has nowhere to go: the focus stays and the text is selected.
    row("0 left", 0, key, false, DigitKey::Left, 0, true);
    row("4 typed", 4, changed, false, DigitKey::Other, 5, false);
    row("4 emptied", 4, changed, true, DigitKey::Other, 3, false);
    row("4 click", 4, click, true, DigitKey::Other, 4, true);
    row("6 right", 6, key, false, DigitKey::Right, 7, false);
    row("7 left", 7, key, false, DigitKey::Left, 6, false);
    row("7 typed", 7, changed, false, DigitKey::Other, 8, false);
    // Text changed in the last field moves nothing.
    row("8 typed", 8, changed, false, DigitKey::Other, -1, false);
    row("8 emptied", 8, changed, true, DigitKey::Other, 7, false);
    row("8 click", 8, click, false, DigitKey::Other, 8, true);
    // Right in the last field stays there and selects.
    row("8 right", 8, key, false, DigitKey::Right, 8, true);
    row("8 left", 8, key, false, DigitKey::Left, 7, false);
    // A key other than Left or Right moves nothing.
    row("3 other key", 3, key, false, DigitKey::Other, -1, false);
    // Field 9 lies outside the nine-field row, so any event there moves nothing.
    row("out of row", 9, click, false, DigitKey::Other, -1, false);
}

void TestWindow::digitRule() {
    // The row's inputs and its expected move.
    QFETCH(int, field);
    QFETCH(int, event);
    QFETCH(bool, empty);
    QFETCH(int, key);
    QFETCH(int, target);
    QFETCH(bool, selectAll);
    // Asks the rule for the move; an empty result means the event moves nothing.
    const auto move = qm::DigitEntryMove(field, static_cast<qm::DigitEvent>(event), empty,
                                         static_cast<qm::DigitKey>(key));
    // A target of -1 expects no move.
    if (target < 0) {
        QVERIFY(!move);
        return;
    }
    QVERIFY(move);
    // The move goes to the expected field.
    QCOMPARE(move->field, target);
    // The move selects the field's text, or not, as the row expects.
    QCOMPARE(move->selectAll, selectAll);
}

void TestWindow::typeNineDigits() {
    // Entering a digit field selects its "0".
    Digit(0)->setFocus();
    // The "0" is selected.
    QCOMPARE(Digit(0)->selectedText(), QStringLiteral("0"));
    // Each typed digit replaces the selection and passes the focus on.
    TypeText(QStringLiteral("123456789"));
    // After "123456789" field i holds i + 1.
    for (int i = 0; i < qm::kBaseDigits; ++i) QCOMPARE(Digit(i)->text(), QString::number(i + 1));
    // The last field keeps the focus.
    QCOMPARE(QApplication::focusWidget(), Digit(8));
}

void TestWindow::typedDigitReplacesSelection() {
    // Focus on field 3, whose "0" is selected.
    Digit(3)->setFocus();
    // Types a 5 over the selection.
    TypeText(QStringLiteral("5"));
    // The 5 replaced the "0".
    QCOMPARE(Digit(3)->text(), QStringLiteral("5"));
    // The focus moved to field 4.
    QCOMPARE(QApplication::focusWidget(), Digit(4));
    // Field 4's "0" is selected there.
    QCOMPARE(Digit(4)->selectedText(), QStringLiteral("0"));
}

void TestWindow::fullLastFieldRefusesDigit() {
    // Focus on the last field, whose "0" is selected.
    Digit(8)->setFocus();
    // The 7 replaces the selected "0" and the focus stays, with nothing selected.
    TypeText(QStringLiteral("7"));
    // The last field now holds the 7.
    QCOMPARE(Digit(8)->text(), QStringLiteral("7"));
    // The focus stayed in the last field.
    QCOMPARE(QApplication::focusWidget(), Digit(8));
    // Nothing is selected there.
    QVERIFY(!Digit(8)->hasSelectedText());
    // The field already holds one character, its maximum, so the 3 is refused.
    TypeText(QStringLiteral("3"));
    // The 7 is still there.
    QCOMPARE(Digit(8)->text(), QStringLiteral("7"));
    // The focus still stays in the last field.
    QCOMPARE(QApplication::focusWidget(), Digit(8));
}

void TestWindow::backspaceWalksLeft() {
    // Backspace from the last field.
    Digit(8)->setFocus();
    // Each Backspace empties the current field and moves left, where the next "0" is selected. The
    // following Backspace deletes that selection, so the walk goes down to field 0.
    for (int i = 8; i >= 1; --i) {
        // One Backspace per step.
        TypeKey(Qt::Key_Backspace);
        // The field is now empty.
        QCOMPARE(Digit(i)->text(), QString());
        // The focus moved one field left.
        QCOMPARE(QApplication::focusWidget(), Digit(i - 1));
        // That field's "0" is selected.
        QCOMPARE(Digit(i - 1)->selectedText(), QStringLiteral("0"));
    }
    // This Backspace empties field 0.
    TypeKey(Qt::Key_Backspace);
    // Field 0 is empty.
    QCOMPARE(Digit(0)->text(), QString());
    // With no field to its left, the focus stays in field 0.
    QCOMPARE(QApplication::focusWidget(), Digit(0));
    // Nothing left to erase: no change, the focus stays.
    TypeKey(Qt::Key_Backspace);
    // The focus stays in field 0.
    QCOMPARE(QApplication::focusWidget(), Digit(0));
    // Nothing puts "0" back.
    for (int i = 0; i < qm::kBaseDigits; ++i) QCOMPARE(Digit(i)->text(), QString());
}

void TestWindow::arrows_data() {
    // The field the focus starts in.
    QTest::addColumn<int>("from");
    // The arrow key released there.
    QTest::addColumn<int>("key");
    // The field the focus must end in.
    QTest::addColumn<int>("to");
    // Each row gives the start field, the arrow, and the field the focus must end in. At either
    // end of the row the focus stays, with its digit selected.
    QTest::newRow("left at the first field") << 0 << int(Qt::Key_Left) << 0;
    QTest::newRow("right at the last field") << 8 << int(Qt::Key_Right) << 8;
    // Fields 6 and 7 sit on either side of the point, and the arrows cross it like any other gap.
    QTest::newRow("right across the point") << 6 << int(Qt::Key_Right) << 7;
    QTest::newRow("left across the point") << 7 << int(Qt::Key_Left) << 6;
    QTest::newRow("right") << 0 << int(Qt::Key_Right) << 1;
    QTest::newRow("left") << 8 << int(Qt::Key_Left) << 7;
}

void TestWindow::arrows() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    // Focus on the start field.
    Digit(from)->setFocus();
    // The start field's selection is cleared before the key, so the check after it sees the
    // landing field's own selection.
    Digit(from)->deselect();
    // Presses and releases the arrow.
    TypeKey(static_cast<Qt::Key>(key));
    // The focus landed on the expected field.
    QCOMPARE(QApplication::focusWidget(), Digit(to));
    // The landing field's "0" is selected.
    QCOMPARE(Digit(to)->selectedText(), QStringLiteral("0"));
}

void TestWindow::heldArrowMovesOnce() {
    // Focus on field 2.
    Digit(2)->setFocus();
    // The key goes down once and is then held.
    QTest::keyPress(Digit(2), Qt::Key_Right);
    for (int i = 0; i < 3; ++i) {
        // Auto-repeat sends releases too; they move nothing.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), true);
        // The repeated release.
        QApplication::sendEvent(QApplication::focusWidget(), &release);
        // The repeated press.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        // Sent to the field that has the focus.
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
    // Three repeats moved nothing.
    QCOMPARE(QApplication::focusWidget(), Digit(2));
    // The real release moves the focus one field.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Right);
    // It lands on field 3.
    QCOMPARE(QApplication::focusWidget(), Digit(3));
}

void TestWindow::clickSelectsDigit() {
    // A click inside field 5.
    QTest::mouseClick(Digit(5), Qt::LeftButton, {}, QPoint(20, 10));
    // The click gives field 5 the focus.
    QCOMPARE(QApplication::focusWidget(), Digit(5));
    // It selects the digit rather than placing the caret.
    QCOMPARE(Digit(5)->selectedText(), QStringLiteral("0"));
    // A second click on the selected digit selects it again.
    QTest::mouseClick(Digit(5), Qt::LeftButton, {}, QPoint(13, 10));
    // The digit is still selected.
    QCOMPARE(Digit(5)->selectedText(), QStringLiteral("0"));
    // Typing then replaces the selected digit.
    TypeText(QStringLiteral("4"));
    // Field 5 holds the 4.
    QCOMPARE(Digit(5)->text(), QStringLiteral("4"));
    // The focus moved on to field 6.
    QCOMPARE(QApplication::focusWidget(), Digit(6));
}

void TestWindow::pastedLetterMovesOn() {
    // Puts a letter on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("x"));
    // Where the platform keeps no clipboard the text does not come back, and the test is skipped.
    if (QApplication::clipboard()->text() != QStringLiteral("x")) QSKIP("no clipboard");
    // Focus on field 2.
    Digit(2)->setFocus();
    // Ctrl+V pastes the clipboard.
    QTest::keyClick(Digit(2), Qt::Key_V, Qt::ControlModifier);
    // The pasted letter is not filtered out.
    QCOMPARE(Digit(2)->text(), QStringLiteral("x"));
    // The paste counts as text changed, so the focus moves on like a typed digit.
    QCOMPARE(QApplication::focusWidget(), Digit(3));
    // The letter is there for the write-base-reading command to reject.
    QCOMPARE(qm::StrToInt(Digit(2)->text().toStdString()), std::nullopt);
}

void TestWindow::programmaticSet() {
    // The focus starts outside the digit row.
    Edit("RechargeCountEdit")->setFocus();
    // Changes a field's text from the program, not by typing.
    auto set = [](qm::Input input, const char* text) {
        Form()->FieldEdit(input)->setText(QString::fromUtf8(text));
    };
    set(qm::Input::Digit2, "0");
    // Setting "0" into field 2, which already holds "0", leaves the focus where it was.
    QCOMPARE(QApplication::focusWidget(), Edit("RechargeCountEdit"));
    set(qm::Input::Digit2, "7");
    // Field 2 holds the 7.
    QCOMPARE(Digit(2)->text(), QStringLiteral("7"));
    // The 7 pulls the focus into the row, on the next field.
    QCOMPARE(QApplication::focusWidget(), Digit(3));
    // Field 3's "0" is selected there.
    QCOMPARE(Digit(3)->selectedText(), QStringLiteral("0"));
    // A change of the last field moves nothing; an emptied field passes the focus left.
    set(qm::Input::Digit8, "9");
    // A change of the last field leaves the focus on field 3.
    QCOMPARE(QApplication::focusWidget(), Digit(3));
    set(qm::Input::Digit5, "");
    // Emptying field 5 moves the focus to field 4, the field to its left.
    QCOMPARE(QApplication::focusWidget(), Digit(4));
    // Other fields move nothing.
    set(qm::Input::Meter, "12345678");
    // The meter field takes the text.
    QCOMPARE(Edit("EditTabAdd")->text(), QStringLiteral("12345678"));
    // The focus stays where it was.
    QCOMPARE(QApplication::focusWidget(), Digit(4));
}

// The row as one value: nine texts in, nine texts out, each set as if typed.
void TestWindow::digitRowValue() {
    // The row is the group box named GroupBoxInstrumentNumber, found as a qm::DigitRow. The nine
    // fields and the point label LabelDian are its children.
    auto* row = Form()->findChild<qm::DigitRow*>(QStringLiteral("GroupBoxInstrumentNumber"));
    // Fails if the group box is not a qm::DigitRow.
    QVERIFY(row);
    // All nine start as "0".
    QCOMPARE(row->Digits(), QStringList(qm::kBaseDigits, QStringLiteral("0")));
    // Field i of the row is the window's digit i.
    for (int i = 0; i < qm::kBaseDigits; ++i) QCOMPARE(row->Field(i), Digit(i));
    // Field 7 belongs to the row.
    QCOMPARE(Digit(7)->parentWidget(), row);
    // The point label belongs to the row too.
    QCOMPARE(Form()->findChild<QLabel*>(QStringLiteral("LabelDian"))->parentWidget(), row);

    // The focus starts outside the row.
    Edit("RechargeCountEdit")->setFocus();
    // Sets the nine digits as if typed, one character per field from the left.
    row->SetDigits(u"012345678");
    // The nine fields now hold 0 to 8.
    QCOMPARE(row->Digits(), QString("0,1,2,3,4,5,6,7,8").split(u','));
    // "0" into field 0 changes nothing; every other digit passed the focus on, and the last
    // field keeps it.
    QCOMPARE(QApplication::focusWidget(), Digit(8));
    // Fewer characters set fewer fields; an emptied field stays empty.
    Digit(4)->clear();
    // "99" sets fields 0 and 1 only. The rest keep their digits, and field 4, emptied just before,
    // stays empty: 9,9,2,3,,5,6,7,8.
    row->SetDigits(u"99");
    QCOMPARE(row->Digits(), QString("9,9,2,3,,5,6,7,8").split(u','));
}

// --- About dialog -------------------------------------------------------------------------

void TestWindow::aboutDialogTwice() {
    // The picture of the first opening.
    QImage first;
    // The dialog can only be inspected while its modal loop runs, so every check happens inside
    // the poll.
    WhenModal<TAboutSystemForm>([&first](TAboutSystemForm* about) {
        // Grabs the first picture while the dialog is open.
        first = about->grab().toImage();
        // The dialog's title.
        QCOMPARE(about->windowTitle(), QStringLiteral("关于软件"));
        // Its size, 205 by 124 pixels.
        QCOMPARE(about->size(), QSize(205, 124));
        // It has no maximize button.
        QVERIFY(!(about->windowFlags() & Qt::WindowMaximizeButtonHint));
        // The dialog's OK button.
        auto* button = about->findChild<QPushButton*>(QStringLiteral("AboutSystemButton"));
        // The button's text.
        QCOMPARE(button->text(), QStringLiteral("确定"));
        // Its size, 158 by 25 pixels.
        QCOMPARE(button->size(), QSize(158, 25));
        // The OK button has the focus when the dialog opens.
        QCOMPARE(QApplication::focusWidget(), button);
        // The label showing the program's name.
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("AboutSystemNameLabel"))->text(),
                 QStringLiteral("名称：Quillmere"));
        // The author label starts with its caption.
        QVERIFY(about->findChild<QLabel*>(QStringLiteral("AuthorLabel"))
                    ->text()
                    .startsWith(QStringLiteral("作者：")));
        // No telephone number is configured for this build: the version and build date.
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("AboutSystemReleaseLabel"))->text(),
                 QStringLiteral("版本：%1 %2").arg(qm::ProgramVersion(), qm::BuildDateText()));
        // The shown version is the one the build defines.
        QCOMPARE(qm::ProgramVersion(), QStringLiteral(QM_PROJECT_VERSION));
        // Each label's preferred width fits the width it is given.
        for (const QLabel* label : about->findChildren<QLabel*>())
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
        // A click on the OK button ends the loop and lets trigger return.
        QTest::mouseClick(button, Qt::LeftButton);
    });
    // Opens the dialog; this returns when it closes.
    Form()->AboutN->trigger();
    // The dialog is hidden again.
    QVERIFY(!Form()->AboutDialog()->isVisible());
    // The poll ran and grabbed a picture.
    QVERIFY(!first.isNull());

    // The second opening looks the same; the close box ends it as well.
    QImage second;
    WhenModal<TAboutSystemForm>([&second](TAboutSystemForm* about) {
        // Grabs the second picture before closing.
        second = about->grab().toImage();
        // Closes the dialog by its close box.
        about->close();
    });
    // Opens the dialog again.
    Form()->AboutN->trigger();
    // It is hidden again.
    QVERIFY(!Form()->AboutDialog()->isVisible());
    // Pixel for pixel the same as the first opening.
    QCOMPARE(second, first);
    // The main window is still enabled.
    QVERIFY(Form()->isEnabled());
}

// --- Communication log ----------------------------------------------------------------------

void TestWindow::stampedAndPlainLines() {
    // The prefix of a stamped line: "[" + the time stamp + "] ".
    const QString stamp = QLatin1Char('[') + qm::log::TimeStamp(kSaveTime) + QStringLiteral("] ");
    // Focus in a field.
    Edit("EditFactoryAdd")->setFocus();
    // A stamped line.
    Form()->WriteLogPrintMemo(QStringLiteral("发送 68 AA"));
    // A stamped line takes the focus to the log.
    QCOMPARE(QApplication::focusWidget(), Memo());
    // The focus goes back to the field.
    Edit("EditFactoryAdd")->setFocus();
    // A plain line.
    Form()->WritePlainLine(QStringLiteral("累计用量：12"));
    // A plain line leaves the focus where it was.
    QCOMPARE(QApplication::focusWidget(), Edit("EditFactoryAdd"));
    // An empty plain line adds a bare CR LF.
    Form()->WritePlainLine(QString());
    // LogText ends every line with CR LF.
    QCOMPARE(Form()->LogText(), stamp + QStringLiteral("发送 68 AA\r\n累计用量：12\r\n\r\n"));
    // A text with CR LF inside shows as several lines, the stamp on the first only.
    Form()->WriteLogPrintMemo(QStringLiteral("a\r\nb"));
    // The stamp is on "a" only.
    QVERIFY(Form()->LogText().endsWith(stamp + QStringLiteral("a\r\nb\r\n")));
    // Five lines: the stamped one, 累计用量, the empty one, a and b.
    QCOMPARE(Memo()->lineCount(), 5);
}

void TestWindow::textEndingInCrLf() {
    // The text's own CR LF is kept and the line's CR LF is added, so an empty line follows.
    Form()->WritePlainLine(QStringLiteral("余量：5\r\n"));
    // The text's own CR LF, then the line's.
    QCOMPARE(Form()->LogText(), QStringLiteral("余量：5\r\n\r\n"));
    // The log now has content.
    QVERIFY(!Memo()->isEmpty());
}

void TestWindow::midnightStamp() {
    // Half a second after midnight.
    const QDateTime midnight(QDate(2022, 7, 30), QTime(0, 0, 0, 500));
    // Pins the clock to that moment.
    Form()->SetClock([midnight] { return midnight; });
    // A stamped line at that time.
    Form()->WriteLogPrintMemo(QStringLiteral("x"));
    // The date in the system locale's short format.
    const QString date = QLocale::system().toString(midnight.date(), QLocale::ShortFormat);
    // At that time the stamp is that date alone.
    QCOMPARE(Form()->LogText(), QLatin1Char('[') + date + QStringLiteral("] x\r\n"));
}

void TestWindow::endOfLogInView() {
    // 200 lines, each 300 characters wide, so that both scroll bars are needed.
    for (int i = 0; i < 200; ++i) {
        Form()->WritePlainLine(QStringLiteral("%1 ").arg(i) + QString(300, u'A'));
    }
    // The log's vertical scroll bar.
    QScrollBar* vertical = Memo()->verticalScrollBar();
    // Whether the caret lies inside the visible part of the log.
    const auto caretInView = [] {
        return Memo()->viewport()->rect().contains(Memo()->caretRect());
    };
    // QTRY because the scroll to the end may happen after the writes return.
    QTRY_VERIFY(caretInView());
    // Scrolled well down.
    QVERIFY(vertical->value() > 150);
    // The long lines do not scroll the view sideways.
    QCOMPARE(Memo()->horizontalScrollBar()->value(), 0);
    // The operator scrolls up and selects something; the next line brings the end back.
    vertical->setValue(0);
    // Selects part of the first line.
    Memo()->setSelection({0, 0}, {0, 5});
    // The selection is there.
    QVERIFY(Memo()->hasSelection());
    // A new stamped line.
    Form()->WriteLogPrintMemo(QStringLiteral("last"));
    // The view comes back to the end.
    QTRY_VERIFY(caretInView());
    // Scrolled well down again.
    QVERIFY(vertical->value() > 150);
    // The new line drops the selection.
    QVERIFY(!Memo()->hasSelection());
    // The caret ends past the last line, in column 0.
    QCOMPARE(Memo()->caret(), (qm::LogView::Position{Memo()->lineCount(), 0}));
}

void TestWindow::saveEmptyLog() {
    // With an empty log, LogButton asks nothing.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);
    // No box.
    QVERIFY(boxes_.empty());
    // No file was written.
    QVERIFY(QDir().entryList(QDir::Files).isEmpty());
}

void TestWindow::saveAnswerNo() {
    // The log has a line.
    Form()->WriteLogPrintMemo(QStringLiteral("发送"));
    // The save question will be answered No.
    answer_ = QMessageBox::No;
    // Presses LogButton.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);
    // One box.
    QCOMPARE(boxes_.size(), std::size_t(1));
    // It is a question.
    QCOMPARE(boxes_[0].kind, qm::boxes::Kind::Question);
    // Its caption.
    QCOMPARE(boxes_[0].caption, QStringLiteral("警告"));
    // It asks whether to save before clearing.
    QCOMPARE(boxes_[0].text, QStringLiteral("清除前是否保存通信日志"));
    // Answered No, the log is still cleared.
    QVERIFY(Memo()->isEmpty());
    // No file was written.
    QVERIFY(QDir().entryList(QDir::Files).isEmpty());
}

void TestWindow::saveAnswerYes() {
    // A stamped line.
    Form()->WriteLogPrintMemo(QStringLiteral("发送 68 AA 16"));
    // A plain line ending in CR LF.
    Form()->WritePlainLine(QStringLiteral("阀门：开\r\n"));
    // The text is taken before the click, because the save clears the log.
    const QString expected = Form()->LogText();
    // The save question will be answered Yes.
    answer_ = QMessageBox::Yes;
    bool clearedBeforeNotice = false;
    // Records whether the log was already empty when the notice came.
    onBox_ = [&](const qm::boxes::Box& box) {
        if (box.kind == qm::boxes::Kind::Notice) clearedBeforeNotice = Memo()->isEmpty();
    };
    // Presses LogButton.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);

    // The name is built from the pinned clock.
    const QString name = QStringLiteral("通信日志2022-07-30-09-05-07.txt");
    // The question and then the notice.
    QCOMPARE(boxes_.size(), std::size_t(2));
    // The second box is a notice.
    QCOMPARE(boxes_[1].kind, qm::boxes::Kind::Notice);
    // Its caption.
    QCOMPARE(boxes_[1].caption, QStringLiteral("警告"));
    // The notice names the saved file.
    QCOMPARE(boxes_[1].text, QStringLiteral("通信日志已保存--文件名为:") + name);
    // The log is cleared only after the notice.
    QVERIFY(!clearedBeforeNotice);
    // The log is empty afterwards.
    QVERIFY(Memo()->isEmpty());

    // Exactly one file, with that name.
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{name});
    // Opens the saved file by its name.
    QFile file(name);
    // The file can be read.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // All of its bytes.
    const QByteArray bytes = file.readAll();
    // The file holds LogText as UTF-8, CR LF endings included.
    QCOMPARE(bytes, expected.toUtf8());
    // The file starts with the first line's stamp.
    QVERIFY(bytes.startsWith('['));
    QVERIFY(bytes.endsWith("\xE5\xBC\x80\r\n\r\n"));  // "开", CR LF, the empty line's CR LF
}

void TestWindow::linesDuringNoticeSurvive() {
    // The line that gets saved.
    Form()->WriteLogPrintMemo(QStringLiteral("saved"));
    // The save question will be answered Yes.
    answer_ = QMessageBox::Yes;
    onBox_ = [](const qm::boxes::Box& box) {
        // The timeout or a reply can log while the notice is open.
        if (box.kind == qm::boxes::Kind::Notice) Form()->WritePlainLine(QStringLiteral("late"));
    };
    // Presses LogButton.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);
    // The clear after the notice removes only what was saved; the line written while the notice
    // was open stays.
    QCOMPARE(Form()->LogText(), QStringLiteral("late\r\n"));
    // The saved file.
    QFile file(QStringLiteral("通信日志2022-07-30-09-05-07.txt"));
    // The file can be read.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The late line is not in the saved file.
    QVERIFY(!file.readAll().contains("late"));
}

void TestWindow::secondSaveSameSecond() {
    // Every save question will be answered Yes.
    answer_ = QMessageBox::Yes;
    // The first line.
    Form()->WritePlainLine(QStringLiteral("first"));
    // The first save.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);
    // The second line.
    Form()->WritePlainLine(QStringLiteral("second"));
    // The second save.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);
    // Both saves fall in the same second and give the same name, so there is still one file.
    QCOMPARE(QDir().entryList(QDir::Files).size(), 1);
    // The saved file.
    QFile file(QStringLiteral("通信日志2022-07-30-09-05-07.txt"));
    // The file can be read.
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The second save replaced the first: the file holds only the second line.
    QCOMPARE(file.readAll(), QByteArray("second\r\n"));
}

void TestWindow::saveFailsKeepsLog() {
    // The working directory goes away: the file cannot be created.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
    // A directory inside the test's temporary one.
    const QString gone = tempDir_->path() + QStringLiteral("/gone");
    // Creates it.
    QVERIFY(QDir().mkpath(gone));
    // Makes it the current directory.
    QVERIFY(QDir::setCurrent(gone));
    // Removes it while it is current, so a file cannot be created there.
    QVERIFY(QDir().rmdir(gone));

    // The line to keep.
    Form()->WriteLogPrintMemo(QStringLiteral("keep me"));
    // The log's text before the save.
    const QString before = Form()->LogText();
    // The save question will be answered Yes.
    answer_ = QMessageBox::Yes;
    // Presses LogButton.
    QTest::mouseClick(Button(QStringLiteral("LogButton")), Qt::LeftButton);
    // The question, then an error box.
    QCOMPARE(boxes_.size(), std::size_t(2));
    // The second box is an error.
    QCOMPARE(boxes_[1].kind, qm::boxes::Kind::Error);
    // Its caption.
    QCOMPARE(boxes_[1].caption, QStringLiteral("警告"));
    // The error names the file that could not be written.
    QVERIFY2(boxes_[1].text.contains(QStringLiteral("通信日志2022-07-30-09-05-07.txt")),
             qPrintable(boxes_[1].text));
    // The log is kept as it was.
    QCOMPARE(Form()->LogText(), before);
    // Returns to the test's directory, so that cleanup removes the temporary one from a directory
    // that exists.
    QVERIFY(QDir::setCurrent(tempDir_->path()));
    // The removed directory is still gone.
    QVERIFY(!QFileInfo::exists(gone));
}

// --- The window as the reply decoding sees it -------------------------------------------------

void TestWindow::logLinesAndValve() {
    // Focus in a field.
    Edit("EditFactoryAdd")->setFocus();
    // A plain line.
    Form()->WritePlainLine(QStringLiteral("剩余金额：-5"));
    // The plain line leaves the focus in the field.
    QCOMPARE(QApplication::focusWidget(), Edit("EditFactoryAdd"));
    // A stamped line.
    Form()->WriteLogPrintMemo(QStringLiteral("读取表号命令回显：68 AA"));
    // The stamped line takes the focus to the log.
    QCOMPARE(QApplication::focusWidget(), Memo());
    // The plain line comes first, then the stamped one.
    QVERIFY(Form()->LogText().startsWith(QStringLiteral("剩余金额：-5\r\n[")));
    // The log ends with the stamped line.
    QVERIFY(Form()->LogText().endsWith(QStringLiteral("] 读取表号命令回显：68 AA\r\n")));

    // SetValveState checks the radio button for each choice.
    Form()->SetValveState(qm::ValveChoice::Close);
    // The close button is checked.
    QVERIFY(Form()->findChild<QRadioButton*>(QStringLiteral("VavleCloseRadioButton"))->isChecked());
    // Back to open.
    Form()->SetValveState(qm::ValveChoice::Open);
    // The open button is checked.
    QVERIFY(Form()->findChild<QRadioButton*>(QStringLiteral("VavleOpenRadioButton"))->isChecked());
    // Neither change raises a box.
    QVERIFY(boxes_.empty());
}

void TestWindow::applyReplies() {
    // The address reply sets its fields before its line is logged.
    QString addressAtLog;
    // A reply carrying the address that MakeReply packs.
    const qm::Reply address = Decoded(MakeReply(0x83, 0x81, 0x0A, {}));
    // Applies the address reply to the window.
    Form()->ApplyReply(address);
    // The two fields take the reply's address.
    QCOMPARE(Edit("EditFactoryAdd")->text(), QStringLiteral("786710"));
    QCOMPARE(Edit("EditTabAdd")->text(), QStringLiteral("45342312"));
    // The reply's own logText is the log's last line.
    QVERIFY(Form()->LogText().endsWith(QString::fromStdString(address.logText) + "\r\n"));

    // Read data: its lines, then the nine digits and the valve.
    const std::vector<std::uint8_t> data = {0x00, 0xBC, 0x61, 0x4E, 0xFF, 0xFF, 0xFF,
                                            0xFB, 0x00, 0x00, 0x03, 0xE8, 0x01, 0x25};
    // A data reply built from the bytes above.
    Form()->ApplyReply(Decoded(MakeReply(0x81, 0x90, 0x1F, data)));
    // The nine digits joined left to right.
    QString digits;
    for (int i = 0; i < qm::kBaseDigits; ++i) digits += Digit(i)->text();
    // The row reads 012345678.
    QCOMPARE(digits, QStringLiteral("012345678"));
    // The valve shows closed.
    QVERIFY(Form()->findChild<QRadioButton*>(QStringLiteral("VavleCloseRadioButton"))->isChecked());
    // Among the reply's lines.
    QVERIFY(Form()->LogText().contains(QStringLiteral("剩余用量：-5\r\n")));
    // The reply's lines end with the meter status and an empty line.
    QVERIFY(Form()->LogText().endsWith(
        QStringLiteral("仪表状态：[阀门:关闭][电压:欠压][磁扰:异常]\r\n\r\n")));
    // No box.
    QVERIFY(boxes_.empty());
}

void TestWindow::conversionError() {
    // The recharge check cannot convert an emptied amount: the box comes once the received
    // data has been handled, and the reply's line is logged without the check's lines.
    Edit("RechargeDataEdit")->clear();
    // Recharge data for the window's own address, 5 recharges and 837.
    const qm::RechargeData scrambled = qm::ScrambleRecharge(
        qm::PackMeterAddress(qm::ComposeMeterAddress("786710", "45342312")), 5, 837);
    // A reply carrying that data.
    const qm::Reply reply =
        Decoded(MakeReply(0x84, 0xA0, 0x13, {scrambled.begin(), scrambled.end()}));
    // Applies the reply.
    Form()->ApplyReply(reply);
    // No box while ApplyReply runs; the box comes later, from the event loop.
    QVERIFY(boxes_.empty());
    // The reply's line is logged.
    QVERIFY(Form()->LogText().endsWith(QString::fromStdString(reply.logText) + "\r\n"));
    // QTRY lets the event loop run until the box arrives.
    QTRY_COMPARE(boxes_.size(), std::size_t(1));
    // It is an error box.
    QCOMPARE(boxes_[0].kind, qm::boxes::Kind::Error);
    // Its caption.
    QCOMPARE(boxes_[0].caption, QStringLiteral("警告"));
    // The message quotes the empty text that could not be converted.
    QCOMPARE(boxes_[0].text, QStringLiteral("'' is not a valid integer value"));
    // The box belongs to the form.
    QCOMPARE(boxes_[0].owner, Form());
    // None of the check's lines were logged.
    QVERIFY(!Form()->LogText().contains(QStringLiteral("表内充值次数")));
}

void TestWindow::realBoxes() {
    // Without an answerer the qm::boxes calls show real QMessageBox windows, which the polls
    // inspect and close.
    qm::boxes::SetAnswerer(nullptr);
    // Focus in a field.
    Edit("RechargeCountEdit")->setFocus();

    WhenModal<QMessageBox>([](QMessageBox* box) {
        // The question's caption.
        QCOMPARE(box->windowTitle(), QStringLiteral("警告"));
        // The question's icon.
        QCOMPARE(box->icon(), QMessageBox::Question);
        // Yes and No buttons.
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        // No is the default button.
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QTest::keyClick(box, Qt::Key_Return);  // the default: No
    });
    // Confirm returns false for No.
    QVERIFY(!qm::boxes::Confirm(Form(), QStringLiteral("q")));
    // The field that had the focus keeps it.
    QCOMPARE(Form()->focusWidget(), Edit("RechargeCountEdit"));

    WhenModal<QMessageBox>([](QMessageBox* box) {
        // The notice's caption.
        QCOMPARE(box->windowTitle(), QStringLiteral("警告"));
        // A notice has no icon.
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        // And an OK button alone.
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        // Clicking OK closes the notice.
        box->button(QMessageBox::Ok)->click();
    });
    // Shows the notice.
    qm::boxes::Notice(Form(), QStringLiteral("n"));

    WhenModal<QMessageBox>([](QMessageBox* box) {
        // The error's caption.
        QCOMPARE(box->windowTitle(), QStringLiteral("警告"));
        // An error has the critical icon.
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // The error's text.
        QCOMPARE(box->text(), QStringLiteral("'x' is not a valid integer value"));
        // Clicking OK closes the error.
        box->button(QMessageBox::Ok)->click();
    });
    // Shows the error.
    qm::boxes::Error(Form(), QStringLiteral("'x' is not a valid integer value"));

    WhenModal<QMessageBox>([](QMessageBox* box) {
        // The serial notice has its own title.
        QCOMPARE(box->windowTitle(), QStringLiteral("Notice"));
        // It has no icon.
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        // It has no parent window.
        QCOMPARE(box->parentWidget(), nullptr);
        // Clicking OK closes it.
        box->button(QMessageBox::Ok)->click();
    });
    // Shows the serial notice.
    qm::boxes::SerialNotice(QStringLiteral("串口打开失败!"));
}

void TestWindow::focusBackAfterNo_data() {
    // Whether a real box is shown.
    QTest::addColumn<bool>("realBox");
    // Whether a stamped line is logged while the question is up.
    QTest::addColumn<bool>("lineMeanwhile");
    // Four rows: a recorded or a real box, each with or without a stamped line while the question
    // is open.
    QTest::newRow("answered No") << false << false;
    QTest::newRow("a stamped line while asked") << false << true;
    QTest::newRow("real box") << true << false;
    QTest::newRow("real box, a stamped line while asked") << true << true;
}

// No leaves the focus in the field the operator was in, also when a late reply or the timeout
// logged a stamped line (which takes the focus to the log) while the question was open.
void TestWindow::focusBackAfterNo() {
    QFETCH(bool, realBox);
    QFETCH(bool, lineMeanwhile);
    // A stamped line pulls the focus to the log, and the check makes sure it did before No is
    // given.
    const auto logMeanwhile = [lineMeanwhile] {
        if (!lineMeanwhile) return;
        Form()->WriteLogPrintMemo(QStringLiteral("命令超时请检查线路！"));
        QCOMPARE(Form()->focusWidget(), Memo());
    };
    // A real box is answered by the poll; a recorded box has the hook run before the recorded
    // answer, No, is returned.
    if (realBox) {
        qm::boxes::SetAnswerer(nullptr);
        WhenModal<QMessageBox>([logMeanwhile](QMessageBox* box) {
            // Logs the line while the box is open.
            logMeanwhile();
            // Answers No.
            box->button(QMessageBox::No)->click();
        });
    } else {
        onBox_ = [logMeanwhile](const qm::boxes::Box&) { logMeanwhile(); };
    }
    // Focus in a field.
    Edit("RechargeCountEdit")->setFocus();
    // ClearDataButton asks its question.
    QTest::mouseClick(Button(QStringLiteral("ClearDataButton")), Qt::LeftButton);
    // Offscreen there is no window manager to hand the activation back after a box.
    QApplication::setActiveWindow(Form());
    // After No the focus is back in the field the operator was in.
    QTRY_COMPARE(QApplication::focusWidget(), Edit("RechargeCountEdit"));
    // The form's own focus widget is that field too.
    QCOMPARE(Form()->focusWidget(), Edit("RechargeCountEdit"));
    // The log holds a line only in the rows that wrote one.
    QCOMPARE(Form()->LogText().isEmpty(), !lineMeanwhile);
}

// The pointer was over LinkSetButton when a menu or a modal box took the mouse, and it has
// moved away meanwhile: the button never heard it leave. Once the menu or box has gone, the
// button shows no hover frame.
void TestWindow::hoverFrameCleared() {
    // The button whose hover frame is checked.
    QToolButton* link = Button(QStringLiteral("LinkSetButton"));
    // The button as it looks with no hover frame.
    const QImage plain = link->grab().toImage();
    // Makes the button believe the pointer is over it while the real cursor is away from every
    // window.
    const auto hoveredLastHeard = [link, &plain] {
        // The window is made active.
        QApplication::setActiveWindow(Form());
        // Moves the pointer away.
        QCursor::setPos(QPoint(0, 0));  // away from every window
        // Handles the events the move queued.
        QApplication::processEvents();
        // What the button heard last: the pointer entering.
        const QPointF center = QRectF(link->rect()).center();
        const QPointF global = link->mapToGlobal(center);
        // WA_UnderMouse is set by hand, and the enter and hover-enter events are sent straight to
        // the button, without a real pointer move.
        link->setAttribute(Qt::WA_UnderMouse, true);
        // The enter event.
        QEnterEvent enter(center, center, global);
        // Sent straight to the button.
        QApplication::sendEvent(link, &enter);
        // The hover-enter event.
        QHoverEvent hoverEnter(QEvent::HoverEnter, center, global, QPointF(-1, -1));
        // Sent straight to the button.
        QApplication::sendEvent(link, &hoverEnter);
        // The picture differs from the plain one, so the frame shows.
        QTRY_VERIFY(link->grab().toImage() != plain);  // the frame shows
    };

    // Three rounds: the popup menu, the About dialog opened from the menu's action, and the link
    // dialog opened by a click.
    hoveredLastHeard();
    // A right click on the button.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            link->mapToGlobal(QPoint(10, 10)));
    // Sent straight to the button.
    QApplication::sendEvent(link, &event);
    // The popup menu opens.
    QTRY_COMPARE(QApplication::activePopupWidget(), Form()->AboutPopupMenu);
    // Closes the menu.
    Form()->AboutPopupMenu->close();
    // The button no longer thinks the pointer is over it.
    QTRY_VERIFY(!link->underMouse());
    // The frame is gone.
    QTRY_COMPARE(link->grab().toImage(), plain);

    hoveredLastHeard();
    // Closes the About dialog as soon as it shows.
    WhenModal<TAboutSystemForm>([](TAboutSystemForm* about) { about->close(); });
    // Opens the About dialog from the menu's action.
    Form()->AboutN->trigger();
    // The button no longer thinks the pointer is over it.
    QTRY_VERIFY(!link->underMouse());
    // The frame is gone.
    QTRY_COMPARE(link->grab().toImage(), plain);

    hoveredLastHeard();
    // Rejects the link dialog as soon as it shows.
    WhenModal<TLinkSetForm>([](TLinkSetForm* dialog) { dialog->reject(); });
    // The click opens the link dialog.
    link->click();
    // The button no longer thinks the pointer is over it.
    QTRY_VERIFY(!link->underMouse());
    // The frame is gone.
    QTRY_COMPARE(link->grab().toImage(), plain);

    // While the pointer is over the button, the frame stays.
    QTest::mouseMove(link, link->rect().center());
    // A real move of the pointer onto the button.
    QTRY_VERIFY(link->underMouse());
    // The button with its hover frame.
    const QImage hovered = link->grab().toImage();
    // Rejects the link dialog as soon as it shows.
    WhenModal<TLinkSetForm>([](TLinkSetForm* dialog) { dialog->reject(); });
    // The click opens the link dialog.
    link->click();
    // The pointer never left, so the button still counts as under the mouse.
    QVERIFY(link->underMouse());
    // The frame still shows.
    QCOMPARE(link->grab().toImage(), hovered);
}

// One pixel, drawn, between the two status panels; the panels keep the text's full height.
void TestWindow::statusBarDivider() {
    // The divider between the two panels.
    auto* divider = Form()->findChild<QFrame*>(QStringLiteral("StatusDivider"));
    // Fails if there is no divider.
    QVERIFY(divider);
    // The port panel.
    const QLabel* port = Form()->StatusPanel(0);
    // The build panel.
    const QLabel* built = Form()->StatusPanel(1);
    // The divider is one pixel wide.
    QCOMPARE(divider->width(), 1);
    // It lies between the two panels.
    QVERIFY(port->geometry().right() < divider->x());
    QVERIFY(divider->x() < built->x());
    // The status bar is 16 pixels high.
    QCOMPARE(Form()->statusBar()->height(), 16);
    // The divider takes no height from the panels: their text has all the bar gives them.
    for (const QLabel* panel : {port, built}) {
        // Each panel is as high as the divider.
        QCOMPARE(panel->height(), divider->height());
        // The panel's text area is the panel's full height.
        QCOMPARE(panel->contentsRect().height(), panel->height());
        // At least the font's pixel size.
        QVERIFY(panel->height() >= panel->font().pixelSize());
    }

    // A picture of the status bar.
    const QImage bar = Form()->statusBar()->grab().toImage();
    // The middle row of the divider.
    const int y = divider->y() + divider->height() / 2;
    // The divider's pixel differs from the pixel two to its left, so a line is drawn there rather
    // than a gap left.
    QVERIFY(bar.pixelColor(divider->x(), y) != bar.pixelColor(divider->x() - 2, y));
    // And from the pixel two to its right.
    QVERIFY(bar.pixelColor(divider->x(), y) != bar.pixelColor(divider->x() + 2, y));
}

void TestWindow::portListShowsLongPathsWhole_data() {
    // The style the drop-down is given.
    QTest::addColumn<QString>("style");
    // Fusion widens its popup by itself; the Windows style drops a list as wide as the box.
    QTest::newRow("Fusion") << "Fusion";
    // Windows.
    QTest::newRow("Windows") << "Windows";
}

// The port drop-down stays 80 pixels wide in the dialog; its list shows a long device path
// whole, whatever the style.
void TestWindow::portListShowsLongPathsWhole() {
    QFETCH(QString, style);
    // A device path far wider than the 80-pixel box.
    const QString longPath = QStringLiteral("/tmp/ttyAUTOMATIC-TEST-STATION-07-METER-LINE");
    // The variable adds the long path to the dialog's list of ports.
    qputenv("QUILLMERE_EXTRA_PORTS", longPath.toLocal8Bit());
    // Filled in by the poll, because the click below blocks until the dialog is rejected.
    int listWidth = 0;
    int textWidth = 0;
    int boxWidth = 0;
    WhenModal<TLinkSetForm>([&](TLinkSetForm* dialog) {
        // The port drop-down.
        QComboBox* ports = dialog->portBox();
        // Parented to the drop-down, so the style is deleted with it.
        QStyle* own = QStyleFactory::create(style);
        // The style exists on this platform.
        QVERIFY(own);
        // Gives the style its parent.
        own->setParent(ports);
        // The drop-down uses the style.
        ports->setStyle(own);
        // The long path's row.
        const int index = ports->findText(longPath);
        // The long path is in the list.
        QVERIFY(index >= 0);
        // Selects it.
        ports->setCurrentIndex(index);
        // Opens the drop-down's list.
        ports->showPopup();
        // The list that drops down.
        QAbstractItemView* list = ports->view();
        // QTRY until the list is visible.
        QTRY_VERIFY(list->isVisible());
        // The row's own width.
        listWidth = list->visualRect(list->model()->index(index, 0)).width();
        // Capped by the viewport's width, so a row wider than the visible list does not count as
        // showing its text whole.
        listWidth = std::min(listWidth, list->viewport()->width());
        // The width of the path's text.
        textWidth = list->fontMetrics().horizontalAdvance(longPath);
        // The drop-down's own width.
        boxWidth = ports->width();
        // Closes the list.
        ports->hidePopup();
        // Rejecting the dialog ends its loop.
        dialog->reject();
    });
    // The click opens the dialog; this returns when the poll rejects it.
    QTest::mouseClick(Button(QStringLiteral("LinkSetButton")), Qt::LeftButton);
    // Removed after the dialog, so later tests see the usual port list.
    qunsetenv("QUILLMERE_EXTRA_PORTS");
    // The drop-down stays 80 pixels wide.
    QCOMPARE(boxWidth, 80);
    // The visible row is wider than the text.
    QVERIFY2(listWidth > textWidth,
             qPrintable(QStringLiteral("%1 %2").arg(listWidth).arg(textWidth)));
}

void TestWindow::closeAsksNothing() {
    // A line that has not been saved.
    Form()->WriteLogPrintMemo(QStringLiteral("unsaved"));
    // Closing is allowed even with that line in the log.
    QVERIFY(Form()->close());
    // Closing asks no question.
    QVERIFY(boxes_.empty());
    // And writes no file.
    QVERIFY(QDir().entryList(QDir::Files).isEmpty());
}

void TestWindow::renderWindow() {
    // QM_WINDOW_PNG=<path> writes the picture of the window (for the documentation).
    const qm::BuiltFrame frame =
        qm::BuildFrame(qm::Command::ReadData, qm::CommandInputs::Initial(), {});
    // The frame has bytes.
    QVERIFY(frame.count > 0);
    // Logged the way a sent command is logged, so the picture shows a typical line.
    Form()->WriteLogPrintMemo(QString::fromStdString(
        qm::SentLogText(qm::Info(qm::Command::ReadData).caption, frame.buffer.data(),
                        static_cast<std::size_t>(frame.count))));
    // A picture of the whole window.
    const QImage image = Form()->grab().toImage();
    // The picture has the window's fixed size, 566 by 386 pixels.
    QCOMPARE(image.size(), QSize(566, 386));
    // The path to write the picture to, if any.
    const QString path = qEnvironmentVariable("QM_WINDOW_PNG");
    // Writes the picture only when the path is set.
    if (!path.isEmpty()) QVERIFY(image.save(path));
}

// Creates the application object and runs every private slot of TestWindow in declaration order,
// with init and cleanup around each test function.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
