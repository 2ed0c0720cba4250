#include "app/DigitEdit.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace qm {

namespace {

// What the digits-only style lets through when typed: digits, and keys that type nothing
// (editing keys, shortcuts such as paste).
bool TypesOnlyDigits(const QString& text) {
    for (const QChar c : text) {
        if (c.isPrint() && (c < u'0' || c > u'9')) return false;
    }
    return true;
}

class DigitEditFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* edit = static_cast<QLineEdit*>(watched);
        switch (event->type()) {
            case QEvent::KeyPress: {
                // A key that would type anything but digits is swallowed. Shortcuts (paste
                // among them) type nothing and go through.
                const auto* key = static_cast<QKeyEvent*>(event);
                if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
                return !TypesOnlyDigits(key->text());
            }
            case QEvent::InputMethod:
                return !TypesOnlyDigits(static_cast<QInputMethodEvent*>(event)->commitString());
            case QEvent::FocusIn: {
                // A click places the caret; a window or menu giving the focus back leaves the
                // selection as it was.
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
                    reason != Qt::PopupFocusReason) {
                    edit->selectAll();
                }
                return false;
            }
            default:
                return false;
        }
    }
};

}  // namespace

void MakeDigitEdit(QLineEdit* edit) {
    edit->installEventFilter(new DigitEditFilter(edit));
}

}  // namespace qm
