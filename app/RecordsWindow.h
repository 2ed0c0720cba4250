#pragma once
// The records window (记录): the exchanges kept in an SQLite file or on a PostgreSQL server,
// newest first, with filters, each row's frames in hex and decoded on demand, charts of the
// exchanges per hour by outcome and of production runs' PASS/FAIL per hour, and export of
// what is shown to .xlsx or CSV.
#include <QWidget>
#include <memory>

#include "records/Location.h"
#include "records/export/RecordText.h"
#include "records/store/RecordStore.h"

namespace Ui {
class RecordsWindow;
}

class QChart;
class QChartView;

namespace qm {

class RecordsModel;

class RecordsWindow : public QWidget {
    Q_OBJECT

  public:
    // Opens the records at `location` for reading; on failure returns null and sets `error`
    // (which never holds a password).
    static std::unique_ptr<RecordsWindow> Open(const records::Location& location, QString* error,
                                               QWidget* parent = nullptr);
    ~RecordsWindow() override;

    // The filter the fields describe; an invalid field gives nullopt and says why in `error`.
    std::optional<records::RecordFilter> Filter(QString* error) const;
    // Shows the rows the fields select (the 查询 button).
    void ApplyFilter();

    // Writes every row the current filter selects, in the shown order. Returns "" or the error.
    QString ExportXlsx(const QString& path);
    QString ExportCsv(const QString& path);

    // Redraws the chart for the current filter (done when its tab is shown).
    void RefreshChart();
    QChart* ExchangesChart() const { return exchanges_; }
    // Production runs: the meters that ended PASS and FAIL per hour.
    QChart* ResultsChart() const { return results_; }
    RecordsModel* Model() const { return model_; }
    // The selected row's frames and, once asked (解码), their decoded lines.
    QString DetailText() const;
    void DecodeSelected();

  private:
    RecordsWindow(std::unique_ptr<records::RecordStore> store, QWidget* parent);
    void SetUpFields();
    void ShowDetail();
    void Export(bool xlsx);
    // Every row the current filter selects, not just the pages shown.
    records::RecordFilter ExportFilter() const;
    static records::Language HeaderLanguage();
    void Say(const QString& text);

    std::unique_ptr<Ui::RecordsWindow> ui;
    std::unique_ptr<records::RecordStore> store_;
    RecordsModel* model_ = nullptr;
    QChartView* chartView_ = nullptr;
    QChart* exchanges_ = nullptr;
    QChartView* resultsView_ = nullptr;
    QChart* results_ = nullptr;
    bool chartStale_ = true;
};

}  // namespace qm
