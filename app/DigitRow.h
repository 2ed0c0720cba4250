#pragma once
// The base-reading row (GroupBoxInstrumentNumber): nine one-digit fields EditTabBase0..8,
// most significant first, the decimal point LabelDian before the two red hundredths fields,
// and the unit. The focus walks the fields by the digit-entry rule (app/DigitEntry.h) as the
// operator types, erases, clicks and uses the arrow keys.
#include <QGroupBox>
#include <QStringList>
#include <QStringView>
#include <array>
#include <memory>

#include "app/DigitEntry.h"

class QLineEdit;

namespace Ui {
class DigitRow;
}

namespace qm {

class DigitRow : public QGroupBox {
    Q_OBJECT

  public:
    static constexpr int kFields = kLastDigitField - kFirstDigitField + 1;

    explicit DigitRow(QWidget* parent = nullptr);
    ~DigitRow() override;

    // EditTabBase<i>, 0 <= i < kFields.
    QLineEdit* Field(int i) const { return fields_.at(static_cast<std::size_t>(i)); }
    // The nine texts, most significant first. A text may be empty (erased) or, pasted, not
    // a digit at all.
    QStringList Digits() const;
    // Sets field i to digits[i] for each of the nine characters, one after the other, as if
    // typed: each change moves the focus by the rule. Fewer characters set fewer fields.
    void SetDigits(QStringView digits);

  protected:
    // The fields' clicks and key releases.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Applies the rule to an event of field `field`.
    void Follow(int field, DigitEvent event, DigitKey key = DigitKey::Other);
    int FieldIndex(const QObject* object) const;

    std::unique_ptr<Ui::DigitRow> ui;
    std::array<QLineEdit*, kFields> fields_{};
};

}  // namespace qm
