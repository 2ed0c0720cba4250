#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "qm_version.h"

namespace qm {

namespace {

// The translators this file installed are the application's children by this name.
constexpr char kTranslatorName[] = "qm-translation";

bool Install(QCoreApplication& app, const QLocale& locale, const QString& file,
             const QString& folder) {
    auto translator = std::make_unique<QTranslator>(&app);
    translator->setObjectName(QLatin1String(kTranslatorName));
    if (!translator->load(locale, file, QStringLiteral("_"), folder)) return false;
    return QCoreApplication::installTranslator(translator.release());
}

}  // namespace

LoadedTranslations LoadTranslations(QCoreApplication& app, const QLocale& locale) {
    const auto previous =
        app.findChildren<QTranslator*>(QLatin1String(kTranslatorName), Qt::FindDirectChildrenOnly);
    for (QTranslator* translator : previous) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }

    LoadedTranslations loaded;
    // The C locale names no language: Qt's texts stay in English and the window's in Chinese.
    if (locale.language() == QLocale::C) return loaded;

    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" gathers the modules' catalogues; where one of them is missing it does not load,
    // and the base module's alone still translates the boxes and menus.
    loaded.qt = Install(app, locale, QStringLiteral("qt"), qtFolder) ||
                Install(app, locale, QStringLiteral("qtbase"), qtFolder);
    // The port's error texts, shown when a port is lost.
    Install(app, locale, QStringLiteral("qtserialport"), qtFolder);
    // An installed catalogue (share/quillmere/translations) is taken first, so that a
    // corrected translation needs no new build; the one built into the program otherwise.
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/" QM_TRANSLATIONS_FROM_BIN);
    loaded.program = Install(app, locale, QStringLiteral("quillmere"), installed) ||
                     Install(app, locale, QStringLiteral("quillmere"), QStringLiteral(":/i18n"));
    return loaded;
}

}  // namespace qm
