#include "app/LogPanel.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    QPlainTextEdit* memo = ui->LogPrintMemo;
    QPalette logPalette = memo->palette();
    logPalette.setColor(QPalette::Base, Qt::black);
    logPalette.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
    memo->setPalette(logPalette);
    // Read-only for the operator, yet with a caret and keyboard selection like any memo.
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setFocusPolicy(Qt::StrongFocus);
}

LogPanel::~LogPanel() = default;

void LogPanel::WriteStamped(const QString& text) {
    AppendLine(log::StampedLine(text, clock_()));
    View()->setFocus(Qt::OtherFocusReason);
}

void LogPanel::WritePlain(const QString& text) {
    AppendLine(text);
}

QString LogPanel::Text() const {
    if (IsEmpty()) return {};
    return ui->LogPrintMemo->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

bool LogPanel::IsEmpty() const {
    return LineCount() == 0;
}

QWidget* LogPanel::View() const {
    return ui->LogPrintMemo;
}

void LogPanel::SetClock(std::function<QDateTime()> clock) {
    clock_ = std::move(clock);
}

void LogPanel::SaveAndClear() {
    if (IsEmpty()) return;
    if (!boxes::Confirm(window(), tr("清除前是否保存通信日志"))) {
        Clear();
        return;
    }
    const QString fileName = log::LogFileName(clock_());
    const qsizetype saved = LineCount();
    if (const auto error = log::SaveLogFile(fileName, Text())) {
        // Nothing was written: the log stays for another try.
        boxes::Error(window(), *error);
        return;
    }
    boxes::Notice(window(), tr("通信日志已保存--文件名为:") + fileName);
    // Clear what went into the file; lines logged while the notice was open stay.
    RemoveFirstLines(saved);
}

// --- The view --------------------------------------------------------------------------------

void LogPanel::AppendLine(const QString& text) {
    QPlainTextEdit* memo = ui->LogPrintMemo;
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    // Every line ends with a line break; CR LF inside the text breaks it into lines, and a
    // text ending in CR LF leaves an empty line after it.
    cursor.insertText(text + u'\n');
    // The end of the log comes into view, whatever the operator was looking at.
    memo->setTextCursor(cursor);
    memo->ensureCursorVisible();
}

qsizetype LogPanel::LineCount() const {
    // Every line ends with a break, so the last block is the empty one after it.
    const QTextDocument* document = ui->LogPrintMemo->document();
    return document->isEmpty() ? 0 : document->blockCount() - 1;
}

void LogPanel::RemoveFirstLines(qsizetype n) {
    QTextCursor cursor(ui->LogPrintMemo->document());
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(n));
    cursor.removeSelectedText();
}

void LogPanel::Clear() {
    ui->LogPrintMemo->clear();
}

}  // namespace qm
