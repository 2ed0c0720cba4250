#pragma once
// A barcode symbol as libzint encodes it: its dark modules as rectangles on a grid of whole
// modules, so that it can be drawn at any whole number of device dots per module.
#include <QList>
#include <QRect>
#include <QString>

namespace qm::labels {

enum class Symbology { Code128, QrCode };

struct Symbol {
    int columns = 0;    // modules across, without quiet zone
    int rows = 0;       // modules down (1 for a linear symbol: its bars run the full height)
    QList<QRect> dark;  // in modules
    QString error;      // libzint's message when the data could not be encoded
};

// Encodes `data` (ASCII) as given: every character, leading zeros included.
Symbol Encode(Symbology symbology, const QByteArray& data);

// Modules of light margin the symbology needs on each side (ISO/IEC 15417: 10, 18004: 4).
int QuietZone(Symbology symbology);

}  // namespace qm::labels
