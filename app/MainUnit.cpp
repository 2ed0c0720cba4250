#include "app/MainUnit.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <cstdio>
#include <vector>

#include "app/DigitEdit.h"
#include "app/PortControl.h"
#include "app/RecordsWindow.h"
#include "app/StationWindow.h"
#include "forms/AboutSystemUnit.h"
#include "forms/BuildInfo.h"
#include "forms/LinkSetUnit.h"
#include "forms/MessageBoxes.h"
#include "protocol/Reply.h"
#include "records/durable/RecordWriter.h"
#include "records/exchange/ExchangeRecorder.h"
#include "serial/MeterLink.h"
#include "station/Steps.h"
#include "ui_MainUnit.h"

namespace {

// A command button: its command, the button of the form, the confirmation question of the
// commands that change what the meter stores (nullptr: none), and its keyboard shortcut.
struct CommandButton {
    qm::Command command;
    QToolButton* Ui::TMainForm::*button;
    const char* question;
    QKeyCombination key;
};

constexpr std::array<CommandButton, qm::kCommandCount> kCommandButtons = {{
    {qm::Command::ReadAddress, &Ui::TMainForm::ReadAddressButton, nullptr, Qt::CTRL | Qt::Key_1},
    {qm::Command::WriteAddress, &Ui::TMainForm::WriteAddressButton,
     QT_TRANSLATE_NOOP("TMainForm", "你确定写入此表号"), Qt::CTRL | Qt::Key_2},
    {qm::Command::Valve, &Ui::TMainForm::VavleCtrlButton, nullptr, Qt::CTRL | Qt::Key_3},
    {qm::Command::Recharge, &Ui::TMainForm::WriteRechargeButton,
     QT_TRANSLATE_NOOP("TMainForm", "你确定写入充值"), Qt::CTRL | Qt::Key_4},
    {qm::Command::Clear, &Ui::TMainForm::ClearDataButton,
     QT_TRANSLATE_NOOP("TMainForm", "你确定清零此仪表"), Qt::CTRL | Qt::Key_5},
    {qm::Command::BaseReading, &Ui::TMainForm::WriteCoefficientButton,
     QT_TRANSLATE_NOOP("TMainForm", "你确定写入此底数"), Qt::CTRL | Qt::Key_6},
    {qm::Command::ReadData, &Ui::TMainForm::ReadingMeterButton, nullptr, Qt::CTRL | Qt::Key_7},
    {qm::Command::Debug, &Ui::TMainForm::DebugDataButton, nullptr, Qt::CTRL | Qt::Key_8},
    {qm::Command::Clock, &Ui::TMainForm::SetDeviceClockButton, nullptr, Qt::CTRL | Qt::Key_9},
}};

// LinkSetButton (连接设置): L for 连接 (lianjie) and link.
constexpr QKeyCombination kLinkSetKey = Qt::CTRL | Qt::Key_L;

constexpr int kStatusBarHeight = 16;
constexpr std::array<int, 2> kStatusPanelWidths = {300, 180};

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A menu or a modal box took the mouse while the pointer was over a tool button, so the
// button never heard it leave and keeps its hover frame. Tell it, unless the pointer is
// still there.
// A button's shortcut, shown after its hint in the tooltip as the system writes keys.
void SetShortcut(QToolButton* button, QKeyCombination key) {
    const QKeySequence shortcut(key);
    button->setShortcut(shortcut);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(button->toolTip(),
                                                     shortcut.toString(QKeySequence::NativeText)));
}

