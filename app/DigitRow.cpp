#include "app/DigitRow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>

#include "app/DigitEdit.h"
#include "ui_DigitRow.h"

namespace qm {

DigitRow::DigitRow(QWidget* parent) : QGroupBox(parent), ui(std::make_unique<Ui::DigitRow>()) {
    ui->setupUi(this);
    fields_ = {ui->EditTabBase0, ui->EditTabBase1, ui->EditTabBase2,
               ui->EditTabBase3, ui->EditTabBase4, ui->EditTabBase5,
               ui->EditTabBase6, ui->EditTabBase7, ui->EditTabBase8};
    // The decimal point stands out: 21 pixels high whatever the window's font.
    QFont pointFont;
    pointFont.setPixelSize(21);
    ui->LabelDian->setFont(pointFont);

    for (int i = 0; i < kFields; ++i) {
        QLineEdit* field = fields_[std::size_t(i)];
        MakeDigitEdit(field);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this,
                [this, i] { Follow(i, DigitEvent::TextChanged); });
    }
}

DigitRow::~DigitRow() = default;

QStringList DigitRow::Digits() const {
    QStringList digits;
    for (const QLineEdit* field : fields_) digits << field->text();
    return digits;
}

void DigitRow::SetDigits(QStringView digits) {
    const qsizetype count = std::min<qsizetype>(digits.size(), kFields);
    for (qsizetype i = 0; i < count; ++i) fields_[std::size_t(i)]->setText(digits[i]);
}

bool DigitRow::eventFilter(QObject* watched, QEvent* event) {
    const int field = FieldIndex(watched);
    if (field < 0) return QGroupBox::eventFilter(watched, event);

    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key moves the focus once, when it is released.
        if (key->isAutoRepeat()) return false;
        const DigitKey digitKey = key->key() == Qt::Key_Right  ? DigitKey::Right
                                  : key->key() == Qt::Key_Left ? DigitKey::Left
                                                               : DigitKey::Other;
        Follow(field, DigitEvent::KeyReleased, digitKey);
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        QLineEdit* edit = fields_[std::size_t(field)];
        if (mouse->button() != Qt::LeftButton ||
            !edit->rect().contains(mouse->position().toPoint())) {
            return false;
        }
        // The click counts after the field has placed its caret.
        static_cast<QObject*>(edit)->event(event);
        Follow(field, DigitEvent::Clicked);
        return true;
    }
    return false;
}

int DigitRow::FieldIndex(const QObject* object) const {
    for (int i = 0; i < kFields; ++i) {
        if (fields_[std::size_t(i)] == object) return i;
    }
    return -1;
}

void DigitRow::Follow(int field, DigitEvent event, DigitKey key) {
    const QLineEdit* own = fields_[std::size_t(field)];
    const auto move = DigitEntryMove(field, event, own->text().isEmpty(), key);
    if (!move) return;
    QLineEdit* target = fields_[std::size_t(move->field)];
    const bool hadFocus = window()->focusWidget() == target;
    target->setFocus(Qt::OtherFocusReason);
    // A field that gains the focus has its digit selected (also while the window is
    // inactive and no focus event arrives); one that had it keeps its caret unless asked.
    if (!hadFocus || move->selectAll) target->selectAll();
}

}  // namespace qm
