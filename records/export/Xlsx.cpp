/*
 * Writes records to an .xlsx workbook through libxlsxwriter in constant-memory mode, so each row
 * goes to disk as it is added and cannot be revisited. The constructor writes a bold, frozen
 * header row and notes each column's cell kind. add writes the time columns as dates, the purchase
 * columns as numbers when they are plain integers, and everything else as text, tracking each
 * column's widest display width. finish applies the widths and formats, closes the workbook, and
 * removes the file on any error. The first write error stops all later rows, and finish reports
 * it.
 */
#include "records/export/Xlsx.h"

#include <xlsxwriter.h>

#include <QFile>
#include <QStringEncoder>
#include <algorithm>
#include <vector>

#include "records/store/Columns.h"

namespace qm::records {

namespace {

enum class Cell { LocalTime, UtcTime, Number, Text };

// The kind is chosen by column key; any key not named here is text.
Cell CellOf(const Column& column) {
    const QLatin1String key(column.key);
    if (key == QLatin1String("time_local")) return Cell::LocalTime;
    if (key == QLatin1String("time_utc")) return Cell::UtcTime;
    if (key == QLatin1String("purchase_count") || key == QLatin1String("purchase_amount"))
        return Cell::Number;
    return Cell::Text;
}

lxw_datetime DateTime(QDate d, QTime h) {
    // Milliseconds become a fraction of the second: 10:00:05.250 gives second 5.25.
    return {d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second() + h.msec() / 1000.0};
}

// The digits of `text` from `at` on as a number; -1 unless they are all digits.
int Digits(QStringView text, qsizetype at, int count) {
    // Indexes are not bounds-checked, so callers must keep at+count within the text; WallClockOf
    // checks its length of 29 first.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        // Any non-digit, a sign included, gives -1, which the caller's minimum test catches.
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The wall-clock time an ISO text names (the station's own, for time_local), to the
// millisecond; nullopt when the text is not a time. The form the records keep,
// "2024-05-01T10:00:00.123+08:00", is read directly; any other through QDateTime.
std::optional<lxw_datetime> WallClockOf(QStringView text) {
    const auto separatorsAt = [&](std::initializer_list<std::pair<int, char16_t>> at) {
        for (const auto& [i, c] : at)
            if (text[i] != c) return false;
        return true;
    };
    // The kept form has hyphens at 4 and 7, T at 10, colons at 13 and 16, the dot at 19, the
    // offset sign at 23 and its colon at 26; the size test runs before any index is read.
    const bool kept =
        text.size() == 29 &&
        separatorsAt(
            {{4, u'-'}, {7, u'-'}, {10, u'T'}, {13, u':'}, {16, u':'}, {19, u'.'}, {26, u':'}}) &&
        (text[23] == u'+' || text[23] == u'-');
    if (kept) {
        const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
        const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
        const int second = Digits(text, 17, 2), ms = Digits(text, 20, 3);
        // The offset's digits are checked but not applied, so the time stays the wall-clock time
        // as written.
        const bool digits = std::min({year, month, day, hour, minute, second, ms,
                                      Digits(text, 24, 2), Digits(text, 27, 2)}) >= 0;
        const QDate d(year, month, day);
        const QTime h(hour, minute, second, ms);
        // A kept-form text with an impossible date or time, such as month 13, falls through to the
        // QDateTime parse below.
        if (digits && d.isValid() && h.isValid()) return DateTime(d, h);
    }
    // Other forms, for example without milliseconds, go through QDateTime; its date() and time()
    // are used as parsed, with no zone conversion here.
    const QDateTime t = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return DateTime(t.date(), t.time());
}

// A number without leading zeros (at most 15 digits, which a double holds exactly) stays a
// number; anything else stays its text.
std::optional<double> NumberOf(QStringView text) {
    // A leading minus is allowed; the rest must be 1 to 15 characters, all digits.
    const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
    if (digits.isEmpty() || digits.size() > 15) return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    // "0" stays a number, while "007" and "-0" stay text, so their leading zeros and sign survive.
    if (digits[0] == u'0' && text.size() > 1) return std::nullopt;  // "007", "-0"
    return text.toDouble();
}

constexpr double kTimeWidth = 24;  // "2024-05-01 10:00:00.123" and a little room
constexpr int kMaxWidth = 120;     // a long frame wraps no further than this

}  // namespace

struct XlsxWriter::Book {
    QString path;
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    lxw_format* text = nullptr;
    lxw_format* time = nullptr;
    std::vector<Cell> cells;
    std::vector<int> widths;
    int replyColumn = -1;
    lxw_row_t row = 0;
    lxw_error status = LXW_NO_ERROR;
    QString error;
    QStringEncoder utf8{QStringEncoder::Utf8};
    QByteArray buffer;  // one cell's UTF-8, reused

    // `value` as a NUL-terminated UTF-8 text that lives until the next call.
    const char* Utf8(QStringView value) {
        buffer.resize(utf8.requiredSpace(value.size()) + 1);
        char* end = utf8.appendToBuffer(buffer.data(), value);
        *end = '\0';
        return buffer.constData();
    }

    void WriteText(lxw_col_t col, QStringView value, lxw_format* format) {
        status = worksheet_write_string(sheet, row, col, Utf8(value), format);
    }
};

XlsxWriter::XlsxWriter(const QString& path, Language language) : book_(std::make_unique<Book>()) {
    Book& b = *book_;
    b.path = path;
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as written: 10^5 rows stay small
    b.workbook = workbook_new_opt(file.constData(), &options);
    if (!b.workbook) {
        b.error = QStringLiteral("cannot create %1").arg(path);
        return;
    }
    const QByteArray sheetName =
        (language == Language::Chinese ? QStringLiteral("记录") : QStringLiteral("Records"))
            .toUtf8();
    b.sheet = workbook_add_worksheet(b.workbook, sheetName.constData());
    b.text = workbook_add_format(b.workbook);
    format_set_num_format(b.text, "@");  // typed over, a cell stays text
    b.time = workbook_add_format(b.workbook);
    format_set_num_format(b.time, "yyyy-mm-dd hh:mm:ss");
    lxw_format* header = workbook_add_format(b.workbook);
    format_set_bold(header);
    format_set_num_format(header, "@");
    // Freezes the first row, so the header stays in view while scrolling.
    worksheet_freeze_panes(b.sheet, 1, 0);

    const QStringList headers = ExportHeaders(language);
    for (const Column& column : Columns()) {
        // The reply column's index is kept so add can put the stored reply JSON there.
        if (QLatin1String(column.key) == QLatin1String("reply"))
            b.replyColumn = int(b.cells.size());
        b.cells.push_back(CellOf(column));
    }
    // Header widths seed the column widths; a write error stops the loop and stays in status for
    // add and finish.
    for (int c = 0; c < headers.size() && b.status == LXW_NO_ERROR; ++c) {
        b.widths.push_back(DisplayWidth(headers[c]));
        b.WriteText(lxw_col_t(c), headers[c], header);
    }
    // Data rows start under the header at index 1, which is why rows() subtracts one.
    b.row = 1;
}

XlsxWriter::~XlsxWriter() {
    if (book_->workbook) lxw_workbook_free(book_->workbook);  // unfinished: nothing written
}

qint64 XlsxWriter::rows() const {
    return qint64(book_->row) - 1;
}

bool XlsxWriter::add(const ExchangeRecord& r, const QString* replyJson) {
    Book& b = *book_;
    // A workbook that failed to open, or any earlier write error, refuses every further row.
    if (!b.workbook || b.status != LXW_NO_ERROR) return false;
    const std::span<const Column> columns = Columns();
    for (std::size_t c = 0; c < columns.size() && b.status == LXW_NO_ERROR; ++c) {
        const lxw_col_t col = lxw_col_t(c);
        const Cell kind = b.cells[c];
        if (kind == Cell::UtcTime) {
            // An invalid UTC time leaves the cell blank; a valid one is converted to UTC before it
            // is split into date and time.
            if (!r.timeUtc.isValid()) continue;
            const QDateTime utc = r.timeUtc.toUTC();
            lxw_datetime t = DateTime(utc.date(), utc.time());
            b.status = worksheet_write_datetime(b.sheet, b.row, col, &t, b.time);
            continue;
        }
        // A stored reply text, when given, replaces the column's own text for the reply column
        // only.
        const QString value =
            replyJson && int(c) == b.replyColumn ? *replyJson : columns[c].text(r);
        // Empty values leave the cell unwritten rather than writing an empty string.
        if (value.isEmpty()) continue;
        if (kind == Cell::LocalTime) {
            // A local time that does not parse falls through to the text write below.
            if (auto t = WallClockOf(value)) {
                b.status = worksheet_write_datetime(b.sheet, b.row, col, &*t, b.time);
                continue;
            }
        } else if (kind == Cell::Number) {
            if (auto n = NumberOf(value)) {
                b.status = worksheet_write_number(b.sheet, b.row, col, *n, nullptr);
                // A number's width is its character count, since its text is ASCII digits and
                // perhaps a minus sign.
                b.widths[c] = std::max(b.widths[c], int(value.size()));
                continue;
            }
        }
        // Time columns that fall back to text do not widen their column; finish gives them at
        // least kTimeWidth.
        if (kind == Cell::Text || kind == Cell::Number)
            b.widths[c] = std::max(b.widths[c], DisplayWidth(value));
        // Every text cell carries the "@" format, so a value such as "00123" stays text.
        b.WriteText(col, value, b.text);
    }
    if (b.status != LXW_NO_ERROR) return false;
    // The row advances only when every cell in it was written.
    ++b.row;
    return true;
}

QString XlsxWriter::finish() {
    Book& b = *book_;
    if (!b.workbook) return b.error;
    // The widths are known once every row is in; libxlsxwriter writes the columns' entry
    // ahead of the rows when it puts the sheet together.
    for (std::size_t c = 0; c < b.cells.size(); ++c) {
        const Cell kind = b.cells[c];
        const bool time = kind == Cell::LocalTime || kind == Cell::UtcTime;
        // Time columns are at least 24 wide; the others are their widest text plus 2, capped at
        // 120: width 10 gives 12, width 200 gives 120.
        const double width = time ? std::max<double>(kTimeWidth, b.widths[c] + 2)
                                  : std::min(b.widths[c] + 2, kMaxWidth);
        worksheet_set_column(b.sheet, lxw_col_t(c), lxw_col_t(c), width,
                             time ? b.time : (kind == Cell::Text ? b.text : nullptr));
    }
    lxw_error status = b.status;
    if (status != LXW_NO_ERROR) {
        // After a write error the workbook is freed without being closed; the file removal below
        // clears whatever was left.
        lxw_workbook_free(b.workbook);
    } else {
        status = workbook_close(b.workbook);  // frees the workbook in any case
    }
    // Cleared so the destructor does not free the workbook a second time.
    b.workbook = nullptr;
    if (status == LXW_NO_ERROR) return {};
    QFile::remove(b.path);
    return QStringLiteral("cannot write %1: %2")
        .arg(b.path, QString::fromUtf8(lxw_strerror(status)));
}

QString WriteXlsx(const QString& path, const QList<ExchangeRecord>& rows, Language language) {
    XlsxWriter book(path, language);
    for (const ExchangeRecord& r : rows)
        if (!book.add(r)) break;
    return book.finish();
}

QString WriteXlsx(const QString& path, RecordStore& store, const RecordFilter& filter,
                  Language language, qint64* written) {
    XlsxWriter book(path, language);
    // The reply goes in as the records keep it: no decoding and encoding again per row.
    const QString error = store.each(
        filter,
        [&](const RecordStore::StoredRow& row) { return book.add(row.record, &row.replyJson); },
        false);
    // On a store error, finish is never called, and the destructor frees the unfinished workbook.
    if (!error.isEmpty()) return error;
    const QString finished = book.finish();
    // written counts the rows added even when finish failed and removed the file.
    if (written) *written = book.rows();
    return finished;
}

}  // namespace qm::records
