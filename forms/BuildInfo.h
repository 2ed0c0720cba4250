#pragma once
// What the program says about itself: its version, the day it was built, and the contact
// telephone number, if one was configured for the build (QM_CONTACT_PHONE).
#include <QDate>
#include <QString>

namespace qm {

// The project's version, e.g. "0.1.0".
QString ProgramVersion();
// The day this build was compiled (SOURCE_DATE_EPOCH fixes it for a reproducible build).
QDate BuildDate();
// The build date as the windows show it: yyyy.MM.dd.
QString BuildDateText();
// Empty unless the build was configured with one.
QString ContactPhone();

}  // namespace qm
