#pragma once
// The station's label settings: "打印标签" on or off, the printer chosen from the system's
// list or a folder for one PDF per meter, the label's size and its second line.
#include <QDialog>
#include <QStringList>
#include <memory>

#include "labels/LabelSettings.h"

namespace Ui {
class LabelSetupDialog;
}

class LabelSetupDialog : public QDialog {
    Q_OBJECT

  public:
    explicit LabelSetupDialog(QWidget* parent = nullptr);
    ~LabelSetupDialog() override;

    // Fills the printer list (a printer the settings name that the system no longer lists
    // stays in it, marked missing) and shows the settings.
    void setSettings(const qm::labels::LabelSettings& settings, const QStringList& printers);
    qm::labels::LabelSettings settings() const;

  public slots:
    // Refuses the settings while they name no printer or no folder for labels that are on.
    void accept() override;

  private:
    void UpdateEnabled();
    void Browse();

    std::unique_ptr<Ui::LabelSetupDialog> ui;
};
