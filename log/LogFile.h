#pragma once
// Writing the communication log to its text file, in the character set of the program's
// locale, so that the operator's own editor reads it.
#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QStringView>
#include <functional>
#include <optional>

class QIODevice;

namespace qm::log {

// The character set of the program's locale (LC_CTYPE as QCoreApplication set it from the
// environment), e.g. "GB18030" or "UTF-8". Empty where the system names none (Windows: there
// the system encoding is the ANSI code page).
QByteArray LocaleCodeset();

// The encoder the log file is written with: `codeset`, or UTF-8 where Qt cannot encode that
// set, and for plain ASCII (the C locale), which would lose every Chinese character. Empty:
// the system encoding. Characters the set cannot represent become its replacement character.
QStringEncoder LogFileEncoder(const QByteArray& codeset = LocaleCodeset());

// Puts `text` into `out` through `encoder` in pieces of bounded size, so a long text is never
// held encoded as a whole. False when the device refused a piece.
bool WriteEncoded(QIODevice& out, QStringEncoder& encoder, QStringView text);

// Puts the log's text into `out` through `encoder`; false when the device refused it.
using LogTextWriter = std::function<bool(QIODevice& out, QStringEncoder& encoder)>;

// Writes the log to the file, replacing a file of that name only once everything was
// written: a failure leaves no partial file and an existing one untouched. Returns nullopt
// on success, else the message for the operator, naming the file's full path and the
// system's reason.
std::optional<QString> SaveLogFile(const QString& fileName, const LogTextWriter& write,
                                   const QByteArray& codeset = LocaleCodeset());
std::optional<QString> SaveLogFile(const QString& fileName, const QString& text,
                                   const QByteArray& codeset = LocaleCodeset());

}  // namespace qm::log
