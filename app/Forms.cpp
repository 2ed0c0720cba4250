#include "app/Forms.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include "app/MainUnit.h"
#include "forms/AboutSystemUnit.h"
#include "forms/LinkSetUnit.h"

// The pictures live in a static library: register them before the first window needs them.
static void InitIcons() {
    Q_INIT_RESOURCE(icons);
}

TMainForm* MainForm = nullptr;
TLinkSetForm* LinkSetForm = nullptr;
TAboutSystemForm* AboutSystemForm = nullptr;

namespace qm {

void SetUpApplication() {
    InitIcons();
    // The windows ask for Tahoma. Where it is missing, a font with the Chinese glyphs stands
    // in, so no caption shows as boxes.
    QFont::insertSubstitutions(
        QStringLiteral("Tahoma"),
        {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
         QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun")});
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillmere.svg")));
}

void CreateForms() {
    MainForm = new TMainForm;
    // The dialogs are centred over the main window and go with it.
    LinkSetForm = new TLinkSetForm(MainForm);
    AboutSystemForm = new TAboutSystemForm(MainForm);
    // The dialog's CommButton opens and closes the port through the main window.
    QObject::connect(LinkSetForm, &TLinkSetForm::OpenAndCloseCommRequested, MainForm,
                     &TMainForm::OpenAndCloseComm);
}

void DestroyForms() {
    delete MainForm;  // owns both dialogs
    MainForm = nullptr;
    LinkSetForm = nullptr;
    AboutSystemForm = nullptr;
}

}  // namespace qm
