/*
 * Builds a meter's Label and paints it. MeterLabel checks and pads the digits, ParseSize and
 * SizeText turn sizes into text and back, and MarginFits tests a margin. Draw lays out the page in
 * device dots for the given resolution and rounds every module down to whole dots. It checks that
 * everything fits before it paints, so a refused label leaves the painter untouched.
 */
#include "labels/Label.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <cmath>

#include "labels/Symbol.h"
#include "protocol/Frame.h"
#include "protocol/Text.h"

namespace qm::labels {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kGapMm = 0.8;  // between the QR code and the text, and above the bars

// An empty string passes, so a missing factory or meter number is left to the zero padding; a
// string longer than maxLen, or one holding a non-digit, fails.
bool Digits(const QString& s, qsizetype maxLen) {
    return s.size() <= maxLen && (s.isEmpty() || AllDigits(s.toStdString()));
}

// The largest pixel size at which `text` fits in `box` (device dots), at most `box`'s height.
QFont Fitted(const QString& text, const QSizeF& box, QPaintDevice* device, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    // Starts at the box height and then shrinks, at most four times, by the smaller of the width
    // and height ratios. For example, text 400 dots wide at 40 px in a 200-dot box gives a scale
    // of 0.5 and 20 px. After the fourth round the font is returned as it stands.
    int px = std::max(1, int(box.height()));
    font.setPixelSize(px);
    for (int i = 0; i < 4; ++i) {
        const QFontMetricsF m(font, device);
        const double scale = std::min(box.width() / std::max(1.0, m.horizontalAdvance(text)),
                                      box.height() / std::max(1.0, m.height()));
        if (scale >= 1) break;
        px = std::max(1, int(px * scale));
        font.setPixelSize(px);
    }
    return font;
}

// Draws `symbol` with its quiet zone starting at `origin`, each module `mx` × `my` dots; a
// linear symbol's bars are `barHeight` dots high.
void DrawSymbol(QPainter& p, const Symbol& symbol, Symbology kind, QPoint origin, int mx, int my,
                int barHeight) {
    const int quiet = QuietZone(kind);
    // The quiet zone offsets the vertical axis only for a two-dimensional symbol. A linear symbol
    // (one row) starts at origin's top, and each of its dark runs is drawn barHeight tall.
    const QPoint start(origin.x() + quiet * mx, origin.y() + (symbol.rows > 1 ? quiet * my : 0));
    for (const QRect& r : symbol.dark) {
        const int h = symbol.rows > 1 ? r.height() * my : barHeight;
        p.fillRect(QRect(start.x() + r.x() * mx, start.y() + r.y() * my, r.width() * mx, h),
                   Qt::black);
    }
}

}  // namespace

std::optional<Label> MeterLabel(const QString& factory, const QString& meter, const QString& line,
                                const LabelSize& size) {
    if (!Digits(factory, 6) || !Digits(meter, 8)) return std::nullopt;
    Label label;
    label.digits =
        QString::fromStdString(ComposeMeterAddress(factory.toStdString(), meter.toStdString()));
    label.line = line;
    label.size = size;
    return label;
}

// NaN and infinity are refused, and twice the margin must be below the shorter side: on 40x25 a
// margin of 12.5 leaves nothing and fails.
bool MarginFits(double margin, const LabelSize& size) {
    return std::isfinite(margin) && margin >= 0 && margin <= kMaxMarginMm &&
           2 * margin < std::min(size.width, size.height);
}

QString NumberText(const Label& label) {
    return label.digits.left(6) + u' ' + label.digits.mid(6);
}

