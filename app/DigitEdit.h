#pragma once
// The edits' digits-only style: typing accepts decimal digits only (pasting is not
// filtered), and an edit entered from the keyboard or by the program has its whole text
// selected, so the next digit typed replaces it. A click places the caret instead.
class QLineEdit;

namespace qm {

// Gives `edit` that behaviour; the filter it installs lives as long as the edit.
void MakeDigitEdit(QLineEdit* edit);

}  // namespace qm
