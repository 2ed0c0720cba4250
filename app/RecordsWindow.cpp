/*
 * Shows stored exchange records in their own window. The filter fields build a RecordFilter,
 * RecordsModel pages the matching rows into the table, and the current row's frames show below,
 * decoded on request. The filter as the model holds it also drives the CSV and Excel exports and
 * two hourly charts: exchanges by outcome, and production PASS/FAIL. The charts are redrawn only
 * while their tab shows; otherwise chartStale_ marks them for a redraw when the tab is next
 * chosen. The window owns its store, and the model must be destroyed before the store.
 */
#include "app/RecordsWindow.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <limits>
#include <map>

#include "app/RecordsModel.h"
#include "app/ui_RecordsWindow.h"
#include "protocol/Reply.h"
#include "records/export/RecordText.h"
#include "records/export/Xlsx.h"
#include "records/production/MeterResults.h"

namespace qm {

namespace {

// Digits only, at most `digits` of them, zero-padded to that length.
std::optional<QString> Padded(const QString& text, int digits) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    // Only digits pass, so empty text fails too; callers skip empty fields before calling this.
    // With 8 digits, "123" becomes "00000123", while nine digits or "12a" give no value.
    if (text.size() > digits || !number.match(text).hasMatch()) return std::nullopt;
    return text.rightJustified(digits, QLatin1Char('0'));
}

// "FE FE 68 ..." as bytes; empty when the text holds anything but hex pairs.
std::vector<std::uint8_t> BytesOf(const QString& hex) {
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return {bytes.begin(), bytes.end()};
}

// The frame's log line and its plain lines, as the log showed them.
QStringList DecodedLines(const QString& hex) {
    const std::vector<std::uint8_t> frame = BytesOf(hex);
    // Text that gives no bytes yields no lines, so a record without that frame adds nothing to the
    // decode.
    if (frame.empty()) return {};
    const Reply reply = Decode(frame);
    // The reply's log line comes first, then its plain lines in order.
    QStringList lines{QString::fromStdString(reply.logText)};
    for (const std::string& line : reply.lines) lines << QString::fromStdString(line);
    return lines;
}

// A chart covers at most this many hours; a longer range shows its last hours.
constexpr int kChartHours = 31 * 24;

qint64 HourOf(const QDateTime& t) {
    // Counts whole hours since the epoch by integer division: 7,200,000 ms is hour 2, and every
    // moment within one hour maps to the same number.
    return t.toMSecsSinceEpoch() / 3600000;
}

// One stack of a chart's bars: its name, its colour (the theme's when invalid), and its
// value per hour (hours since the epoch).
struct HourSeries {
    QString name;
    QColor color;
    std::map<qint64, qreal> values;
};

// Redraws `chart` as stacked bars per hour: the hours of the filter's range, or where it is
// open the hours that have values; at most kChartHours, the last ones. Returns what it shows
// in words, for a screen reader: the hours and each stack's total.
QString FillChart(QChart* chart, const records::RecordFilter& filter,
                  const QList<HourSeries>& stacks) {
    // Each redraw starts from an empty chart. Removing an axis only detaches it, so the removed
    // axes are deleted here so they do not pile up.
    chart->removeAllSeries();
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    // These are sentinels: with no values at all, seenFirst stays above seenLast, which is how
    // seen becomes false.
    qint64 seenFirst = std::numeric_limits<qint64>::max();
    qint64 seenLast = std::numeric_limits<qint64>::min();
    for (const HourSeries& stack : stacks) {
        if (stack.values.empty()) continue;
        seenFirst = std::min(seenFirst, stack.values.begin()->first);
        seenLast = std::max(seenLast, stack.values.rbegin()->first);
    }
    const bool seen = seenFirst <= seenLast;
    const QString nothing = RecordsWindow::tr("没有数据");
    // With no values, the chart is still drawn as empty hours when both ends of the range are set.
    // If an end is open and nothing was seen, there is nothing to show.
    if (!seen && (!filter.since.isValid() || !filter.until.isValid())) return nothing;
    qint64 first = filter.since.isValid() ? HourOf(filter.since) : seenFirst;
    // One millisecond is taken off the end so that an end on the hour is not counted. A range from
    // 08:00 until 10:00 gives hours 08 and 09, which is two bars.
    const qint64 last = filter.until.isValid() ? HourOf(filter.until.addMSecs(-1)) : seenLast;
    if (last < first) return nothing;
    // Longer spans keep their newest hours: for a span of 800 hours, first moves to 743 hours
    // before last, leaving 744 bars.
    if (last - first + 1 > kChartHours) first = last - kChartHours + 1;

    auto* series = new QStackedBarSeries;
    QStringList totals;
    for (const HourSeries& stack : stacks) {
        // Holds one slot per hour in range, zero where the stack has no value; values outside the
        // range are dropped.
        QList<qreal> values(last - first + 1);
        for (const auto& [hour, value] : stack.values)
            if (hour >= first && hour <= last) values[hour - first] += value;
        auto* set = new QBarSet(stack.name);
        if (stack.color.isValid()) set->setColor(stack.color);
        set->append(values);
        series->append(set);
        // The totals cover only the hours shown, and they feed the screen-reader text.
        totals << QStringLiteral("%1 %2").arg(stack.name).arg(set->sum());
    }
    chart->addSeries(series);
    QStringList hours;
    for (qint64 h = first; h <= last; ++h)
        hours
            << QDateTime::fromMSecsSinceEpoch(h * 3600000).toString(QStringLiteral("MM-dd HH:00"));
    auto* x = new QBarCategoryAxis;
    x->append(hours);
    if (hours.size() > 12) x->setLabelsAngle(-90);  // a few hours' labels fit side by side
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    return RecordsWindow::tr("%1 个小时：%2")
        .arg(last - first + 1)
        .arg(totals.isEmpty() ? nothing : totals.join(RecordsWindow::tr("，")));
}

QString OutcomeLabel(records::Outcome outcome) {
    switch (outcome) {
        case records::Outcome::Ok:
            return RecordsWindow::tr("成功");
        case records::Outcome::Timeout:
            return RecordsWindow::tr("超时");
        case records::Outcome::Lost:
            return RecordsWindow::tr("断开");
        case records::Outcome::Failed:
            return RecordsWindow::tr("发送失败");
        case records::Outcome::Unsolicited:
            return RecordsWindow::tr("未请求");
    }
    // An outcome not listed above gets an empty label.
    return {};
}

}  // namespace

