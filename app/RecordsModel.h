#pragma once
// The records as a table a view scrolls through: a page of rows at a time, fetched as the
// view reaches the end of what it has (keyset paging on time and id, so a page costs the
// same at the millionth row as at the first).
#include <QAbstractTableModel>
#include <QList>

#include "records/store/RecordStore.h"

namespace qm {

class RecordsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { Time, Station, Port, Command, Factory, Meter, Sent, Outcome, Reply, ColumnCount };
    static constexpr int kPageRows = 200;

    // Reads `store`, which must outlive the model (same thread).
    explicit RecordsModel(records::RecordStore& store, QObject* parent = nullptr);

    // Shows the rows `filter` matches (its limit and paging are the model's own) from the
    // first page on. Returns the error text of the first page, or "".
    QString setFilter(const records::RecordFilter& filter);
    const records::RecordFilter& filter() const { return filter_; }
    const records::ExchangeRecord& record(int row) const { return rows_.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The values a command carried, "新表号 00004567" in the window's language.
    static QString SentText(const records::ExchangeRecord& record);

  signals:
    // A page could not be read.
    void readFailed(const QString& error);

  private:
    QString fetchPage();

    records::RecordStore& store_;
    records::RecordFilter filter_;
    QList<records::ExchangeRecord> rows_;
    std::optional<records::RowKey> last_;
    bool more_ = false;
};

}  // namespace qm
