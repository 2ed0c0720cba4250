#pragma once
// The link settings dialog: the port and its line parameters, and the button that opens and
// closes the port. The button's caption shows the port's state; the link holds it.
#include <QDialog>
#include <QList>
#include <memory>

#include "serial/LineSettings.h"
#include "serial/PortList.h"

namespace Ui {
class TLinkSetForm;
}

class QComboBox;
class QGroupBox;
class QPushButton;

class TLinkSetForm : public QDialog {
    Q_OBJECT

  public:
    explicit TLinkSetForm(QWidget* parent = nullptr);
    ~TLinkSetForm() override;

    // The state last shown: whether CommButton reads "关闭串口" (else "打开串口").
    bool IsPortOpen() const { return portOpen_; }
    // After an open or a close: the button's caption and the parameter group.
    void SetPortOpen(bool open);

    // Empties the port list, fills it and selects the first entry (nothing when empty). The
    // list that drops down is wide enough for the longest entry.
    void SetPortList(const QList<qm::PortEntry>& ports);
    // The same from the ports the system offers now.
    void RebuildPortList();

    // The line settings of the selected entries; portText is empty when no port is selected.
    qm::LineSettings SelectedSettings() const;
    // Panel 0 of the main window's status bar, for the current state and selections.
    QString StatusText() const;

    QComboBox* portBox() const;
    QPushButton* commButton() const;
    QGroupBox* settingsGroup() const;

  signals:
    // CommButton was pressed: the main window opens or closes the port (OpenAndCloseComm).
    void OpenAndCloseCommRequested();

  protected:
    // Every showing with the port closed starts from a fresh port list.
    void showEvent(QShowEvent* event) override;

  private:
    void FormCreate();
    void CommButtonClick();

    std::unique_ptr<Ui::TLinkSetForm> ui;
    bool portOpen_ = false;
};

namespace qm {

// Panel 0 of the main window's status bar, from the port's state and the selected port and
// baud-rate entries.
QString ConnectionStatusText(bool portOpen, const QString& portText, const QString& baudText);

}  // namespace qm
