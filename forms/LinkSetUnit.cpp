/*
 * Shows and collects the serial line settings, while the port itself belongs to a MeterLink the
 * dialog only reads. Its button asks the main window, through OpenAndCloseCommRequested, to open
 * or close the port. Afterwards the caller calls ShowPortState, which reads the link and disables
 * the parameters while the port is open. The port list is refilled from the system when the
 * program shows the dialog with the port closed, and SelectedSettings and StatusText read the
 * current selections.
 */
#include "forms/LinkSetUnit.h"

#include <QCoreApplication>
#include <QFont>
#include <QShowEvent>

#include "forms/PortBox.h"
#include "serial/MeterLink.h"
#include "ui_LinkSetUnit.h"

TLinkSetForm::TLinkSetForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TLinkSetForm>()) {
    ui->setupUi(this);
    // Fixed single border with the close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(188, 281);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    connect(ui->CommButton, &QPushButton::clicked, this, &TLinkSetForm::CommButtonClick);
    // Beside the listed devices the box takes a typed serial-device server address.
    qm::SetUpPortBox(ui->CommPortComboBox);
    // FormCreate runs after SetUpPortBox, so its defaults select entries in the box as it was set
    // up.
    FormCreate();
}

TLinkSetForm::~TLinkSetForm() = default;

void TLinkSetForm::FormCreate() {
    ui->CommPortComboBox->setCurrentIndex(8);      // "COM9"
    ui->CommBaudRateComboBox->setCurrentIndex(4);  // "2400"
    ui->CommDataBitComboBox->setCurrentIndex(3);   // "8"
    ui->CommStopBitComboBox->setCurrentIndex(0);   // "1"
    ui->CommCheckBitComboBox->setCurrentIndex(0);  // "N"
}

void TLinkSetForm::CommButtonClick() {
    // The dialog neither opens nor closes the port; it only reports the press.
    emit OpenAndCloseCommRequested();
}

void TLinkSetForm::SetLink(const qm::MeterLink* link) {
    link_ = link;
    ShowPortState();
}

bool TLinkSetForm::IsPortOpen() const {
    // With no link the port counts as closed.
    return link_ && link_->isOpen();
}

void TLinkSetForm::ShowPortState() {
    const bool open = IsPortOpen();
    ui->CommButton->setText(open ? tr("关闭串口") : tr("打开串口"));
    // The parameters cannot be changed while the port is open.
    ui->CommSetGroupBox->setEnabled(!open);
}

void TLinkSetForm::SetPortList(const QList<qm::PortEntry>& ports) {
    qm::FillPortBox(ui->CommPortComboBox, ports);
}

void TLinkSetForm::RebuildPortList() {
    SetPortList(qm::AvailablePorts());
}

qm::LineSettings TLinkSetForm::SelectedSettings() const {
    qm::LineSettings s;
    const qm::ChosenPort port = qm::ChosenPortOf(ui->CommPortComboBox);
    s.portText = port.text;
    s.portPath = port.path;
    // The lists offer only entries these tables know; the defaults stand for none selected.
    s.baudRate = qm::BaudRateFromText(ui->CommBaudRateComboBox->currentText()).value_or(s.baudRate);
    s.dataBits = qm::DataBitsFromText(ui->CommDataBitComboBox->currentText()).value_or(s.dataBits);
    s.parity = qm::ParityFromText(ui->CommCheckBitComboBox->currentText()).value_or(s.parity);
    s.stopBits = qm::StopBitsFromText(ui->CommStopBitComboBox->currentText()).value_or(s.stopBits);
    return s;
}

QString TLinkSetForm::StatusText() const {
    return qm::ConnectionStatusText(IsPortOpen(), qm::ChosenPortOf(ui->CommPortComboBox).text,
                                    ui->CommBaudRateComboBox->currentText());
}

QComboBox* TLinkSetForm::portBox() const {
    return ui->CommPortComboBox;
}
QPushButton* TLinkSetForm::commButton() const {
    return ui->CommButton;
}
QGroupBox* TLinkSetForm::settingsGroup() const {
    return ui->CommSetGroupBox;
}

void TLinkSetForm::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, such as restoring a minimized window, and
    // keeps the list. With the port open the list is kept too, so the selection still names the
    // open port.
    if (!event->spontaneous() && !IsPortOpen()) RebuildPortList();
    QDialog::showEvent(event);
}

QString qm::ConnectionStatusText(bool portOpen, const QString& portText, const QString& baudText) {
    // Translated in the TLinkSetForm context, so it shares that dialog's translations; e.g. open,
    // "COM3" and "9600" give "通信状态：串口已打开 COM3 9600".
    if (!portOpen) return QCoreApplication::translate("TLinkSetForm", "通信状态：串口已关闭");
    return QCoreApplication::translate("TLinkSetForm", "通信状态：串口已打开 ") + portText + u' ' +
           baudText;
}
