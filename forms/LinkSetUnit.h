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

namespace qm {
class MeterLink;
}

class QComboBox;
class QGroupBox;
class QPushButton;

class TLinkSetForm : public QDialog {
    Q_OBJECT

  public:
    explicit TLinkSetForm(QWidget* parent = nullptr);
    ~TLinkSetForm() override;

    // The link whose port state the dialog shows (nullptr: none, shown closed). Not owned.
    void SetLink(const qm::MeterLink* link);
    // Whether the link's port is open; the link holds it, not the caption.
    bool IsPortOpen() const;
    // After an open or a close: the button's caption and the parameter group show the
    // link's state ("关闭串口" and the group disabled while open, else "打开串口").
    void ShowPortState();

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
    const qm::MeterLink* link_ = nullptr;
};

namespace qm {

// Panel 0 of the main window's status bar, from the port's state and the selected port and
// baud-rate entries.
QString ConnectionStatusText(bool portOpen, const QString& portText, const QString& baudText);

}  // namespace qm
