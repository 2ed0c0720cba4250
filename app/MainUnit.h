#pragma once
// The operator's window: it places the tool bars, the address, valve and purchase fields,
// the base-reading row and the communication log, owns the two dialogs, and wires the
// buttons to the meter link. Decoded replies come back from the link into the fields and
// the log.
#include <QDateTime>
#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "protocol/Commands.h"
#include "protocol/Inputs.h"

namespace qm {
namespace records {
class ExchangeRecorder;
class RecordWriter;
}  // namespace records
class DigitRow;
class LogPanel;
class MeterLink;
class PortControl;
struct Reply;
struct SentFrame;
}  // namespace qm

namespace Ui {
class TMainForm;
}

class QAction;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class TAboutSystemForm;
class TLinkSetForm;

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

    // Opens the port with the link dialog's selections when it is closed, closes it
    // otherwise; the caption, the parameter group and the status text follow.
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
    // Where time stamps, log file names and the clock command take the local time from.
    void SetClock(std::function<QDateTime()> clock);

    // The dialogs, created with the window and hidden until needed.
    TLinkSetForm* LinkDialog() const { return linkDialog_; }
    TAboutSystemForm* AboutDialog() const { return aboutDialog_; }

    // Opens the records window on this window's records; a notice says why it cannot.
    QWidget* OpenRecordsWindow();

    // LinkSetButton's popup menu: "关于软件", "记录…" and "生产线…" (the production line's window).
    QMenu* AboutPopupMenu = nullptr;
    QAction* RecordsN = nullptr;  // "记录…": the records window
    QAction* AboutN = nullptr;
    QAction* StationN = nullptr;

  protected:
    // Closing the window closes an open port in order first.
    void closeEvent(QCloseEvent* event) override;
    // LinkSetButton's menu by the context-menu key (or Shift+F10) while it has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SetUpWindow();
    void SetUpValveGroup();
    void SetUpStatusBar();
    void SetUpPopupMenu();
    void SetTabOrder();
    void WireButtons();

    // A command button: preparation of the fields, the question if there is one, the frame
    // from the window's texts, and the transmit path.
    void RunCommand(qm::Command command, const char* question);
    // The texts of the fields and the selected valve item, as the commands read them.
    qm::CommandInputs CurrentInputs() const;
    // Hands the command's frame to the link, which writes it, awaits its reply, arms the
    // reply timer and reports it for the log; refused while the port is closed.
    void SendCommData(const qm::BuiltFrame& frame);
    void LogSentFrame(const qm::SentFrame& sent);
    void LogTimeout();
    void ShowErrorMessage(std::string_view message);
    // The records of the exchanges: where QUILLMERE_RECORDS says (the default file unless it
    // says "off"); one log line when they cannot be kept and one when they can again.
    void SetUpRecords();

    std::unique_ptr<Ui::TMainForm> ui;
    qm::DigitRow* digits_ = nullptr;
    qm::LogPanel* log_ = nullptr;
    TLinkSetForm* linkDialog_ = nullptr;
    TAboutSystemForm* aboutDialog_ = nullptr;
    std::array<QLineEdit*, qm::kInputCount> fieldEdits_{};
    QButtonGroup* valveGroup_ = nullptr;
    std::array<QLabel*, 2> statusPanels_{};
    std::function<QDateTime()> clock_;
    std::unique_ptr<qm::MeterLink> link_;
    qm::PortControl* port_ = nullptr;
    // Every exchange becomes a row, written on a thread of its own.
    std::unique_ptr<qm::records::RecordWriter> records_;
    std::unique_ptr<qm::records::ExchangeRecorder> recorder_;
};
