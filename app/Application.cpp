#include "app/Application.h"

#include <QApplication>
#include <QFont>
#include <QIcon>

#include "app/Translations.h"

// The pictures live in a static library: register them before the first window needs them.
static void InitIcons() {
    Q_INIT_RESOURCE(icons);
}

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
    LoadTranslations(*QCoreApplication::instance(), QLocale::system());
}

}  // namespace qm
