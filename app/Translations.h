#pragma once
// The languages the window speaks. Its own texts are written in Chinese and stay so under a
// Chinese locale, the C/POSIX locale and any locale without a translation of them; an
// English locale gets the English translation built into the program. Qt's own texts (the
// message boxes' buttons, the edits' context menus) follow the locale through Qt's
// translations from the system's Qt installation.
#include <QLocale>

class QCoreApplication;

namespace qm {

struct LoadedTranslations {
    bool qt = false;       // Qt's own texts for the locale
    bool program = false;  // the window's texts in the locale's language
};

// Installs the translations for `locale` into `app`, replacing those an earlier call
// installed.
LoadedTranslations LoadTranslations(QCoreApplication& app, const QLocale& locale);

}  // namespace qm
