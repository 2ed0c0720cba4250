#include "log/LogFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

namespace qm::log {

QByteArray LogFileBytes(const QString& text) {
    QStringEncoder encoder(QStringEncoder::System);
    return encoder.encode(text);
}

std::optional<QString> SaveLogFile(const QString& fileName, const QString& text) {
    const QString path = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    }
    const QByteArray bytes = LogFileBytes(text);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason);
    }
    return std::nullopt;
}

}  // namespace qm::log