std::unique_ptr<RecordsWindow> RecordsWindow::Open(const records::Location& location,
                                                   QString* error, QWidget* parent) {
    records::StoreOptions options;
    options.create = false;  // looking never makes a new file
    options.busyTimeoutMs = 2000;
    options.connectTimeoutS = 5;
    auto store = records::RecordStore::open(location, error, options);
    // When the store does not open, no window is made and the caller gets null.
    if (!store) return nullptr;
    return std::unique_ptr<RecordsWindow>(new RecordsWindow(std::move(store), parent));
}

RecordsWindow::RecordsWindow(std::unique_ptr<records::RecordStore> store, QWidget* parent)
    : QWidget(parent, Qt::Window),
      ui(std::make_unique<Ui::RecordsWindow>()),
      store_(std::move(store)) {
    ui->setupUi(this);
    // The window is owned through the unique_ptr that Open returns, so closing must only hide it.
    // Deleting on close would destroy it under its owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The title names what is shown; a server's address never carries its password.
    setWindowTitle(tr("记录 - %1 - Quillmere").arg(store_->location().display()));

    model_ = new RecordsModel(*store_, this);
    ui->RecordsTable->setModel(model_);
    ui->RecordsTable->verticalHeader()->setVisible(false);
    ui->RecordsTable->verticalHeader()->setDefaultSectionSize(
        fontMetrics().height() + 6);  // fixed rows: no measuring of a million of them
    ui->RecordsTable->horizontalHeader()->setStretchLastSection(true);
    // The splitter's first pane gets four parts of the space for each part the second gets.
    ui->Splitter->setStretchFactor(0, 4);
    ui->Splitter->setStretchFactor(1, 1);

    exchanges_ = new QChart;
    exchanges_->setTitle(tr("每小时通信（按结果）"));
    exchanges_->legend()->setAlignment(Qt::AlignBottom);
    chartView_ = new QChartView(exchanges_, ui->ChartTab);
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setObjectName(QStringLiteral("ExchangesChartView"));
    chartView_->setAccessibleName(tr("图表：每小时通信（按结果）"));
    ui->ChartLayout->addWidget(chartView_);
    results_ = new QChart;
    results_->setTitle(tr("每小时生产结果（PASS/FAIL）"));
    results_->legend()->setAlignment(Qt::AlignBottom);
    resultsView_ = new QChartView(results_, ui->ChartTab);
    resultsView_->setRenderHint(QPainter::Antialiasing);
    resultsView_->setObjectName(QStringLiteral("ResultsChartView"));
    resultsView_->setAccessibleName(tr("图表：每小时生产结果（PASS/FAIL）"));
    ui->ChartLayout->addWidget(resultsView_);

    SetUpFields();
    connect(ui->ApplyButton, &QPushButton::clicked, this, &RecordsWindow::ApplyFilter);
    // Enter in any of the text filter fields applies the filter, just as the button does.
    for (QLineEdit* edit : {ui->MeterEdit, ui->FactoryEdit, ui->StationEdit, ui->PortEdit})
        connect(edit, &QLineEdit::returnPressed, this, &RecordsWindow::ApplyFilter);
    connect(ui->ExportXlsxButton, &QPushButton::clicked, this, [this] { Export(true); });
    connect(ui->ExportCsvButton, &QPushButton::clicked, this, [this] { Export(false); });
    connect(ui->DecodeButton, &QPushButton::clicked, this, &RecordsWindow::DecodeSelected);
    // Moving the current row rewrites the detail text, which also drops any decoded lines.
    connect(ui->RecordsTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &RecordsWindow::ShowDetail);
    // Page read errors from the model, including those raised while scrolling, show in the status
    // line.
    connect(model_, &RecordsModel::readFailed, this, &RecordsWindow::Say);
    connect(ui->TabWidget, &QTabWidget::currentChanged, this, [this](int) {
        // Switching tabs redraws only when the filter changed after the last drawing.
        if (ui->TabWidget->currentWidget() == ui->ChartTab && chartStale_) RefreshChart();
    });

    // The first page loads at once, so the column widths fitted next match real content.
    ApplyFilter();
    ui->RecordsTable->resizeColumnsToContents();
}