// The context-menu key, or Shift+F10 where a keyboard has none.
bool IsContextMenuKey(const QKeyEvent& key) {
    return key.key() == Qt::Key_Menu ||
           (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
}

void ClearStaleHover(QWidget* button) {
    const QPoint pointer = button->mapFromGlobal(QCursor::pos());
    if (button->rect().contains(pointer)) return;
    button->setAttribute(Qt::WA_UnderMouse, false);
    QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QCursor::pos(), pointer);
    QCoreApplication::sendEvent(button, &hoverLeave);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    button->update();
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      clock_([] { return QDateTime::currentDateTime(); }),
      link_(std::make_unique<qm::MeterLink>()) {
    ui->setupUi(this);
    digits_ = ui->GroupBoxInstrumentNumber;
    log_ = ui->LogPrintGroupBox;
    // The dialogs are centred over the window and live as long as it does.
    linkDialog_ = new TLinkSetForm(this);
    aboutDialog_ = new TAboutSystemForm(this);
    port_ = new qm::PortControl(*link_, *linkDialog_, this);

    // The command inputs: address and purchase fields here, the digits in their row (which
    // gives its fields the digits-only style itself).
    fieldEdits_ = {ui->EditFactoryAdd, ui->EditTabAdd, ui->RechargeCountEdit, ui->RechargeDataEdit};
    for (int i = 0; i < qm::kBaseDigits; ++i)
        fieldEdits_[static_cast<std::size_t>(qm::BaseDigit(i))] = digits_->Field(i);
    for (const qm::Input input : {qm::Input::Factory, qm::Input::Meter, qm::Input::PurchaseCount,
                                  qm::Input::PurchaseAmount}) {
        qm::MakeDigitEdit(FieldEdit(input));
    }

    SetUpWindow();
    SetUpValveGroup();
    SetUpStatusBar();
    SetUpPopupMenu();
    SetTabOrder();
    WireButtons();
    SetUpRecords();

    connect(link_.get(), &qm::MeterLink::frameSent, this, &TMainForm::LogSentFrame);
    // Every frame decoded while a reply is awaited is shown, a reply to another command too;
    // only the awaited command's own reply ends its wait (the link decides that).
    connect(link_.get(), &qm::MeterLink::frameDecoded, this,
            [this](const qm::Reply& reply) { ApplyReply(reply); });
    connect(link_.get(), &qm::MeterLink::timedOut, this, &TMainForm::LogTimeout);
    connect(port_, &qm::PortControl::statusChanged, StatusPanel(0), &QLabel::setText);
    connect(port_, &qm::PortControl::failed, this, &TMainForm::WritePlainLine);

    // The first field of the keyboard order has the focus, its text selected.
    ui->EditTabAdd->setFocus(Qt::OtherFocusReason);
    ui->EditTabAdd->selectAll();
}

TMainForm::~TMainForm() {
    // The queued rows are written before the program ends; what could not be is said.
    if (const int lost = records_->finish(); lost > 0)
        std::fprintf(stderr, "quillmere: %d exchange records were not written\n", lost);
}

void TMainForm::SetUpRecords() {
    const qm::records::Location location = qm::records::ResolveLocation(
        QString(), false, qEnvironmentVariable(qm::records::kRecordsVariable));
    records_ = std::make_unique<qm::records::RecordWriter>(location);
    recorder_ = std::make_unique<qm::records::ExchangeRecorder>(
        *link_,
        [writer = records_.get()](const qm::records::ExchangeRecord& r) { writer->submit(r); });
    connect(port_, &qm::PortControl::opened, this, [this](const qm::LineSettings& s) {
        recorder_->SetLine(s.portPath, qm::LineSettingsText(s));
    });
    connect(
        records_.get(), &qm::records::RecordWriter::recordsOff, this,
        [this](const QString& reason) { WritePlainLine(tr("通信记录未能保存：%1").arg(reason)); });
    connect(records_.get(), &qm::records::RecordWriter::recordsBack, this, [this](int lost) {
        WritePlainLine(tr("通信记录已恢复保存，其间 %1 条未保存").arg(lost));
    });
}

// --- The window's parts -------------------------------------------------------------------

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
}

void TMainForm::SetUpValveGroup() {
    // Only the checked valve button is a tab stop; the arrow keys move within the group.
    auto* valveGroup = valveGroup_ = new QButtonGroup(ui->VavleStatusRadioGroup);
    valveGroup->setObjectName(QStringLiteral("VavleStatusButtonGroup"));
    valveGroup->addButton(ui->VavleOpenRadioButton, 0);
    valveGroup->addButton(ui->VavleCloseRadioButton, 1);
    auto updateTabStop = [this] {
        for (QRadioButton* button : {ui->VavleOpenRadioButton, ui->VavleCloseRadioButton}) {
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        }
    };
    connect(valveGroup, &QButtonGroup::idToggled, this, updateTabStop);
    updateTabStop();
}

