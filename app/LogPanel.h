#pragma once
// The communication log (LogPrintGroupBox around the view LogPrintMemo): time-stamped and
// plain lines, the end always in view, and the operator's save and clear behind LogButton.
// The lines live in the view (qm::LogView), which lays out only the lines in sight.
#include <QDateTime>
#include <QGroupBox>
#include <functional>
#include <memory>

namespace Ui {
class LogPanel;
}

namespace qm {

class LogPanel : public QGroupBox {
    Q_OBJECT

  public:
    explicit LogPanel(QWidget* parent = nullptr);
    ~LogPanel() override;

    // Adds "[" + time stamp + "] " + text as the new last line, then moves the keyboard
    // focus to the log.
    void WriteStamped(const QString& text);
    // Adds the text unchanged as the new last line; the focus stays where it is.
    void WritePlain(const QString& text);
    // The log as its file holds it: every line ended by CR LF; empty when nothing is logged.
    QString Text() const;
    bool IsEmpty() const;
    // The view (LogPrintMemo), for the keyboard order.
    QWidget* View() const;
    // Where time stamps and the file name take the local time from.
    void SetClock(std::function<QDateTime()> clock);

  public slots:
    // LogButton: nothing when the log is empty; else asks whether to save first. Yes saves
    // to the log file in the working directory and names it, No does not; either way the
    // lines asked about are cleared. A file that cannot be written shows an error box and
    // keeps the log.
    void SaveAndClear();

  private:
    std::unique_ptr<Ui::LogPanel> ui;
    std::function<QDateTime()> clock_;
};

}  // namespace qm