// The explicit delete is needed because the store_ member is destroyed before the QWidget base
// deletes child objects such as the model.
RecordsWindow::~RecordsWindow() {
    // The model reads the store: it goes first.
    delete model_;
    model_ = nullptr;
}

void RecordsWindow::SetUpFields() {
    // The validators cap typing at 8 meter digits and 6 factory digits; Filter still checks and
    // pads whatever reaches it.
    ui->MeterEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,8}")), this));
    ui->FactoryEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), this));
    // Empty item data means "all" and leaves that part of the filter unset.
    ui->CommandComboBox->addItem(tr("全部"), QString());
    for (const QString& name : records::CommandNames()) ui->CommandComboBox->addItem(name, name);
    ui->OutcomeComboBox->addItem(tr("全部"), QString());
    for (const records::Outcome o :
         {records::Outcome::Ok, records::Outcome::Timeout, records::Outcome::Lost,
          records::Outcome::Failed, records::Outcome::Unsolicited})
        ui->OutcomeComboBox->addItem(OutcomeLabel(o), records::OutcomeName(o));
    // The item data is the oldestFirst flag.
    ui->OrderComboBox->addItem(tr("最新在前"), false);
    ui->OrderComboBox->addItem(tr("最早在前"), true);
    const QDateTime now = QDateTime::currentDateTime();
    // The default range runs from one day before the start of the current hour to the next hour.
    // At 14:37 it runs from 14:00 the day before to 15:00 today.
    const QDateTime hour(now.date(), QTime(now.time().hour(), 0));
    ui->SinceEdit->setDateTime(hour.addDays(-1));
    ui->UntilEdit->setDateTime(hour.addSecs(3600));
    // The edits start disabled and follow their check boxes; an unchecked box leaves that end of
    // the range open.
    ui->SinceEdit->setEnabled(false);
    ui->UntilEdit->setEnabled(false);
    connect(ui->SinceCheckBox, &QCheckBox::toggled, ui->SinceEdit, &QWidget::setEnabled);
    connect(ui->UntilCheckBox, &QCheckBox::toggled, ui->UntilEdit, &QWidget::setEnabled);
}

