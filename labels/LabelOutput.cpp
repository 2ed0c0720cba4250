/*
 * Sends a Label to a printer, a PDF or a PNG through Output. ToPdf and ToPng paint into memory and
 * only then hand the bytes to Save, so a drawing that fails never touches the file. ToPrinter
 * first asks the CUPS queue over IPP whether it accepts jobs and is running, and only then does Qt
 * start a job. Every path returns a LabelFailure with an optional detail, which FailureText turns
 * into a message naming the target.
 */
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
#include <optional>

#include <cups/cups.h>

namespace qm::labels {

namespace {

constexpr double kMmPerInch = 25.4;
// Draw rounds modules down to whole dots, so a fine grid keeps the symbols near their planned
// size.
constexpr int kPdfDpi = 1200;

QPageSize PageOf(const LabelSize& s) {
    // ExactMatch keeps the label's own size rather than snapping it to a nearby standard page.
    return QPageSize(QSizeF(s.width, s.height), QPageSize::Millimeter, {}, QPageSize::ExactMatch);
}

LabelResult Failed(LabelFailure failure, const QString& detail = {}) {
    return {failure, detail};
}

// Writes `bytes` to `path` whole, or leaves what was there.
LabelResult Save(const QString& path, const QByteArray& bytes) {
    // QSaveFile replaces path only on commit, so a short write is cancelled and the old file
    // stays. The error string is read before cancelWriting so that the write's own reason is the
    // one reported.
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
    // At 300 dpi a 40x25 mm label is 472x295 pixels. A size too large to allocate gives a null
    // image.
    QImage image(int(std::lround(label.size.width * dots)),
                 int(std::lround(label.size.height * dots)), QImage::Format_RGB32);
    if (image.isNull()) return Failed(LabelFailure::NotDrawn, QStringLiteral("too large"));
    // 300 dpi is 11811 dots per metre, recorded in the image with its physical size.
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
    // Painted in RGB32 but written as 8-bit grayscale, since the drawing holds only black, white
    // and the greys of antialiased text.
    if (!writer.write(image.convertToFormat(QImage::Format_Grayscale8)))
        return Failed(LabelFailure::NotWritten, writer.errorString());
    return Save(path, bytes);
}

// What CUPS says of a queue at the moment of printing. Qt hands a job to a queue that refuses
// jobs without a word, and one to a stopped queue waits there unprinted.
struct Queue {
    bool accepting = true;
    bool stopped = false;
    QString message;  // the administrator's reason (cupsreject -r, cupsdisable -r), or ""
};

// nullopt: CUPS could not be asked (Qt's own view of the printer then stands).
std::optional<Queue> AskQueue(const QString& name) {
    char uri[HTTP_MAX_URI];
    // Addresses the local CUPS server on its IPP port at /printers/NAME and requests only the
    // three attributes that Queue uses.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.toUtf8().constData());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs",
                                         "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");  // frees the request
    if (!response) return std::nullopt;
    std::optional<Queue> queue;
    // Any status up to OK_EVENTS_COMPLETE counts as success. An error status leaves nullopt, as no
    // response does. An attribute missing from a successful answer keeps Queue's default:
    // accepting, not stopped, no message.
    if (ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        queue = Queue{};
        if (ipp_attribute_t* a =
                ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
            queue->accepting = ippGetBoolean(a, 0);
        if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
            queue->stopped = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
        if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT))
            queue->message = QString::fromUtf8(ippGetString(a, 0, nullptr)).trimmed();
    }
    ippDelete(response);
    return queue;
}

LabelResult ToPrinter(const Label& label, const QString& name) {
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull()) return Failed(LabelFailure::NoPrinter);
    // Checks in order: the printer exists for Qt, then CUPS refusal, then a stopped queue (both
    // with the administrator's message), and last Qt's own error state, which has no detail.
    if (const std::optional<Queue> queue = AskQueue(name)) {
        if (!queue->accepting) return Failed(LabelFailure::NotAccepting, queue->message);
        if (queue->stopped) return Failed(LabelFailure::PrinterStopped, queue->message);
    }
    if (info.state() == QPrinter::Error) return Failed(LabelFailure::PrinterStopped);
    QPrinter printer(info, QPrinter::HighResolution);
    // Full page with zero margins puts the painter's origin at the paper's corner, where Draw
    // places the label's top left.
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(PageOf(label.size), QPageLayout::Portrait, QMarginsF()));
    printer.setDocName(NumberText(label));
    QPainter painter;
    if (!painter.begin(&printer)) return Failed(LabelFailure::NotWritten);
    const int dpi = printer.resolution();
    const QString error = Draw(painter, label, dpi, dpi);
    if (!error.isEmpty()) {
        // Cancels the started job so that nothing is sent to the queue for a label that could not
        // be drawn.
        printer.abort();
        return Failed(LabelFailure::NotDrawn, error);
    }
    // end() sends the job; a false result, or an error state afterwards, counts as the printer not
    // taking the label.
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
    // The detail is appended as ": reason" only when there is one, so a failure without a reason
    // ends at the target's name.
    const QString detail =
        result.detail.isEmpty() ? QString() : QStringLiteral(": ") + result.detail;
    switch (result.failure) {
        case LabelFailure::None:
            return {};
        case LabelFailure::NoPrinter:
            return QStringLiteral("no printer named '%1'").arg(target.name);
        case LabelFailure::PrinterStopped:
            return QStringLiteral("printer '%1' is stopped%2").arg(target.name, detail);
        case LabelFailure::NotAccepting:
            return QStringLiteral("printer '%1' does not accept jobs%2").arg(target.name, detail);
        case LabelFailure::NotWritten:
            // NotWritten covers both a file that could not be written and a printer that refused
            // the page, so its wording follows the target's kind.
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
