#include "forms/AboutSystemUnit.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

#include "forms/BuildInfo.h"
#include "ui_AboutSystemUnit.h"

TAboutSystemForm::TAboutSystemForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TAboutSystemForm>()) {
    ui->setupUi(this);
    // Fixed single border, only the close box in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(205, 124);
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    setFont(base);

    // The three labels are 16 pixels high whatever the screen's resolution.
    for (QLabel* label : {ui->AuthorLabel, ui->AboutSystemReleaseLabel, ui->AboutSystemNameLabel}) {
        QFont font = label->font();
        font.setPixelSize(16);
        label->setFont(font);
        label->setFocusPolicy(Qt::NoFocus);
    }
    // A contact telephone only once a real one was configured for the build; until then the
    // version and the build date.
    const QString phone = qm::ContactPhone();
    ui->AboutSystemReleaseLabel->setText(
        phone.isEmpty() ? tr("版本：%1 %2").arg(qm::ProgramVersion(), qm::BuildDateText())
                        : tr("电话：%1").arg(phone));
    // The button is the only control that takes the focus.
    ui->AboutSystemButton->setFocus();
    connect(ui->AboutSystemButton, &QPushButton::clicked, this,
            &TAboutSystemForm::AboutSystemButtonClick);
}

TAboutSystemForm::~TAboutSystemForm() = default;

void TAboutSystemForm::AboutSystemButtonClick() {
    accept();
}
