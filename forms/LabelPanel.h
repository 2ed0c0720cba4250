#pragma once
// The station's label controls: "打印标签" on or off, the printer chosen from the system's
// list, the full settings ("设置…"), "补打" for the meter the station window names (the last
// one, or the one chosen in its list), and what became of the last label. A label that
// could not be printed shows here, in red, naming the printer or file and the reason; it
// never changes a meter's result.
#include <QGroupBox>
#include <memory>

#include "labels/MeterLabels.h"

class QSettings;

namespace Ui {
class LabelPanel;
}

class LabelPanel : public QGroupBox {
    Q_OBJECT

  public:
    explicit LabelPanel(QWidget* parent = nullptr);
    ~LabelPanel() override;

    // Works on `labels` (its settings are shown and changed here) and keeps the settings in
    // `store` (none: not kept); both must outlive the panel. Shows the stored settings.
    void attach(qm::labels::MeterLabels* labels, QSettings* store);
    // Fills the printer list again from the system's printers.
    void refreshPrinters();
    // The meter "补打" prints; an empty meter disables it.
    void setReprintMeter(const QString& factory, const QString& meter);

    // The text shown for an outcome: where the label went, or why not (Chinese by default).
    static QString OutcomeText(const qm::labels::LabelOutcome& outcome);

  private:
    void Show(const qm::labels::LabelSettings& settings);
    void Apply(const qm::labels::LabelSettings& settings);
    void OnPrinterChosen();
    void OpenSetup();
    void Reprint();
    void OnLabelDone(const qm::labels::LabelOutcome& outcome);

    std::unique_ptr<Ui::LabelPanel> ui;
    qm::labels::MeterLabels* labels_ = nullptr;
    QSettings* store_ = nullptr;
    QStringList printers_;
    QString factory_;
    QString meter_;
    bool showing_ = false;  // the controls are being filled: their signals change nothing
};
