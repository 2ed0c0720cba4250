/*
 * Encodes data with libzint and converts its vector output into rectangles measured in whole
 * modules. The zint symbol is held by a unique_ptr with ZintDelete, so every return path frees it.
 * Whenever encoding or vector output fails, the Symbol carries only libzint's error text.
 */
#include "labels/Symbol.h"

#include <zint.h>

#include <cmath>
#include <memory>

namespace qm::labels {

namespace {

struct ZintDelete {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

// Code128 gets 10 modules on each side and every other symbology gets 4.
int QuietZone(Symbology symbology) {
    return symbology == Symbology::Code128 ? 10 : 4;
}

Symbol Encode(Symbology symbology, const QByteArray& data) {
    Symbol out;
    std::unique_ptr<zint_symbol, ZintDelete> z(ZBarcode_Create());
    if (!z) {
        out.error = QStringLiteral("out of memory");
        return out;
    }
    z->symbology = symbology == Symbology::Code128 ? BARCODE_CODE128 : BARCODE_QRCODE;
    z->input_mode = DATA_MODE;
    z->show_hrt = 0;  // the label prints the number itself
    z->whitespace_width = 0;
    z->whitespace_height = 0;
    z->border_width = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    int rc = ZBarcode_Encode(z.get(), bytes, int(data.size()));
    // The vector output is built only when encoding returned a code below ZINT_ERROR, so warnings
    // still produce a symbol.
    if (rc < ZINT_ERROR) rc = ZBarcode_Buffer_Vector(z.get(), 0);
    if (rc >= ZINT_ERROR || !z->vector || z->width <= 0) {
        out.error = QString::fromLatin1(z->errtxt);
        return out;
    }
    // The vector output is in its own units, a whole number of them per module.
    const zint_vector& v = *z->vector;
    // unit is the number of vector units per module across. For example, a vector width of 210
    // over 105 columns gives 2, so a bar at x 20 lands on module 10.
    const double unit = double(v.width) / z->width;
    out.columns = z->width;
    out.rows = symbology == Symbology::Code128 ? 1 : z->rows;
    // Code128 rows are scaled by the full vector height, so every bar becomes one row high at row
    // 0. QR modules are square, so the same unit serves in both directions.
    const double rowUnit = symbology == Symbology::Code128 ? double(v.height) : unit;
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next) {
        const int x = int(std::lround(r->x / unit));
        const int y = int(std::lround(r->y / rowUnit));
        const int w = int(std::lround(r->width / unit));
        const int h = int(std::lround(r->height / rowUnit));
        // A rectangle that rounds to zero width or height is dropped.
        if (w > 0 && h > 0) out.dark.append(QRect(x, y, w, h));
    }
    return out;
}

}  // namespace qm::labels
