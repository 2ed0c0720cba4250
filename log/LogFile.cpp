/*
 * Saves log text to a file atomically through QSaveFile, encoded in the codeset that
 * LogFileEncoder picks. SaveLogFile opens the file, hands the device and encoder to a writer
 * callback, and commits only when the writer reported success. The QString overload uses
 * WriteEncoded as that writer, which streams the text in bounded pieces through the same encoder.
 */
#include "log/LogFile.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <langinfo.h>
#endif

namespace qm::log {

namespace {

// UTF-16 code units encoded per write: the buffer stays small whatever the log's size.
constexpr qsizetype kPieceChars = 32 * 1024;

// Codeset names are compared case-insensitively against the usual names of plain ASCII.
bool IsAscii(const QByteArray& codeset) {
    for (const char* name : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "646"}) {
        if (codeset.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

QByteArray LocaleCodeset() {
#ifdef Q_OS_UNIX
    return QByteArray(nl_langinfo(CODESET));
#else
    return {};
#endif
}

QStringEncoder LogFileEncoder(const QByteArray& codeset) {
    // An empty name gives the system encoding. ASCII names, and any name Qt cannot build an
    // encoder for, fall back to UTF-8.
    if (codeset.isEmpty()) return QStringEncoder(QStringEncoder::System);
    if (IsAscii(codeset)) return QStringEncoder(QStringEncoder::Utf8);
    QStringEncoder encoder(codeset.constData());
    if (!encoder.isValid()) return QStringEncoder(QStringEncoder::Utf8);
    return encoder;
}

bool WriteEncoded(QIODevice& out, QStringEncoder& encoder, QStringView text) {
    QByteArray buffer;
    while (!text.isEmpty()) {
        qsizetype n = qMin(text.size(), kPieceChars);
        // A surrogate pair stays in one piece.
        if (n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
        // requiredSpace only bounds the output size. The actual byte count comes from the pointer
        // that appendToBuffer returns.
        buffer.resize(encoder.requiredSpace(n));
        const char* end = encoder.appendToBuffer(buffer.data(), text.first(n));
        const qsizetype size = end - buffer.constData();
        // A short write stops at once, and the rest of the text is not encoded.
        if (out.write(buffer.constData(), size) != size) return false;
        text = text.sliced(n);
    }
    return true;
}

std::optional<QString> SaveLogFile(const QString& fileName, const LogTextWriter& write,
                                   const QByteArray& codeset) {
    // The full native path is worked out before opening, so both error messages can name it.
    const QString path = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    }
    QStringEncoder encoder = LogFileEncoder(codeset);
    if (!write(file, encoder) || !file.commit()) {
        // The reason is read before cancelWriting, so the message carries the error from the
        // failed write or commit.
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason);
    }
    return std::nullopt;
}

std::optional<QString> SaveLogFile(const QString& fileName, const QString& text,
                                   const QByteArray& codeset) {
    return SaveLogFile(
        fileName,
        [&text](QIODevice& out, QStringEncoder& encoder) {
            return WriteEncoded(out, encoder, text);
        },
        codeset);
}

}  // namespace qm::log
