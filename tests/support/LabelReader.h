#pragma once
// Reading a label back with independent programs: zbarimg for its symbols (after pdftoppm
// for a PDF) and pdftotext for the text of a PDF.
#include <QDir>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "Programs.h"

namespace qm::test {

inline QByteArray Output(const QString& program, const QStringList& args) {
    return Run(program, args).out;
}

// The symbols zbarimg finds in a PNG, as "CODE-128:…" and "QR-Code:…" lines.
inline QSet<QString> SymbolsInPng(const QString& png) {
    QSet<QString> found;
    const QString out =
        QString::fromUtf8(Output(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), png}));
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) found.insert(line);
    return found;
}

// The same for every page of a PDF, rasterised at 300 dpi.
inline QSet<QString> SymbolsInPdf(const QString& pdf) {
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    Output(QStringLiteral("pdftoppm"),
           {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), pdf, prefix});
    QSet<QString> found;
    for (const QString& page : QDir(dir.path()).entryList({QStringLiteral("*.png")}))
        found += SymbolsInPng(dir.filePath(page));
    return found;
}

inline QSet<QString> Symbols(const QString& path) {
    return path.endsWith(QLatin1String(".pdf")) ? SymbolsInPdf(path) : SymbolsInPng(path);
}

// Exactly the two symbols of a label holding `digits`.
inline QSet<QString> LabelSymbols(const QString& digits) {
    return {QStringLiteral("CODE-128:") + digits, QStringLiteral("QR-Code:") + digits};
}

inline QString PdfText(const QString& pdf) {
    return QString::fromUtf8(Output(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
}

}  // namespace qm::test
