/*
 * Keeps a station's label settings in step across three places: the MeterLabels object that
 * prints, the optional QSettings store, and the panel's controls. attach loads the stored settings
 * into the labels and listens for labelDone. Every change from the check box, the printer list or
 * the setup dialog goes through Apply, which hands the settings to the labels, saves them and
 * redraws the controls through Show. Show raises showing_ while it refills the controls, so the
 * signals its own updates fire change nothing.
 */
#include "forms/LabelPanel.h"

#include <QSettings>

#include "forms/LabelSetupDialog.h"
#include "ui_LabelPanel.h"

using qm::labels::LabelFailure;
using qm::labels::LabelOutcome;
using qm::labels::LabelSettings;
using qm::labels::LabelTarget;

LabelPanel::LabelPanel(QWidget* parent)
    : QGroupBox(parent), ui(std::make_unique<Ui::LabelPanel>()) {
    ui->setupUi(this);
    // Only the enabled flag changes; the rest of the current settings is kept. Before attach, or
    // while Show is filling the controls, the toggle is ignored.
    connect(ui->printLabelsCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (showing_ || !labels_) return;
        LabelSettings s = labels_->settings();
        s.enabled = on;
        Apply(s);
    });
    connect(ui->printerBox, &QComboBox::activated, this, &LabelPanel::OnPrinterChosen);
    connect(ui->setupButton, &QToolButton::clicked, this, &LabelPanel::OpenSetup);
    connect(ui->reprintButton, &QPushButton::clicked, this, &LabelPanel::Reprint);
}

LabelPanel::~LabelPanel() = default;

void LabelPanel::attach(qm::labels::MeterLabels* labels, QSettings* store) {
    labels_ = labels;
    store_ = store;
    // Without a store the labels keep whatever settings they already had.
    if (store_) labels_->setSettings(qm::labels::LoadLabelSettings(*store_));
    connect(labels_, &qm::labels::MeterLabels::labelDone, this, &LabelPanel::OnLabelDone);
    refreshPrinters();
}

void LabelPanel::refreshPrinters() {
    printers_ = qm::labels::PrinterNames();
    if (labels_) Show(labels_->settings());
}

void LabelPanel::setReprintMeter(const QString& factory, const QString& meter) {
    factory_ = factory;
    meter_ = meter;
    // Reprint is offered only once attached and for a named meter; e.g. factory "F1" and meter
    // "0001" give the tooltip "再打印 F1 0001 的标签".
    ui->reprintButton->setEnabled(labels_ && !meter.isEmpty());
    ui->reprintButton->setToolTip(meter.isEmpty() ? QString()
                                                  : tr("再打印 %1 %2 的标签").arg(factory, meter));
}

QString LabelPanel::OutcomeText(const LabelOutcome& o) {
    const QString number = o.factory + u' ' + o.meter;
    const bool printer = o.target.kind == LabelTarget::Kind::Printer;
    const QString name = o.target.name;
    if (o.ok())
        return printer ? tr("标签已打印：%1（打印机 %2）").arg(number, name)
                       : tr("标签已保存：%1（%2）").arg(number, name);
    // A failed outcome with LabelFailure::None leaves the reason empty. A detail from the printing
    // side is appended in brackets after whichever reason applies.
    QString why;
    switch (o.result.failure) {
        case LabelFailure::None:
            break;
        case LabelFailure::NoPrinter:
            why = tr("没有名为 %1 的打印机").arg(name);
            break;
        case LabelFailure::PrinterStopped:
            why = tr("打印机 %1 已停止").arg(name);
            break;
        case LabelFailure::NotAccepting:
            why = tr("打印机 %1 不接受作业").arg(name);
            break;
        case LabelFailure::NotWritten:
            why = printer ? tr("打印机 %1 未接受标签").arg(name) : tr("无法写入 %1").arg(name);
            break;
        case LabelFailure::NotDrawn:
            why = tr("标签尺寸放不下条码");
            break;
    }
    if (!o.result.detail.isEmpty()) why += tr("（%1）").arg(o.result.detail);
    return tr("标签未打印：%1，%2。表计结果不变。").arg(number, why);
}

void LabelPanel::Show(const LabelSettings& s) {
    // setChecked fires toggled; showing_ makes that handler ignore it instead of applying the
    // settings again.
    showing_ = true;
    ui->printLabelsCheck->setChecked(s.enabled);
    ui->printerBox->clear();
    for (const QString& name : printers_) ui->printerBox->addItem(name, name);
    // A saved printer the system no longer lists stays selectable at the top, marked missing; e.g.
    // printers A and B with saved printer C give "C（未找到）", A, B, with C selected.
    if (!s.printer.isEmpty() && !printers_.contains(s.printer))
        ui->printerBox->insertItem(0, tr("%1（未找到）").arg(s.printer), s.printer);
    if (s.destination == LabelSettings::Destination::Folder) {
        // The folder entry carries empty data, which OnPrinterChosen takes as "not a printer".
        ui->printerBox->insertItem(0, tr("文件夹：%1").arg(s.folder), QString());
        ui->printerBox->setCurrentIndex(0);
    } else {
        // A printer name that matches no entry, such as an empty one, falls back to index 0, the
        // first listed printer.
        ui->printerBox->setCurrentIndex(std::max(0, ui->printerBox->findData(s.printer)));
    }
    showing_ = false;
}

void LabelPanel::Apply(const LabelSettings& s) {
    labels_->setSettings(s);
    if (store_) {
        qm::labels::SaveLabelSettings(*store_, s);
        // sync writes the store now instead of waiting for the QSettings object to be destroyed.
        store_->sync();
    }
    Show(s);
}

void LabelPanel::OnPrinterChosen() {
    if (showing_ || !labels_) return;
    const QString printer = ui->printerBox->currentData().toString();
    if (printer.isEmpty()) return;  // the folder entry: changed in the settings dialog
    LabelSettings s = labels_->settings();
    // Picking any printer also switches the destination from a folder to that printer.
    s.destination = LabelSettings::Destination::Printer;
    s.printer = printer;
    Apply(s);
}

void LabelPanel::OpenSetup() {
    if (!labels_) return;
    LabelSetupDialog dialog(this);
    // The dialog gets the system's printers as they are now; the panel's own list changes only
    // through refreshPrinters. A cancelled dialog leaves the settings untouched.
    dialog.setSettings(labels_->settings(), qm::labels::PrinterNames());
    if (dialog.exec() == QDialog::Accepted) Apply(dialog.settings());
}

void LabelPanel::Reprint() {
    if (!labels_ || meter_.isEmpty()) return;
    labels_->reprint(factory_, meter_);
}

void LabelPanel::OnLabelDone(const LabelOutcome& outcome) {
    ui->statusLabel->setText(OutcomeText(outcome));
    // An empty style sheet clears the red left by an earlier failure.
    ui->statusLabel->setStyleSheet(outcome.ok() ? QString()
                                                : QStringLiteral("QLabel { color: #c00000; }"));
    // A screen reader hears the text as the panel's description.
    setAccessibleDescription(ui->statusLabel->text());
}