// Reads the fields into a filter, padding the meter to 8 digits and the factory to 6. For the
// first invalid field it returns nothing and puts a message in error.
std::optional<records::RecordFilter> RecordsWindow::Filter(QString* error) const {
    records::RecordFilter filter;
    if (const QString meter = ui->MeterEdit->text().trimmed(); !meter.isEmpty()) {
        const auto padded = Padded(meter, 8);
        if (!padded) {
            *error = tr("表号应为最多 8 位数字");
            return std::nullopt;
        }
        filter.meter = *padded;
    }
    if (const QString factory = ui->FactoryEdit->text().trimmed(); !factory.isEmpty()) {
        const auto padded = Padded(factory, 6);
        if (!padded) {
            *error = tr("厂商号应为最多 6 位数字");
            return std::nullopt;
        }
        filter.factory = *padded;
    }
    filter.command = ui->CommandComboBox->currentData().toString();
    // Empty outcome data leaves the outcome unset, so any outcome matches.
    if (const QString outcome = ui->OutcomeComboBox->currentData().toString(); !outcome.isEmpty())
        filter.outcome = records::OutcomeFromName(outcome);
    filter.station = ui->StationEdit->text().trimmed();
    filter.port = ui->PortEdit->text().trimmed();
    if (ui->SinceCheckBox->isChecked()) filter.since = ui->SinceEdit->dateTime();
    if (ui->UntilCheckBox->isChecked()) filter.until = ui->UntilEdit->dateTime();
    // Equal times also fail, because that range would hold no time at all.
    if (filter.since.isValid() && filter.until.isValid() && filter.since >= filter.until) {
        *error = tr("开始时间应早于结束时间");
        return std::nullopt;
    }
    filter.oldestFirst = ui->OrderComboBox->currentData().toBool();
    return filter;
}

void RecordsWindow::ApplyFilter() {
    QString error;
    const auto filter = Filter(&error);
    // A bad field leaves the model and the table as they were and only reports the problem.
    if (!filter) return Say(error);
    error = model_->setFilter(*filter);
    // The model reset drops the selection, so the detail text and the decode button are cleared to
    // match.
    ui->DetailText->clear();
    ui->DecodeButton->setEnabled(false);
    if (!error.isEmpty()) return Say(error);
    // The status says that nothing matched, or that a full first page shows with more to scroll
    // (for example the first 200), or gives the total when every row fit in the first page.
    Say(model_->rowCount() == 0
            ? tr("没有符合条件的记录")
            : (model_->canFetchMore({}) ? tr("显示最先的 %1 条，滚动查看更多") : tr("共 %1 条"))
                  .arg(model_->rowCount()));
    // The charts follow the new filter: they are redrawn now if their tab shows, or else when that
    // tab is next chosen.
    chartStale_ = true;
    if (ui->TabWidget->currentWidget() == ui->ChartTab) RefreshChart();
}

void RecordsWindow::Say(const QString& text) {
    ui->StatusLabel->setText(text);
}

void RecordsWindow::ShowDetail() {
    const QModelIndex current = ui->RecordsTable->currentIndex();
    ui->DecodeButton->setEnabled(current.isValid());
    if (!current.isValid()) return ui->DetailText->clear();
    const records::ExchangeRecord& r = model_->record(current.row());
    QStringList lines;
    // A missing frame shows as a placeholder, so both lines are always present.
    lines << tr("发送帧：%1").arg(r.sentHex.isEmpty() ? tr("（无）") : r.sentHex);
    lines << tr("回复帧：%1").arg(r.replyHex.isEmpty() ? tr("（无）") : r.replyHex);
    ui->DetailText->setPlainText(lines.join(QLatin1Char('\n')));
}

QString RecordsWindow::DetailText() const {
    return ui->DetailText->toPlainText();
}

