#pragma once
// Writing the communication log to its text file.
#include <QByteArray>
#include <QString>
#include <optional>

namespace qm::log {

// The log text as the file holds it: in the system's 8-bit encoding, no byte-order mark.
// The text's line ends are written as they stand (the log's lines end in CR LF).
QByteArray LogFileBytes(const QString& text);

// Writes the text to the file, replacing a file of that name only once everything was
// written: a failure leaves no partial file and an existing one untouched. Returns nullopt
// on success, else the message for the operator, naming the file's full path and the
// system's reason.
std::optional<QString> SaveLogFile(const QString& fileName, const QString& text);

}  // namespace qm::log
