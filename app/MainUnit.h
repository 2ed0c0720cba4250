#pragma once
// The operator's window: the address, valve, purchase and base-reading fields, the two rows
// of command buttons, the communication log and the status bar.
#include <QDateTime>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/DigitEntry.h"
#include "protocol/Commands.h"
#include "protocol/Inputs.h"

namespace qm {
class MeterLink;
struct Reply;
}

namespace Ui {
class TMainForm;
}

class QAction;
class QLabel;
class QLineEdit;
class QMenu;

class TMainForm : public QMainWindow {
    Q_OBJECT

  public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Adds "[" + time stamp + "] " + TmpStr as the new last line of the log, then moves the
    // focus to the log.
    void WriteLogPrintMemo(const QString& TmpStr);
    // Adds the text unchanged as the new last line; the focus stays where it is.
    void WritePlainLine(const QString& text);
    // The log as its file holds it: every line ended by CR LF; empty when nothing is logged.
    QString LogText() const;

    // Shows a decoded reply: the address reply sets its fields before its line is logged;
    // every other reply logs its line, then its plain lines, then sets its fields. A
    // conversion error of the recharge check shows its box once the received data has been
    // handled.
    void ApplyReply(const qm::Reply& reply);

    // Opens the port with the link dialog's selections when its CommButton reads "打开串口",
    // closes it otherwise; the caption, the parameter group and the status text follow.
    void OpenAndCloseComm();
    // The exchange with the meter on the port (open/closed, receive, send, reply timeout).
    qm::MeterLink& Link() const { return *link_; }

    // The edit of a command input: EditFactoryAdd, EditTabAdd, RechargeCountEdit,
    // RechargeDataEdit, EditTabBase0..8.
    QLineEdit* FieldEdit(qm::Input input) const;
    // Selects the valve item: "开" for open, "关" for close.
    void SetValveState(qm::ValveChoice choice);
    // Status bar panels: 0 the port state, 1 the build date.
    QLabel* StatusPanel(int index) const;
    // Where time stamps and log file names take the local time from.
    void SetClock(std::function<QDateTime()> clock);

    QMenu* AboutPopupMenu = nullptr;
    QAction* AboutN = nullptr;

  public slots:
    // Command buttons; each builds its frame and hands it to the transmit path, which is
    // wired in with the serial link.
    void ReadAddressButtonClick();
    void WriteAddressButtonClick();
    void VavleCtrlButtonClick();
    void WriteRechargeButtonClick();
    void ClearDataButtonClick();
    void WriteCoefficientButtonClick();
    void ReadingMeterButtonClick();
    void DebugDataButtonClick();
    void SetDeviceClockButtonClick();
    // The link settings dialog.
    void LinkSetButtonClick();
    // Save and clear the log.
    void LogButtonClick();
    // The About dialog, from LinkSetButton's popup menu.
    void AboutNClick();

    // Base-reading digit fields: each handler applies the digit-entry rule to its own field.
    void EditTabBase0Change() { DigitFieldEvent(0, qm::DigitEvent::TextChanged); }
    void EditTabBase1Change() { DigitFieldEvent(1, qm::DigitEvent::TextChanged); }
    void EditTabBase2Change() { DigitFieldEvent(2, qm::DigitEvent::TextChanged); }
    void EditTabBase3Change() { DigitFieldEvent(3, qm::DigitEvent::TextChanged); }
    void EditTabBase4Change() { DigitFieldEvent(4, qm::DigitEvent::TextChanged); }
    void EditTabBase5Change() { DigitFieldEvent(5, qm::DigitEvent::TextChanged); }
    void EditTabBase6Change() { DigitFieldEvent(6, qm::DigitEvent::TextChanged); }
    void EditTabBase7Change() { DigitFieldEvent(7, qm::DigitEvent::TextChanged); }
    void EditTabBase8Change() { DigitFieldEvent(8, qm::DigitEvent::TextChanged); }
    void EditTabBase0Click() { DigitFieldEvent(0, qm::DigitEvent::Clicked); }
    void EditTabBase1Click() { DigitFieldEvent(1, qm::DigitEvent::Clicked); }
    void EditTabBase2Click() { DigitFieldEvent(2, qm::DigitEvent::Clicked); }
    void EditTabBase3Click() { DigitFieldEvent(3, qm::DigitEvent::Clicked); }
    void EditTabBase4Click() { DigitFieldEvent(4, qm::DigitEvent::Clicked); }
    void EditTabBase5Click() { DigitFieldEvent(5, qm::DigitEvent::Clicked); }
    void EditTabBase6Click() { DigitFieldEvent(6, qm::DigitEvent::Clicked); }
    void EditTabBase7Click() { DigitFieldEvent(7, qm::DigitEvent::Clicked); }
    void EditTabBase8Click() { DigitFieldEvent(8, qm::DigitEvent::Clicked); }
    void EditTabBase0KeyUp(int Key) { DigitFieldKeyUp(0, Key); }
    void EditTabBase1KeyUp(int Key) { DigitFieldKeyUp(1, Key); }
    void EditTabBase2KeyUp(int Key) { DigitFieldKeyUp(2, Key); }
    void EditTabBase3KeyUp(int Key) { DigitFieldKeyUp(3, Key); }
    void EditTabBase4KeyUp(int Key) { DigitFieldKeyUp(4, Key); }
    void EditTabBase5KeyUp(int Key) { DigitFieldKeyUp(5, Key); }
    void EditTabBase6KeyUp(int Key) { DigitFieldKeyUp(6, Key); }
    void EditTabBase7KeyUp(int Key) { DigitFieldKeyUp(7, Key); }
    void EditTabBase8KeyUp(int Key) { DigitFieldKeyUp(8, Key); }

  protected:
    // Closing the window closes an open port in order first.
    void closeEvent(QCloseEvent* event) override;
    // The edits' digits-only typing and selection on entry, and the digit fields' click and
    // key-release events.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The common steps of every command button: preparation of the fields, confirmation,
    // the frame from the window's texts, and the transmit path.
    void RunCommand(qm::Command command);
    // The texts of the fields and the selected valve item, as the commands read them.
    qm::CommandInputs CurrentInputs() const;
    // Writes the frame to the port, arms the reply timer and logs it; refuses while the port
    // is closed and closes the port when the write fails.
    void SendCommData(const qm::CommandBuffer& CommandBuffer, std::uint32_t count,
                      std::string_view caption);
    // The open and close halves of OpenAndCloseComm.
    void OpenComm();
    void CloseComm();
    // Panel 0 of the status bar from the link dialog's state and selections.
    void UpdateConnectionStatus();
    // The port failed while open and the link has closed it: report once, show it closed.
    void CommLost(const QString& reason);
    void ShowErrorMessage(std::string_view message);
    // The link's reports: a frame sent, the reply timeout.
    void LogSentFrame(std::string_view caption, const QByteArray& frame);
    void LogTimeout();

    void FormCreate();
    void SetUpWindow();
    void SetUpStatusBar();
    void WireControls();
    void AddLogText(const QString& line);
    void DigitFieldEvent(int field, qm::DigitEvent event, qm::DigitKey key = qm::DigitKey::Other);
    void DigitFieldKeyUp(int field, int key);
    // 0..8 for EditTabBase0..8, else -1.
    int DigitFieldIndex(const QObject* object) const;

    std::unique_ptr<Ui::TMainForm> ui;
    std::array<QLineEdit*, qm::kInputCount> fieldEdits_{};
    std::array<QLabel*, 2> statusPanels_{};
    std::function<QDateTime()> clock_;
    std::unique_ptr<qm::MeterLink> link_;
};
