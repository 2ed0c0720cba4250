/*
 * Builds every message box from one Box description and shows it through Show, unless an answerer
 * installed with SetAnswerer replies in its place. The public calls differ only in kind, owner,
 * caption and detail; the kind chooses the icon, the buttons and the default.
 */
#include "forms/MessageBoxes.h"

#include <QCoreApplication>
#include <utility>

namespace qm::boxes {

namespace {

Answerer& CurrentAnswerer() {
    // One answerer serves the whole program; it stays empty until SetAnswerer installs one.
    static Answerer answerer;
    return answerer;
}

QMessageBox::StandardButton Show(const Box& box) {
    // A non-empty answerer replies, and no box appears.
    if (const Answerer& answerer = CurrentAnswerer()) return answerer(box);

    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    switch (box.kind) {
        case Kind::Question:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No;
            defaultButton = QMessageBox::No;
            break;
        case Kind::Error:
            icon = QMessageBox::Critical;
            break;
        case Kind::Notice:
        case Kind::SerialNotice:
            break;
    }
    QMessageBox message(icon, box.caption, box.text, buttons, box.owner);
    message.setDefaultButton(defaultButton);
    if (!box.detail.isEmpty()) message.setDetailedText(box.detail);
    // Escape answers No; a notice has only its OK.
    message.setEscapeButton(box.kind == Kind::Question ? QMessageBox::No : QMessageBox::Ok);
    // exec returns the pressed standard button, so the cast yields the answer directly.
    return static_cast<QMessageBox::StandardButton>(message.exec());
}

}  // namespace

QString ApplicationTitle() {
    return QCoreApplication::translate("qm::boxes", "警告");
}

Answerer SetAnswerer(Answerer answerer) {
    // The previous answerer is returned so a caller can put it back.
    return std::exchange(CurrentAnswerer(), std::move(answerer));
}

bool Confirm(QWidget* owner, const QString& text) {
    // No, Escape or closing the box all give false.
    return Show({Kind::Question, owner, ApplicationTitle(), text, {}}) == QMessageBox::Yes;
}

void Notice(QWidget* owner, const QString& text) {
    Show({Kind::Notice, owner, ApplicationTitle(), text, {}});
}

void Error(QWidget* owner, const QString& text) {
    Show({Kind::Error, owner, ApplicationTitle(), text, {}});
}

void SerialNotice(const QString& text, const QString& detail) {
    Show({Kind::SerialNotice, nullptr, QCoreApplication::translate("qm::boxes", "Notice"), text,
          detail});
}

}  // namespace qm::boxes
