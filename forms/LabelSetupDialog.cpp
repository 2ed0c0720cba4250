/*
 * Edits a whole LabelSettings value: setSettings copies one into the controls, settings() builds a
 * new one from them, and accept keeps the dialog open until that value passes its checks.
 * UpdateEnabled leaves only the printer list or only the folder controls usable, following the
 * printer radio button. It runs after construction, after setSettings, and whenever that button or
 * the check box changes.
 */
#include "forms/LabelSetupDialog.h"

#include <QFileDialog>

#include "forms/MessageBoxes.h"
#include "ui_LabelSetupDialog.h"

using qm::labels::LabelSettings;

LabelSetupDialog::LabelSetupDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::LabelSetupDialog>()) {
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &LabelSetupDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &LabelSetupDialog::reject);
    connect(ui->printLabelsCheck, &QCheckBox::toggled, this, &LabelSetupDialog::UpdateEnabled);
    connect(ui->printerRadio, &QRadioButton::toggled, this, &LabelSetupDialog::UpdateEnabled);
    connect(ui->browseButton, &QToolButton::clicked, this, &LabelSetupDialog::Browse);
    // Run once here so the controls already match the radio buttons before any settings arrive.
    UpdateEnabled();
}

LabelSetupDialog::~LabelSetupDialog() = default;

void LabelSetupDialog::setSettings(const LabelSettings& s, const QStringList& printers) {
    ui->printerBox->clear();
    for (const QString& name : printers) ui->printerBox->addItem(name, name);
    if (!s.printer.isEmpty() && !printers.contains(s.printer))
        ui->printerBox->insertItem(0, tr("%1（未找到）").arg(s.printer), s.printer);
    // The missing-printer entry carries the name as its data, so findData selects it; a name with
    // no match falls back to the first printer.
    ui->printerBox->setCurrentIndex(std::max(0, ui->printerBox->findData(s.printer)));
    ui->printLabelsCheck->setChecked(s.enabled);
    ui->printerRadio->setChecked(s.destination == LabelSettings::Destination::Printer);
    ui->folderRadio->setChecked(s.destination == LabelSettings::Destination::Folder);
    ui->folderEdit->setText(s.folder);
    ui->widthSpin->setValue(s.size.width);
    ui->heightSpin->setValue(s.size.height);
    ui->marginSpin->setValue(s.size.margin);
    ui->lineEdit->setText(s.line);
    UpdateEnabled();
}

LabelSettings LabelSetupDialog::settings() const {
    LabelSettings s;
    s.enabled = ui->printLabelsCheck->isChecked();
    // Anything but the folder button counts as a printer destination.
    s.destination = ui->folderRadio->isChecked() ? LabelSettings::Destination::Folder
                                                 : LabelSettings::Destination::Printer;
    s.printer = ui->printerBox->currentData().toString();
    // Surrounding blanks are dropped, so a folder of only blanks reads as empty and accept refuses
    // it.
    s.folder = ui->folderEdit->text().trimmed();
    s.size.width = ui->widthSpin->value();
    s.size.height = ui->heightSpin->value();
    s.size.margin = ui->marginSpin->value();
    s.line = ui->lineEdit->text();
    return s;
}

void LabelSetupDialog::accept() {
    const LabelSettings s = settings();
    // The margin is checked even with labels off; the destination checks apply only when labels
    // are on. Each refusal shows a notice and returns, leaving the dialog open with its entries.
    if (!qm::labels::MarginFits(s.size.margin, s.size))
        return qm::boxes::Notice(this, tr("边距太大，标签上放不下条码。"));
    if (s.enabled && s.destination == LabelSettings::Destination::Printer && s.printer.isEmpty())
        return qm::boxes::Notice(this, tr("请选择打印标签的打印机。"));
    if (s.enabled && s.destination == LabelSettings::Destination::Folder && s.folder.isEmpty())
        return qm::boxes::Notice(this, tr("请选择保存标签的文件夹。"));
    QDialog::accept();
}

void LabelSetupDialog::UpdateEnabled() {
    const bool printer = ui->printerRadio->isChecked();
    ui->printerBox->setEnabled(printer);
    ui->folderEdit->setEnabled(!printer);
    ui->browseButton->setEnabled(!printer);
}

void LabelSetupDialog::Browse() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("保存标签的文件夹"), ui->folderEdit->text());
    // An empty result means the chooser was cancelled; the folder entered before stays.
    if (!folder.isEmpty()) ui->folderEdit->setText(folder);
}
