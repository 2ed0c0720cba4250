#pragma once
// The About dialog: who made the program, which version it is (or how to reach its makers),
// and its name. It keeps no state, so every opening looks the same.
#include <QDialog>
#include <memory>

namespace Ui {
class TAboutSystemForm;
}

class TAboutSystemForm : public QDialog {
    Q_OBJECT

  public:
    explicit TAboutSystemForm(QWidget* parent = nullptr);
    ~TAboutSystemForm() override;

  public slots:
    // "确定": closes the dialog, which ends its modal display.
    void AboutSystemButtonClick();

  private:
    std::unique_ptr<Ui::TAboutSystemForm> ui;
};
