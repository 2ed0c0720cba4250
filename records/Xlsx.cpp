/*
 * Writes records to a one-sheet .xlsx file with libxlsxwriter. A first pass renders every row to
 * its export texts and measures column widths, because the workbook runs in constant-memory mode
 * and streams rows to disk in order. Each column's kind, taken from its key, decides whether a
 * value is written as a date, a number or a text cell. The first failed write stops the writing,
 * and the partial file is removed.
 */
#include "records/Xlsx.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace qm::records {

namespace {

enum class Cell { Text, Time, Number };

// Any key not named here, the new export columns included, becomes a text column.
Cell CellOf(const QString& key) {
    if (key == QLatin1String("time_local") || key == QLatin1String("time_utc")) return Cell::Time;
    if (key == QLatin1String("purchase_count") || key == QLatin1String("purchase_amount"))
        return Cell::Number;
    return Cell::Text;
}

// The wall-clock time an ISO text names (the station's own, for time_local; UTC for
// time_utc), to the millisecond; nullopt when the text is not a time.
std::optional<lxw_datetime> DateTimeOf(const QString& text) {
    // The date and time are taken as the text states them, with no zone conversion; the seconds
    // carry the milliseconds as a fraction. For example, "2024-05-01T10:00:00.123+08:00" gives
    // hour 10 and second 0.123.
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    const QDate d = t.date();
    const QTime h = t.time();
    return lxw_datetime{d.year(), d.month(),  d.day(),
                        h.hour(), h.minute(), h.second() + h.msec() / 1000.0};
}

// A number without leading zeros stays a number; anything else stays its text.
std::optional<double> NumberOf(const QString& text) {
    // At most 15 digits, so the double holds the value exactly. "-12" becomes a number, while
    // "007", "+5" and "1.5" stay text.
    static const QRegularExpression plain(QStringLiteral("^(0|-?[1-9][0-9]{0,14})$"));
    if (!plain.match(text).hasMatch()) return std::nullopt;
    return text.toDouble();
}

constexpr double kTimeWidth = 24;  // "2024-05-01 10:00:00.123" and a little room
constexpr int kMaxWidth = 120;     // a long frame wraps no further than this

}  // namespace

QString WriteXlsx(const QString& path, const QList<ExchangeRecord>& rows, Language language) {
    const QStringList keys = ExportKeys();
    const QStringList headers = ExportHeaders(language);
    std::vector<Cell> cells;
    std::vector<int> widths;
    // Each width starts at its header's width.
    for (int c = 0; c < keys.size(); ++c) {
        cells.push_back(CellOf(keys[c]));
        widths.push_back(DisplayWidth(headers[c]));
    }
    // The widths first: rows are streamed to the file afterwards.
    std::vector<QStringList> texts;
    texts.reserve(std::size_t(rows.size()));
    for (const ExchangeRecord& r : rows) {
        texts.push_back(ExportFields(r));
        const QStringList& fields = texts.back();
        for (int c = 0; c < fields.size(); ++c)
            if (cells[std::size_t(c)] != Cell::Time)
                widths[std::size_t(c)] = std::max(widths[std::size_t(c)], DisplayWidth(fields[c]));
    }

    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as written: 10^5 rows stay small
    lxw_workbook* book = workbook_new_opt(file.constData(), &options);
    // A null workbook means the file could not be created; nothing has been written yet.
    if (!book) return QStringLiteral("cannot create %1").arg(path);
    const QByteArray sheetName =
        (language == Language::Chinese ? QStringLiteral("记录") : QStringLiteral("Records"))
            .toUtf8();
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheetName.constData());
    lxw_format* text = workbook_add_format(book);
    format_set_num_format(text, "@");  // typed over, a cell stays text
    lxw_format* time = workbook_add_format(book);
    format_set_num_format(time, "yyyy-mm-dd hh:mm:ss");
    lxw_format* header = workbook_add_format(book);
    format_set_bold(header);
    format_set_num_format(header, "@");

    for (int c = 0; c < keys.size(); ++c) {
        const Cell kind = cells[std::size_t(c)];
        // A time column is at least 24 wide; any other column is its widest text plus 2, capped at
        // 120. Number columns get no column format.
        const double width = kind == Cell::Time
                                 ? std::max<double>(kTimeWidth, widths[std::size_t(c)] + 2)
                                 : std::min(widths[std::size_t(c)] + 2, kMaxWidth);
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), width,
                             kind == Cell::Time ? time : (kind == Cell::Text ? text : nullptr));
    }
    worksheet_freeze_panes(sheet, 1, 0);

    lxw_error status = LXW_NO_ERROR;
    // Every loop stops at the first error; the status is then carried on to workbook_close's
    // result.
    for (int c = 0; c < headers.size() && status == LXW_NO_ERROR; ++c)
        status =
            worksheet_write_string(sheet, 0, lxw_col_t(c), headers[c].toUtf8().constData(), header);
    lxw_row_t row = 1;
    for (const QStringList& fields : texts) {
        for (int c = 0; c < fields.size() && status == LXW_NO_ERROR; ++c) {
            const QString& value = fields[c];
            const lxw_col_t col = lxw_col_t(c);
            // An empty value leaves the cell blank rather than writing an empty string.
            if (value.isEmpty()) continue;
            const Cell kind = cells[std::size_t(c)];
            if (kind == Cell::Time) {
                // A time or number that does not parse falls through to the text write below, so
                // no value is dropped.
                if (auto t = DateTimeOf(value)) {
                    status = worksheet_write_datetime(sheet, row, col, &*t, time);
                    continue;
                }
            } else if (kind == Cell::Number) {
                if (auto n = NumberOf(value)) {
                    status = worksheet_write_number(sheet, row, col, *n, nullptr);
                    continue;
                }
            }
            status = worksheet_write_string(sheet, row, col, value.toUtf8().constData(), text);
        }
        if (status != LXW_NO_ERROR) break;
        ++row;
    }
    const lxw_error closed = workbook_close(book);  // frees the workbook in any case
    if (status == LXW_NO_ERROR) status = closed;
    // On any write or close error the partial file is deleted and the library's error text is
    // returned.
    if (status != LXW_NO_ERROR) {
        QFile::remove(path);
        return QStringLiteral("cannot write %1: %2")
            .arg(path, QString::fromUtf8(lxw_strerror(status)));
    }
    return {};
}

}  // namespace qm::records