std::optional<LabelSize> ParseSize(const QString& text, LabelSize base) {
    // One to three digits, optionally with decimals, on each side of x, X or ×, after trimming.
    // "1000x20" fails the pattern, while "5x40" matches it but fails the range.
    static const QRegularExpression kShape(
        QStringLiteral("^(\\d{1,3}(?:\\.\\d+)?)[xX×](\\d{1,3}(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch m = kShape.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const double w = m.captured(1).toDouble();
    const double h = m.captured(2).toDouble();
    const auto inRange = [](double v) { return v >= kMinSideMm && v <= kMaxSideMm; };
    if (!inRange(w) || !inRange(h)) return std::nullopt;
    base.width = w;
    base.height = h;
    return base;
}

QString SizeText(const LabelSize& size) {
    return QString::number(size.width) + u'x' + QString::number(size.height);
}

QString Draw(QPainter& p, const Label& label, double dpiX, double dpiY) {
    // At 300 dpi this is about 11.81 dots per mm, so a 40x25 mm page is 472x295 dots, and 2 mm
    // margins leave an inner box of about 425x248.
    const double dx = dpiX / kMmPerInch;  // dots per millimetre
    const double dy = dpiY / kMmPerInch;
    const LabelSize& s = label.size;
    const QRect page(0, 0, int(std::lround(s.width * dx)), int(std::lround(s.height * dy)));
    const QRectF inner((s.margin) * dx, s.margin * dy, (s.width - 2 * s.margin) * dx,
                       (s.height - 2 * s.margin) * dy);
    if (inner.width() < 1 || inner.height() < 1) return QStringLiteral("the margins leave no room");

    const QByteArray data = label.digits.toLatin1();
    const Symbol bars = Encode(Symbology::Code128, data);
    const Symbol qr = Encode(Symbology::QrCode, data);
    if (!bars.error.isEmpty()) return QStringLiteral("Code 128: ") + bars.error;
    if (!qr.error.isEmpty()) return QStringLiteral("QR code: ") + qr.error;

    // Upper half: the QR code at the left, the text beside it; lower half: the bars across.
    const double gapX = kGapMm * dx;
    const double gapY = kGapMm * dy;
    // In that example, upper is (248 - 9.4) / 2, about 119 dots. The QR side is the smaller of
    // about 10.1 mm and half the inner width, 18 mm.
    const double upper = (inner.height() - gapY) / 2;
    const int qrModules = qr.columns + 2 * QuietZone(Symbology::QrCode);
    const double qrSideMm = std::min(upper / dy, inner.width() / dx / 2);
    // Rounded down to whole dots, so the QR code may come out smaller than qrSideMm; qx and qy
    // differ when the two axes' resolutions differ.
    const int qx = int(qrSideMm * dx / qrModules);
    const int qy = int(qrSideMm * dy / qrModules);
    const int barModules = bars.columns + 2 * QuietZone(Symbology::Code128);
    const int bx = int(inner.width() / barModules);
    const int barHeight = int(inner.bottom() - (inner.top() + upper + gapY));
    // A zero means a module cannot get one dot; this returns before save(), so nothing has been
    // painted.
    if (qx < 1 || qy < 1 || bx < 1 || barHeight < 1)
        return QStringLiteral("the symbols do not fit on %1 mm at %2 dpi")
            .arg(SizeText(s))
            .arg(std::min(dpiX, dpiY));

    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(page, Qt::white);

    const QPoint qrAt(int(inner.left()), int(inner.top()));
    DrawSymbol(p, qr, Symbology::QrCode, qrAt, qx, qy, 0);

    const int barsWidth = barModules * bx;
    const QPoint barsAt(int(inner.left() + (inner.width() - barsWidth) / 2),
                        int(inner.top() + upper + gapY));
    DrawSymbol(p, bars, Symbology::Code128, barsAt, bx, 1, barHeight);

    // The text, right of the QR code's quiet zone (which stays light).
    const double textLeft = qrAt.x() + qrModules * qx + gapX;
    const QRectF textBox(textLeft, inner.top(), inner.right() - textLeft, upper);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(Qt::black);
    const QString number = NumberText(label);
    // With no second line, the bold number is fitted to 60% of the box height. With a second line,
    // the number takes the top half and the plain line is fitted to 90% of the bottom half.
    if (label.line.isEmpty()) {
        const QSizeF box(textBox.width(), textBox.height() * 0.6);
        p.setFont(Fitted(number, box, p.device(), true));
        p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, number);
    } else {
        const QRectF top(textBox.left(), textBox.top(), textBox.width(), textBox.height() / 2);
        const QRectF bottom = top.translated(0, top.height());
        p.setFont(Fitted(number, top.size(), p.device(), true));
        p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, number);
        p.setFont(Fitted(label.line, bottom.size() * 0.9, p.device(), false));
        p.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, label.line);
    }
    p.restore();
    return {};
}

}  // namespace qm::labels