void RecordsWindow::DecodeSelected() {
    const QModelIndex current = ui->RecordsTable->currentIndex();
    if (!current.isValid()) return;
    // Rewriting the plain detail first keeps repeated presses from stacking decoded text.
    ShowDetail();
    const records::ExchangeRecord& r = model_->record(current.row());
    QStringList lines;
    for (const QString& hex : {r.sentHex, r.replyHex}) {
        const QStringList decoded = DecodedLines(hex);
        // A blank line goes before each decoded frame; a frame that yields no bytes adds nothing.
        if (!decoded.isEmpty()) lines << QString() << decoded;
    }
    ui->DetailText->appendPlainText(lines.join(QLatin1Char('\n')));
}

records::RecordFilter RecordsWindow::ExportFilter() const {
    records::RecordFilter all = model_->filter();
    // The model's page size and position are dropped, so the export starts at the first row the
    // same filter matches.
    all.limit = 0;
    all.after.reset();
    return all;
}

records::Language RecordsWindow::HeaderLanguage() {
    // The header speaks the window's language.
    return tr("记录") != QStringLiteral("记录") ? records::Language::English
                                                : records::Language::Chinese;
}

QString RecordsWindow::ExportXlsx(const QString& path) {
    // Streamed from the records into the workbook: no list of every row in memory.
    return records::WriteXlsx(path, *store_, ExportFilter(), HeaderLanguage());
}

QString RecordsWindow::ExportCsv(const QString& path) {
    // Unlike the workbook, the CSV is built from every matching row read into memory at once.
    const records::QueryResult result = store_->query(ExportFilter());
    if (!result.error.isEmpty()) return result.error;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    file.write(records::RecordsCsv(result.rows, HeaderLanguage()));
    if (!file.commit()) return file.errorString();
    return {};
}

void RecordsWindow::Export(bool xlsx) {
    const QString path = QFileDialog::getSaveFileName(
        this, xlsx ? tr("导出 Excel") : tr("导出 CSV"),
        xlsx ? QStringLiteral("records.xlsx") : QStringLiteral("records.csv"),
        xlsx ? tr("Excel 工作簿 (*.xlsx)") : tr("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    const QString error = xlsx ? ExportXlsx(path) : ExportCsv(path);
    Say(error.isEmpty() ? tr("已导出到 %1").arg(path) : tr("导出失败：%1").arg(error));
}

void RecordsWindow::RefreshChart() {
    // The flag is cleared first, so switching tabs does not redraw again until the filter changes.
    chartStale_ = false;
    const records::RecordFilter filter = model_->filter();
    const records::HourlyResult exchanges = store_->hourly(filter);
    QString error = exchanges.error;
    const QList<records::ResultHour> results =
        records::MeterResults(*store_).hourly(filter, error.isEmpty() ? &error : nullptr);
    if (!error.isEmpty()) Say(error);

    std::map<records::Outcome, std::map<qint64, qreal>> perOutcome;
    // Counts are summed per outcome and hour. The map orders the stacks by outcome value, which
    // keeps them in the same order on every redraw.
    for (const records::HourCount& c : exchanges.counts)
        perOutcome[c.outcome][HourOf(c.hour)] += qreal(c.rows);
    QList<HourSeries> outcomes;
    for (auto& [outcome, hours] : perOutcome)
        outcomes << HourSeries{OutcomeLabel(outcome), {}, hours};
    chartView_->setAccessibleDescription(FillChart(exchanges_, filter, outcomes));

    // PASS and FAIL get fixed green and red colours.
    HourSeries passed{QStringLiteral("PASS"), QColor(0x2e, 0x7d, 0x32), {}};
    HourSeries failed{QStringLiteral("FAIL"), QColor(0xc6, 0x28, 0x28), {}};
    for (const records::ResultHour& h : results) {
        passed.values[HourOf(h.hour)] += qreal(h.passed);
        failed.values[HourOf(h.hour)] += qreal(h.failed);
    }
    // Both charts use the same filter, so when both ends are set they cover the same hours.
    resultsView_->setAccessibleDescription(FillChart(results_, filter, {passed, failed}));
}

}  // namespace qm
