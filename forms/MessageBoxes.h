#pragma once
// Every message box the program shows, in one place. Captions are fixed here: "警告" (the
// application title; "Warning" in the English window) for questions, notices and error boxes,
// "Notice" for failed serial calls. Tests install an answerer that replies in place of the
// operator.
#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace qm::boxes {

// The application title: the caption of notices, questions and error boxes. The window
// titles never show it.
QString ApplicationTitle();

enum class Kind {
    Question,      // Yes / No, question icon, No the default
    Notice,        // OK, no icon
    Error,         // OK, error icon
    SerialNotice,  // caption "Notice", OK, no icon, no owner
};

struct Box {
    Kind kind;
    QWidget* owner;
    QString caption;
    QString text;
    QString detail;  // shown under "Show Details..."; empty: none
};

// Answers a box instead of showing it and returns the button "pressed".
using Answerer = std::function<QMessageBox::StandardButton(const Box&)>;
// Installs an answerer (an empty one restores the real boxes); returns the previous one.
Answerer SetAnswerer(Answerer answerer);

// The confirmation question; true only on Yes.
bool Confirm(QWidget* owner, const QString& text);
// The plain notice.
void Notice(QWidget* owner, const QString& text);
// The error box of a handler that cannot go on (a failed conversion, a file not written).
void Error(QWidget* owner, const QString& text);
// A failed call on the serial path; `detail`, if any, under the box's details.
void SerialNotice(const QString& text, const QString& detail = {});

}  // namespace qm::boxes
