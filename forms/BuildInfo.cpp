#include "forms/BuildInfo.h"

#include "qm_version.h"

namespace qm {

QString ProgramVersion() {
    return QStringLiteral(QM_VERSION);
}

QDate BuildDate() {
    // __DATE__ reads "Mmm dd yyyy" with a blank before a one-digit day; Qt parses English
    // month names whatever the locale.
    return QDate::fromString(QString::fromLatin1(__DATE__).simplified(),
                             QStringLiteral("MMM d yyyy"));
}

QString BuildDateText() {
    return BuildDate().toString(QStringLiteral("yyyy.MM.dd"));
}

QString ContactPhone() {
    return QStringLiteral(QM_CONTACT_PHONE);
}

}  // namespace qm
