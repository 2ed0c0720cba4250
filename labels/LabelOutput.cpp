#include "labels/LabelOutput.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>
#include <cmath>

namespace qm::labels {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr int kPdfDpi = 1200;

QPageSize PageOf(const LabelSize& s) {
    return QPageSize(QSizeF(s.width, s.height), QPageSize::Millimeter, {}, QPageSize::ExactMatch);
}

LabelResult Failed(LabelFailure failure, const QString& detail = {}) {
    return {failure, detail};
}

// Writes `bytes` to `path` whole, or leaves what was there.
LabelResult Save(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failed(LabelFailure::NotWritten, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return Failed(LabelFailure::NotWritten, why);
    }
    if (!file.commit()) return Failed(LabelFailure::NotWritten, file.errorString());
    return {};
}

LabelResult ToPdf(const Label& label, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(kPdfDpi);
        pdf.setPageLayout(QPageLayout(PageOf(label.size), QPageLayout::Portrait, QMarginsF()));
        pdf.setTitle(NumberText(label));
        pdf.setCreator(QStringLiteral("Quillmere"));
        QPainter painter;
        if (!painter.begin(&pdf)) return Failed(LabelFailure::NotWritten);
        const QString error = Draw(painter, label, kPdfDpi, kPdfDpi);
        painter.end();
        if (!error.isEmpty()) return Failed(LabelFailure::NotDrawn, error);
    }
    return Save(path, bytes);
}

LabelResult ToPng(const Label& label, const QString& path, int dpi) {
    const double dots = dpi / kMmPerInch;
    QImage image(int(std::lround(label.size.width * dots)),
                 int(std::lround(label.size.height * dots)), QImage::Format_RGB32);
    if (image.isNull()) return Failed(LabelFailure::NotDrawn, QStringLiteral("too large"));
    const int perMetre = int(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(perMetre);
    image.setDotsPerMeterY(perMetre);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        const QString error = Draw(painter, label, dpi, dpi);
        if (!error.isEmpty()) return Failed(LabelFailure::NotDrawn, error);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_Grayscale8)))
        return Failed(LabelFailure::NotWritten, writer.errorString());
    return Save(path, bytes);
}

LabelResult ToPrinter(const Label& label, const QString& name) {
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull()) return Failed(LabelFailure::NoPrinter);
    if (info.state() == QPrinter::Error) return Failed(LabelFailure::PrinterStopped);
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(PageOf(label.size), QPageLayout::Portrait, QMarginsF()));
    printer.setDocName(NumberText(label));
    QPainter painter;
    if (!painter.begin(&printer)) return Failed(LabelFailure::NotWritten);
    const int dpi = printer.resolution();
    const QString error = Draw(painter, label, dpi, dpi);
    if (!error.isEmpty()) {
        printer.abort();
        return Failed(LabelFailure::NotDrawn, error);
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return Failed(LabelFailure::NotWritten);
    return {};
}

}  // namespace

LabelResult Output(const Label& label, const LabelTarget& target) {
    switch (target.kind) {
        case LabelTarget::Kind::Printer:
            return ToPrinter(label, target.name);
        case LabelTarget::Kind::Pdf:
            return ToPdf(label, target.name);
        case LabelTarget::Kind::Png:
            return ToPng(label, target.name, target.dpi);
    }
    return {};
}

QString TargetText(const LabelTarget& target) {
    if (target.kind == LabelTarget::Kind::Printer)
        return QStringLiteral("printer '%1'").arg(target.name);
    return target.name;
}

QString FailureText(const LabelTarget& target, const LabelResult& result) {
    const QString detail =
        result.detail.isEmpty() ? QString() : QStringLiteral(": ") + result.detail;
    switch (result.failure) {
        case LabelFailure::None:
            return {};
        case LabelFailure::NoPrinter:
            return QStringLiteral("no printer named '%1'").arg(target.name);
        case LabelFailure::PrinterStopped:
            return QStringLiteral("printer '%1' is stopped").arg(target.name);
        case LabelFailure::NotWritten:
            if (target.kind == LabelTarget::Kind::Printer)
                return QStringLiteral("printer '%1' did not take the label%2")
                    .arg(target.name, detail);
            return QStringLiteral("cannot write %1%2").arg(target.name, detail);
        case LabelFailure::NotDrawn:
            return QStringLiteral("cannot draw the label for %1%2").arg(TargetText(target), detail);
    }
    return {};
}

QStringList PrinterNames() {
    return QPrinterInfo::availablePrinterNames();
}

}  // namespace qm::labels
