#include "app/LogPanel.h"

#include "app/LogView.h"
#include "forms/MessageBoxes.h"
#include "log/LogFile.h"
#include "log/LogText.h"
#include "ui_LogPanel.h"

namespace qm {

LogPanel::LogPanel(QWidget* parent)
    : QGroupBox(parent),
      ui(std::make_unique<Ui::LogPanel>()),
      clock_([] { return QDateTime::currentDateTime(); }) {
    ui->setupUi(this);
}

LogPanel::~LogPanel() = default;

void LogPanel::WriteStamped(const QString& text) {
    ui->LogPrintMemo->appendLine(log::StampedLine(text, clock_()));
    View()->setFocus(Qt::OtherFocusReason);
}

void LogPanel::WritePlain(const QString& text) {
    ui->LogPrintMemo->appendLine(text);
}

QString LogPanel::Text() const {
    return ui->LogPrintMemo->text();
}

bool LogPanel::IsEmpty() const {
    return ui->LogPrintMemo->isEmpty();
}

QWidget* LogPanel::View() const {
    return ui->LogPrintMemo;
}

void LogPanel::SetClock(std::function<QDateTime()> clock) {
    clock_ = std::move(clock);
}

void LogPanel::SaveAndClear() {
    if (IsEmpty()) return;
    LogView* view = ui->LogPrintMemo;
    if (!boxes::Confirm(window(), tr("清除前是否保存通信日志"))) {
        view->clear();
        return;
    }
    const QString fileName = log::LogFileName(clock_());
    const qsizetype saved = view->lineCount();
    // Written line by line from the view: the log is never copied whole.
    const auto write = [view](QIODevice& out, QStringEncoder& encoder) {
        return view->save(out, encoder);
    };
    if (const auto error = log::SaveLogFile(fileName, write)) {
        // Nothing was written: the log stays for another try.
        boxes::Error(window(), *error);
        return;
    }
    boxes::Notice(window(), tr("通信日志已保存--文件名为:") + fileName);
    // Clear what went into the file; lines logged while the notice was open stay.
    view->removeFirstLines(saved);
}

}  // namespace qm
