#pragma once
// One meter's label: the number as text ("786710 00004567"), a Code 128 and a QR code that
// both hold the 14 digits (factory then meter, leading zeros kept), and an optional second
// line of text. Drawn with QPainter, so a printer, a PDF and a picture get the same drawing.
#include <QString>
#include <optional>

class QPainter;

namespace qm::labels {

// The sizes a label may have, in millimetres.
inline constexpr double kMinSideMm = 10;
inline constexpr double kMaxSideMm = 300;
inline constexpr double kMaxMarginMm = 20;

// Millimetres.
struct LabelSize {
    double width = 40;
    double height = 25;
    double margin = 2;  // light border on every side

    bool operator==(const LabelSize&) const = default;
};

// A margin from 0 to kMaxMarginMm that leaves room on the label.
bool MarginFits(double margin, const LabelSize& size);

struct Label {
    QString digits;  // the 14 digits: factory (6) then meter (8)
    QString line;    // second text line; may be empty
    LabelSize size;
};

// The label of the meter `meter` (0 to 8 digits) of factory `factory` (0 to 6 digits), both
// padded with leading zeros as the meter's address is. Empty on digits that do not fit.
std::optional<Label> MeterLabel(const QString& factory, const QString& meter,
                                const QString& line = {}, const LabelSize& size = {});

// "786710 00004567": the factory, a space and the meter number.
QString NumberText(const Label& label);

// "40x25" (millimetres, decimals allowed) into width and height; margin kept. Empty when
// it is not a size from 10 to 300 mm a side.
std::optional<LabelSize> ParseSize(const QString& text, LabelSize base = {});
// "40x25" again.
QString SizeText(const LabelSize& size);

// Draws the label with its top left corner at the painter's origin, in device dots
// (`dpiX` and `dpiY` dots per inch). Every module of the symbols is a whole number of dots.
// Returns "" or why the label could not be drawn (a symbol that does not fit at this
// resolution, a margin that leaves no room).
QString Draw(QPainter& painter, const Label& label, double dpiX, double dpiY);

}  // namespace qm::labels
