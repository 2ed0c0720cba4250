#include "app/MainUnit.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include "app/Forms.h"
#include "forms/AboutSystemUnit.h"
#include "forms/LinkSetUnit.h"
#include "forms/MessageBoxes.h"
#include "log/LogFile.h"
#include "log/LogText.h"
#include "protocol/Reply.h"
#include "protocol/Text.h"
#include "serial/MeterLink.h"
#include "ui_MainUnit.h"

namespace {

struct DigitHandlers {
    void (TMainForm::*change)();
    void (TMainForm::*click)();
    void (TMainForm::*keyUp)(int);
};

constexpr std::array<DigitHandlers, qm::kBaseDigits> kDigitHandlers = {{
    {&TMainForm::EditTabBase0Change, &TMainForm::EditTabBase0Click, &TMainForm::EditTabBase0KeyUp},
    {&TMainForm::EditTabBase1Change, &TMainForm::EditTabBase1Click, &TMainForm::EditTabBase1KeyUp},
    {&TMainForm::EditTabBase2Change, &TMainForm::EditTabBase2Click, &TMainForm::EditTabBase2KeyUp},
    {&TMainForm::EditTabBase3Change, &TMainForm::EditTabBase3Click, &TMainForm::EditTabBase3KeyUp},
    {&TMainForm::EditTabBase4Change, &TMainForm::EditTabBase4Click, &TMainForm::EditTabBase4KeyUp},
    {&TMainForm::EditTabBase5Change, &TMainForm::EditTabBase5Click, &TMainForm::EditTabBase5KeyUp},
    {&TMainForm::EditTabBase6Change, &TMainForm::EditTabBase6Click, &TMainForm::EditTabBase6KeyUp},
    {&TMainForm::EditTabBase7Change, &TMainForm::EditTabBase7Click, &TMainForm::EditTabBase7KeyUp},
    {&TMainForm::EditTabBase8Change, &TMainForm::EditTabBase8Click, &TMainForm::EditTabBase8KeyUp},
}};

// Operator notices of the link.
constexpr char kNoPortText[] = "没有可用的串口号！";
constexpr char kOpenFailedText[] = "串口打开失败!";
constexpr char kPortUnavailableText[] = "串口不可用！";
constexpr char kWriteFailedText[] = "发送数据出错";
constexpr char kPortLostText[] = "串口连接中断，串口已关闭！";
constexpr int kStatusBarHeight = 16;
constexpr std::array<int, 2> kStatusPanelWidths = {300, 180};

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The confirmation question of the commands that change the meter, in the command table's
// order; empty: none.
constexpr std::array<const char*, qm::kCommandCount> kQuestions = {
    "", "你确定写入此表号", "", "你确定写入充值", "你确定清零此仪表", "你确定写入此底数", "", "", ""};

qm::LocalTime LocalTimeOf(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

// What the edits' digits-only style lets through when typed: digits, and keys that type
// nothing (editing keys, shortcuts such as paste). Pasted text is not filtered.
bool TypesOnlyDigits(const QString& text) {
    for (const QChar c : text) {
        if (c.isPrint() && (c < u'0' || c > u'9')) return false;
    }
    return true;
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      clock_([] { return QDateTime::currentDateTime(); }) {
    ui->setupUi(this);
    link_ = std::make_unique<qm::MeterLink>();
    connect(link_.get(), &qm::MeterLink::frameSent, this, &TMainForm::LogSentFrame);
    connect(link_.get(), &qm::MeterLink::frameDecoded, this, &TMainForm::ApplyReply);
    connect(link_.get(), &qm::MeterLink::timedOut, this, &TMainForm::LogTimeout);
    // Reported from the event loop, not from inside the port's own error signal.
    connect(link_.get(), &qm::MeterLink::portLost, this, &TMainForm::CommLost,
            Qt::QueuedConnection);
    fieldEdits_ = {ui->EditFactoryAdd,   ui->EditTabAdd,   ui->RechargeCountEdit,
                   ui->RechargeDataEdit, ui->EditTabBase0, ui->EditTabBase1,
                   ui->EditTabBase2,     ui->EditTabBase3, ui->EditTabBase4,
                   ui->EditTabBase5,     ui->EditTabBase6, ui->EditTabBase7,
                   ui->EditTabBase8};
    SetUpWindow();
    SetUpStatusBar();
    WireControls();
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::SetUpWindow() {
    // Single fixed border: system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(566, 386);
    setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.svg")));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    // Tahoma 8 point is 11 pixels high at 96 dots per inch.
    QFont windowFont = font();
    windowFont.setPixelSize(11);
    setFont(windowFont);
    QFont pointFont = ui->LabelDian->font();
    pointFont.setPixelSize(21);
    ui->LabelDian->setFont(pointFont);

    // The two decimal places: red, flat border.
    for (QLineEdit* edit : {ui->EditTabBase7, ui->EditTabBase8}) {
        edit->setStyleSheet(QStringLiteral(
            "QLineEdit { background-color: red; border: 1px solid palette(dark); }"));
    }

    QPlainTextEdit* memo = ui->LogPrintMemo;
    QPalette logPalette = memo->palette();
    logPalette.setColor(QPalette::Base, Qt::black);
    logPalette.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
    memo->setPalette(logPalette);
    // Read-only for the operator, yet with a caret and keyboard selection like any memo.
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::StrongFocus);

    // Only the checked valve button is a tab stop; the arrow keys move within the group.
    auto* valveGroup = new QButtonGroup(ui->VavleStatusRadioGroup);
    valveGroup->setObjectName(QStringLiteral("VavleStatusButtonGroup"));
    valveGroup->addButton(ui->VavleOpenRadioButton, 0);
    valveGroup->addButton(ui->VavleCloseRadioButton, 1);
    auto updateValveTabStop = [this] {
        for (QRadioButton* button : {ui->VavleOpenRadioButton, ui->VavleCloseRadioButton}) {
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        }
    };
    connect(valveGroup, &QButtonGroup::idToggled, this, updateValveTabStop);
    updateValveTabStop();

    AboutPopupMenu = new QMenu(this);
    AboutPopupMenu->setObjectName(QStringLiteral("AboutPopupMenu"));
    AboutN = AboutPopupMenu->addAction(QStringLiteral("关于软件"));
    AboutN->setObjectName(QStringLiteral("AboutN"));
    ui->LinkSetButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(
        ui->LinkSetButton, &QToolButton::customContextMenuRequested, this,
        [this](const QPoint& pos) { AboutPopupMenu->popup(ui->LinkSetButton->mapToGlobal(pos)); });
    connect(AboutN, &QAction::triggered, this, &TMainForm::AboutNClick);

}

void TMainForm::SetUpStatusBar() {
    QStatusBar* bar = ui->StatusBar;
    bar->setFixedHeight(kStatusBarHeight);
    const std::array<QString, 2> texts = {QStringLiteral("通信状态：串口已关闭"),
                                          QStringLiteral("编写时间：2022.07.30")};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        auto* panel = new QLabel(texts[i], bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFixedWidth(kStatusPanelWidths[i]);
        // The status bar frames each panel itself; the text needs every pixel of its height.
        panel->setContentsMargins(2, 0, 2, 0);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        bar->addWidget(panel);
        statusPanels_[i] = panel;
    }
}

void TMainForm::WireControls() {
    const std::array<std::pair<QToolButton*, void (TMainForm::*)()>, 11> buttons = {{
        {ui->ReadAddressButton, &TMainForm::ReadAddressButtonClick},
        {ui->WriteAddressButton, &TMainForm::WriteAddressButtonClick},
        {ui->VavleCtrlButton, &TMainForm::VavleCtrlButtonClick},
        {ui->WriteRechargeButton, &TMainForm::WriteRechargeButtonClick},
        {ui->ClearDataButton, &TMainForm::ClearDataButtonClick},
        {ui->WriteCoefficientButton, &TMainForm::WriteCoefficientButtonClick},
        {ui->LinkSetButton, &TMainForm::LinkSetButtonClick},
        {ui->ReadingMeterButton, &TMainForm::ReadingMeterButtonClick},
        {ui->DebugDataButton, &TMainForm::DebugDataButtonClick},
        {ui->SetDeviceClockButton, &TMainForm::SetDeviceClockButtonClick},
        {ui->LogButton, &TMainForm::LogButtonClick},
    }};
    for (const auto& [button, handler] : buttons) {
        connect(button, &QToolButton::clicked, this, handler);
    }

    for (QLineEdit* edit : fieldEdits_) edit->installEventFilter(this);
    for (int i = 0; i < qm::kBaseDigits; ++i) {
        connect(fieldEdits_[static_cast<int>(qm::BaseDigit(i))], &QLineEdit::textChanged, this,
                kDigitHandlers[i].change);
    }
}

void TMainForm::FormCreate() {
    // The first field of the keyboard order has the focus, its text selected.
    ui->EditTabAdd->setFocus(Qt::OtherFocusReason);
    ui->EditTabAdd->selectAll();
}

// --- Events of the edits ---------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit) return QMainWindow::eventFilter(watched, event);
    const int digit = DigitFieldIndex(watched);

    switch (event->type()) {
        case QEvent::KeyPress: {
            // Typing accepts digits only; the key is swallowed otherwise. Shortcuts (paste
            // among them) type nothing and go through.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
            return !TypesOnlyDigits(key->text());
        }
        case QEvent::InputMethod:
            return !TypesOnlyDigits(static_cast<QInputMethodEvent*>(event)->commitString());
        case QEvent::FocusIn: {
            // Entered from the keyboard or by the program: the whole text is selected, so the
            // next digit typed replaces it. A click places the caret instead; a window or menu
            // giving the focus back leaves the selection as it was.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
                reason != Qt::PopupFocusReason) {
                edit->selectAll();
            }
            return false;
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A held key moves the focus once, when it is released.
            if (digit >= 0 && !key->isAutoRepeat())
                (this->*kDigitHandlers[digit].keyUp)(key->key());
            return false;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (digit < 0 || mouse->button() != Qt::LeftButton ||
                !edit->rect().contains(mouse->position().toPoint())) {
                return false;
            }
            // The click counts after the field has placed its caret.
            static_cast<QObject*>(edit)->event(event);
            (this->*kDigitHandlers[digit].click)();
            return true;
        }
        default:
            return false;
    }
}

int TMainForm::DigitFieldIndex(const QObject* object) const {
    for (int i = 0; i < qm::kBaseDigits; ++i) {
        if (fieldEdits_[static_cast<int>(qm::BaseDigit(i))] == object) return i;
    }
    return -1;
}

void TMainForm::DigitFieldEvent(int field, qm::DigitEvent event, qm::DigitKey key) {
    const QLineEdit* own = fieldEdits_[static_cast<int>(qm::BaseDigit(field))];
    const auto move = qm::DigitEntryMove(field, event, own->text().isEmpty(), key);
    if (!move) return;
    QLineEdit* target = fieldEdits_[static_cast<int>(qm::BaseDigit(move->field))];
    const bool hadFocus = focusWidget() == target;
    target->setFocus(Qt::OtherFocusReason);
    // A field that gains the focus has its digit selected (also while the window is
    // inactive and no focus event arrives); one that had it keeps its caret unless asked.
    if (!hadFocus || move->selectAll) target->selectAll();
}

void TMainForm::DigitFieldKeyUp(int field, int key) {
    const qm::DigitKey digitKey = key == Qt::Key_Right  ? qm::DigitKey::Right
                                  : key == Qt::Key_Left ? qm::DigitKey::Left
                                                        : qm::DigitKey::Other;
    DigitFieldEvent(field, qm::DigitEvent::KeyReleased, digitKey);
}

// --- The communication log -----------------------------------------------------------------

void TMainForm::AddLogText(const QString& line) {
    QPlainTextEdit* memo = ui->LogPrintMemo;
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    // Every line ends with a line break; CR LF inside the text breaks it into lines, and a
    // text ending in CR LF leaves an empty line after it.
    cursor.insertText(line + u'\n');
    // The end of the log comes into view, whatever the operator was looking at.
    memo->setTextCursor(cursor);
    memo->ensureCursorVisible();
}

void TMainForm::WriteLogPrintMemo(const QString& TmpStr) {
    AddLogText(qm::log::StampedLine(TmpStr, clock_()));
    ui->LogPrintMemo->setFocus(Qt::OtherFocusReason);
}

void TMainForm::WritePlainLine(const QString& text) {
    AddLogText(text);
}

QString TMainForm::LogText() const {
    return ui->LogPrintMemo->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

void TMainForm::LogButtonClick() {
    QPlainTextEdit* memo = ui->LogPrintMemo;
    if (memo->document()->isEmpty()) return;
    if (!qm::boxes::Confirm(this, QStringLiteral("清除前是否保存通信日志"))) {
        memo->clear();
        return;
    }
    const QString fileName = qm::log::LogFileName(clock_());
    const QString saved = memo->toPlainText();
    if (const auto error =
            qm::log::SaveLogFile(fileName, QString(saved).replace(u'\n', QStringLiteral("\r\n")))) {
        // Nothing was written: the log stays for another try.
        qm::boxes::Error(this, *error);
        return;
    }
    qm::boxes::Notice(this, QStringLiteral("通信日志已保存--文件名为:") + fileName);
    // Clear what went into the file; lines logged while the notice was open stay.
    QTextCursor cursor(memo->document());
    cursor.setPosition(static_cast<int>(saved.size()), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// --- What the link reports -----------------------------------------------------------------

void TMainForm::LogSentFrame(std::string_view caption, const QByteArray& frame) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
    WriteLogPrintMemo(FromUtf8(qm::SentLogText(caption, bytes, std::size_t(frame.size()))));
}

void TMainForm::LogTimeout() {
    WriteLogPrintMemo(FromUtf8(qm::kTimeoutText));
}

void TMainForm::ApplyReply(const qm::Reply& reply) {
    if (reply.kind == qm::FrameKind::Foreign) return;
    if (reply.address) {
        FieldEdit(qm::Input::Factory)->setText(QString::fromStdString(reply.address->factory));
        FieldEdit(qm::Input::Meter)->setText(QString::fromStdString(reply.address->meter));
    }
    WriteLogPrintMemo(FromUtf8(reply.logText));

    qm::RechargeCheck check;
    if (reply.recharge) {
        check = qm::CheckRecharge(*reply.recharge,
                                  FieldEdit(qm::Input::PurchaseCount)->text().toStdString(),
                                  FieldEdit(qm::Input::PurchaseAmount)->text().toStdString());
        // Shown once the data received with this frame has been handled, not from inside
        // the port's read.
        if (!check.error.empty()) {
            QMetaObject::invokeMethod(
                this, [this, error = check.error] { ShowErrorMessage(error); },
                Qt::QueuedConnection);
        }
    }
    for (const std::string& line : qm::AppliedLines(reply, check)) WritePlainLine(FromUtf8(line));

    if (!reply.reading) return;
    if (reply.reading->usage) {
        // A digit's change runs as if typed: the focus follows the digit-entry rule.
        const std::string digits = qm::BaseReadingDigits(*reply.reading->usage);
        for (int d = 0; d < qm::kBaseDigits; ++d)
            FieldEdit(qm::BaseDigit(d))->setText(QString(QChar::fromLatin1(digits[std::size_t(d)])));
    }
    const auto valve = reply.reading->valve();
    if (valve == qm::ValveState::Open) SetValveState(qm::ValveChoice::Open);
    if (valve == qm::ValveState::Closed) SetValveState(qm::ValveChoice::Close);
}

void TMainForm::SetValveState(qm::ValveChoice choice) {
    if (choice == qm::ValveChoice::Open) ui->VavleOpenRadioButton->setChecked(true);
    if (choice == qm::ValveChoice::Close) ui->VavleCloseRadioButton->setChecked(true);
}

void TMainForm::ShowErrorMessage(std::string_view message) {
    qm::boxes::Error(this, FromUtf8(message));
}

QLineEdit* TMainForm::FieldEdit(qm::Input input) const {
    return fieldEdits_[static_cast<int>(input)];
}

QLabel* TMainForm::StatusPanel(int index) const {
    return statusPanels_.at(static_cast<std::size_t>(index));
}

void TMainForm::SetClock(std::function<QDateTime()> clock) {
    clock_ = std::move(clock);
}

// --- Command buttons -----------------------------------------------------------------------

void TMainForm::ReadAddressButtonClick() {
    RunCommand(qm::Command::ReadAddress);
}
void TMainForm::WriteAddressButtonClick() {
    RunCommand(qm::Command::WriteAddress);
}
void TMainForm::VavleCtrlButtonClick() {
    RunCommand(qm::Command::Valve);
}
void TMainForm::WriteRechargeButtonClick() {
    RunCommand(qm::Command::Recharge);
}
void TMainForm::ClearDataButtonClick() {
    RunCommand(qm::Command::Clear);
}
void TMainForm::WriteCoefficientButtonClick() {
    RunCommand(qm::Command::BaseReading);
}
void TMainForm::ReadingMeterButtonClick() {
    RunCommand(qm::Command::ReadData);
}
void TMainForm::DebugDataButtonClick() {
    RunCommand(qm::Command::Debug);
}
void TMainForm::SetDeviceClockButtonClick() {
    RunCommand(qm::Command::Clock);
}

qm::CommandInputs TMainForm::CurrentInputs() const {
    qm::CommandInputs inputs;
    for (int i = 0; i < qm::kInputCount; ++i)
        inputs.text[std::size_t(i)] = fieldEdits_[std::size_t(i)]->text().toStdString();
    const auto* valveGroup = ui->VavleStatusRadioGroup->findChild<QButtonGroup*>(
        QStringLiteral("VavleStatusButtonGroup"));
    inputs.valve = static_cast<qm::ValveChoice>(valveGroup ? valveGroup->checkedId() : -1);
    return inputs;
}

void TMainForm::RunCommand(qm::Command command) {
    const qm::CommandInfo& info = qm::Info(command);
    // The tool buttons take no focus: this is the field the operator was in.
    const QPointer<QWidget> focusBefore = focusWidget();

    // Preparation: each set goes through the field itself, so a digit field's change rule
    // runs as if typed.
    qm::CommandInputs inputs = CurrentInputs();
    const qm::Preparation preparation = qm::PrepareInputs(command, inputs);
    for (const qm::InputSet& set : preparation.sets)
        FieldEdit(set.input)->setText(QString::fromStdString(set.text));
    if (!preparation.error.empty()) {
        ShowErrorMessage(preparation.error);
        return;
    }

    const std::string_view question = kQuestions[static_cast<std::size_t>(command)];
    if (!question.empty() && !qm::boxes::Confirm(this, FromUtf8(question))) {
        // What the preparation changed stays; the focus goes back to where it was.
        if (focusBefore && focusWidget() != focusBefore)
            focusBefore->setFocus(Qt::OtherFocusReason);
        return;
    }

    // The fields are read again: the question box let the decoding run meanwhile. The clock
    // command takes the local time once, after the address.
    const qm::CommandInputs current = CurrentInputs();
    const qm::LocalTime now =
        command == qm::Command::Clock ? LocalTimeOf(clock_()) : qm::LocalTime{};
    const qm::BuiltFrame frame = qm::BuildFrame(command, current, now);
    if (frame.valve) SetValveState(*frame.valve);
    if (!frame.error.empty()) {
        ShowErrorMessage(frame.error);
        return;
    }
    SendCommData(frame.buffer, static_cast<std::uint32_t>(frame.count), info.caption);
}

// --- The serial link ------------------------------------------------------------------------

void TMainForm::SendCommData(const qm::CommandBuffer& CommandBuffer, std::uint32_t count,
                             std::string_view caption) {
    if (!link_->isOpen()) {
        qm::boxes::Notice(this, QString::fromUtf8(kPortUnavailableText));
        // The port may have gone without the window noticing: show it closed.
        if (LinkSetForm && LinkSetForm->IsPortOpen()) CloseComm();
        return;
    }
    const std::size_t length = std::min<std::size_t>(count, CommandBuffer.size());
    switch (link_->send(CommandBuffer.data(), length, caption)) {
        case qm::MeterLink::SendResult::Sent:
        case qm::MeterLink::SendResult::NothingToSend:
            return;
        case qm::MeterLink::SendResult::PortClosed:
            // The port went away without the window noticing: say so and show it closed.
            qm::boxes::Notice(this, QString::fromUtf8(kPortUnavailableText));
            CloseComm();
            return;
        case qm::MeterLink::SendResult::WriteFailed:
            // The link has closed the port already; the window shows it closed.
            qm::boxes::Notice(this, QString::fromUtf8(kWriteFailedText));
            CloseComm();
            return;
    }
}

void TMainForm::OpenAndCloseComm() {
    if (!LinkSetForm) return;
    if (link_->isOpen()) {
        CloseComm();
    } else {
        OpenComm();
    }
}

void TMainForm::OpenComm() {
    switch (link_->open(LinkSetForm->SelectedSettings())) {
        case qm::MeterLink::OpenResult::NoPort:
            qm::boxes::Notice(LinkSetForm->isVisible() ? static_cast<QWidget*>(LinkSetForm) : this,
                              QString::fromUtf8(kNoPortText));
            UpdateConnectionStatus();
            return;
        case qm::MeterLink::OpenResult::OpenFailed:
            qm::boxes::SerialNotice(QString::fromUtf8(kOpenFailedText));
            return;
        case qm::MeterLink::OpenResult::SettingsRejected:
            // The port is free again; the operator may try other settings.
            return;
        case qm::MeterLink::OpenResult::Opened:
            break;
    }
    LinkSetForm->SetPortOpen(true);
    if (LinkSetForm->isVisible()) LinkSetForm->accept();
    UpdateConnectionStatus();
}

void TMainForm::CloseComm() {
    link_->close();
    LinkSetForm->SetPortOpen(false);
    UpdateConnectionStatus();
}

void TMainForm::UpdateConnectionStatus() {
    if (LinkSetForm) StatusPanel(0)->setText(LinkSetForm->StatusText());
}

void TMainForm::CommLost(const QString& reason) {
    // The link closed the port when it failed: the window shows it closed, then says why.
    if (LinkSetForm) CloseComm();
    QString text = QString::fromUtf8(kPortLostText);
    if (!reason.isEmpty()) text += u'\n' + reason;
    qm::boxes::SerialNotice(text);
}

void TMainForm::LinkSetButtonClick() {
    if (!LinkSetForm) return;
    // While the port is closed the dialog starts from a fresh port list when it shows.
    LinkSetForm->exec();
    UpdateConnectionStatus();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (link_->isOpen()) CloseComm();
    QMainWindow::closeEvent(event);
}

// --- Menu ----------------------------------------------------------------------------------

void TMainForm::AboutNClick() {
    if (AboutSystemForm) AboutSystemForm->exec();
}