void TMainForm::SetUpStatusBar() {
    QStatusBar* bar = ui->StatusBar;
    bar->setFixedHeight(kStatusBarHeight);
    const std::array<QString, 2> texts = {port_->StatusText(),
                                          tr("编写时间：%1").arg(qm::BuildDateText())};
    for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
        if (i > 0) {
            // One pixel between the panels, as high as they are.
            auto* divider = new QFrame(bar);
            divider->setObjectName(QStringLiteral("StatusDivider"));
            divider->setFrameStyle(QFrame::VLine | QFrame::Plain);
            divider->setLineWidth(1);
            divider->setFixedWidth(1);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
            divider->setPalette(palette);
            bar->addWidget(divider);
        }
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

void TMainForm::SetUpPopupMenu() {
    AboutPopupMenu = new QMenu(this);
    AboutPopupMenu->setObjectName(QStringLiteral("AboutPopupMenu"));
    AboutN = AboutPopupMenu->addAction(tr("关于软件"));
    AboutN->setObjectName(QStringLiteral("AboutN"));
    RecordsN = AboutPopupMenu->addAction(tr("记录…"));
    RecordsN->setObjectName(QStringLiteral("RecordsN"));
    connect(RecordsN, &QAction::triggered, this, &TMainForm::OpenRecordsWindow);
    StationN = AboutPopupMenu->addAction(tr("生产线…"));
    StationN->setObjectName(QStringLiteral("StationN"));
    connect(StationN, &QAction::triggered, this, [] {
        auto* station = new StationWindow;
        station->setAttribute(Qt::WA_DeleteOnClose);
        station->show();
    });
    QToolButton* button = ui->LinkSetButton;
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(button, &QToolButton::customContextMenuRequested, this,
            [this, button](const QPoint& pos) { AboutPopupMenu->popup(button->mapToGlobal(pos)); });
    // From the keyboard too, while the button has the focus: the menu under the button.
    button->installEventFilter(this);
    // Once the menu has gone: it had the mouse.
    connect(
        AboutPopupMenu, &QMenu::aboutToHide, button, [button] { ClearStaleHover(button); },
        Qt::QueuedConnection);
    connect(AboutN, &QAction::triggered, this, [this, button] {
        aboutDialog_->exec();
        ClearStaleHover(button);
    });
}

QWidget* TMainForm::OpenRecordsWindow() {
    // The records this window keeps: the same place its writer uses.
    const qm::records::Location location = qm::records::ResolveLocation(
        QString(), false, qEnvironmentVariable(qm::records::kRecordsVariable));
    QString error;
    if (location.kind == qm::records::Location::Kind::Off)
        error = tr("通信记录已关闭（%1=off）").arg(QLatin1String(qm::records::kRecordsVariable));
    auto view = error.isEmpty() ? qm::RecordsWindow::Open(location, &error, this) : nullptr;
    if (!view) {
        qm::boxes::Notice(this, tr("无法打开记录：%1").arg(error));
        return nullptr;
    }
    qm::RecordsWindow* window = view.release();  // a child window: it goes with this one
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->LinkSetButton && event->type() == QEvent::KeyPress &&
        IsContextMenuKey(*static_cast<QKeyEvent*>(event))) {
        QToolButton* button = ui->LinkSetButton;
        AboutPopupMenu->popup(button->mapToGlobal(QPoint(0, button->height())));
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::SetTabOrder() {
    // The meter number comes before the factory number although it stands to its right. The
    // tool buttons follow the fields, row by row: Tab reaches them, a click does not focus
    // them.
    std::vector<QWidget*> order = {
        ui->EditTabAdd, ui->EditFactoryAdd,       ui->RechargeCountEdit,    ui->RechargeDataEdit,
        log_->View(),   ui->VavleOpenRadioButton, ui->VavleCloseRadioButton};
    for (int i = 0; i < qm::kBaseDigits; ++i) order.push_back(digits_->Field(i));
    for (QToolButton* button :
         {ui->ReadAddressButton, ui->WriteAddressButton, ui->VavleCtrlButton,
          ui->WriteRechargeButton, ui->ClearDataButton, ui->WriteCoefficientButton,
          ui->LinkSetButton, ui->ReadingMeterButton, ui->DebugDataButton, ui->SetDeviceClockButton,
          ui->LogButton}) {
        order.push_back(button);
    }
    for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);
}

void TMainForm::WireButtons() {
    // Once a click's work is done (it may have shown a box that took the mouse), the button
    // shows where the pointer really is.
    const auto onClick = [this](QToolButton* button, const auto& work) {
        connect(button, &QToolButton::clicked, this, [button, work] {
            work();
            ClearStaleHover(button);
        });
    };
    for (const CommandButton& entry : kCommandButtons) {
        QToolButton* button = ui.get()->*entry.button;
        SetShortcut(button, entry.key);
        onClick(button, [this, entry] { RunCommand(entry.command, entry.question); });
    }
    SetShortcut(ui->LinkSetButton, kLinkSetKey);
    onClick(ui->LinkSetButton, [this] { port_->ShowDialog(); });
    onClick(ui->LogButton, [this] { log_->SaveAndClear(); });
}

// --- What the operator and the link see -----------------------------------------------------

void TMainForm::WriteLogPrintMemo(const QString& TmpStr) {
    log_->WriteStamped(TmpStr);
}

void TMainForm::WritePlainLine(const QString& text) {
    log_->WritePlain(text);
}

QString TMainForm::LogText() const {
    return log_->Text();
}

QLineEdit* TMainForm::FieldEdit(qm::Input input) const {
    return fieldEdits_[static_cast<std::size_t>(input)];
}

void TMainForm::SetValveState(qm::ValveChoice choice) {
    if (choice == qm::ValveChoice::Open) ui->VavleOpenRadioButton->setChecked(true);
    if (choice == qm::ValveChoice::Close) ui->VavleCloseRadioButton->setChecked(true);
}

QLabel* TMainForm::StatusPanel(int index) const {
    return statusPanels_.at(static_cast<std::size_t>(index));
}

void TMainForm::SetClock(std::function<QDateTime()> clock) {
    clock_ = std::move(clock);
    log_->SetClock(clock_);
}

void TMainForm::OpenAndCloseComm() {
    port_->OpenOrClose();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    port_->CloseIfOpen();
    QMainWindow::closeEvent(event);
}

void TMainForm::ShowErrorMessage(std::string_view message) {
    qm::boxes::Error(this, FromUtf8(message));
}

// --- Commands -------------------------------------------------------------------------------

qm::CommandInputs TMainForm::CurrentInputs() const {
    qm::CommandInputs inputs;
    for (std::size_t i = 0; i < fieldEdits_.size(); ++i)
        inputs.text[i] = fieldEdits_[i]->text().toStdString();
    inputs.valve = static_cast<qm::ValveChoice>(valveGroup_->checkedId());
    return inputs;
}

void TMainForm::RunCommand(qm::Command command, const char* question) {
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

    if (question && !qm::boxes::Confirm(this, tr(question))) {
        // What the preparation changed stays. The focus goes back to where it was, also when
        // a line logged while the question was open took it to the log.
        if (focusBefore) focusBefore->setFocus(Qt::OtherFocusReason);
        return;
    }

    // The fields are read again: the question box let the decoding run meanwhile. The clock
    // command takes the local time once, after the address.
    const qm::CommandInputs current = CurrentInputs();
    const qm::LocalTime now =
        command == qm::Command::Clock ? qm::station::LocalTimeOf(clock_()) : qm::LocalTime{};
    const qm::BuiltFrame frame = qm::BuildFrame(command, current, now);
    if (frame.valve) SetValveState(*frame.valve);
    if (!frame.error.empty()) {
        ShowErrorMessage(frame.error);
        return;
    }
    SendCommData(frame);
}

void TMainForm::SendCommData(const qm::BuiltFrame& frame) {
    port_->Send(frame);
}

// --- What the link reports ------------------------------------------------------------------

void TMainForm::LogSentFrame(const qm::SentFrame& sent) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.bytes.constData());
    WriteLogPrintMemo(FromUtf8(
        qm::SentLogText(qm::Info(sent.command).caption, bytes, std::size_t(sent.bytes.size()))));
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
    // A digit's change runs as if typed: the focus follows the digit-entry rule.
    if (reply.reading->usage)
        digits_->SetDigits(QString::fromStdString(qm::BaseReadingDigits(*reply.reading->usage)));
    const auto valve = reply.reading->valve();
    if (valve == qm::ValveState::Open) SetValveState(qm::ValveChoice::Open);
    if (valve == qm::ValveState::Closed) SetValveState(qm::ValveChoice::Close);
}
