/*
 * Keeps the rows of one filter as a growing list that a view extends page by page. setFilter
 * resets everything and reads the first page. The view then calls fetchMore, through canFetchMore,
 * to read the page after the key of the last row held. more_ and last_ are the paging state those
 * calls share, and data and headerData map the Column enum to text.
 */
#include "app/RecordsModel.h"

#include <QJsonDocument>

namespace qm {

RecordsModel::RecordsModel(records::RecordStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {}

QString RecordsModel::setFilter(const records::RecordFilter& filter) {
    beginResetModel();
    filter_ = filter;
    // The caller's limit and position are replaced, so every page is kPageRows rows and the first
    // read starts from the beginning.
    filter_.limit = kPageRows;
    filter_.after.reset();
    rows_.clear();
    last_.reset();
    more_ = true;
    endResetModel();
    return fetchPage();
}

QString RecordsModel::fetchPage() {
    records::RecordFilter page = filter_;
    // Keyset paging: the next page starts after the key of the last row already held. With 400
    // rows loaded, the query asks for the rows after the key of row 399.
    page.after = last_;
    const records::QueryResult result = store_.query(page);
    if (!result.error.isEmpty()) {
        // On a read error no more pages are offered, so the view does not keep retrying. The
        // signal and the return value carry the same text.
        more_ = false;
        emit readFailed(result.error);
        return result.error;
    }
    // A full page means there may be more. When the last page is exactly 200 rows, the next fetch
    // returns none and turns more_ off here.
    more_ = result.rows.size() == kPageRows;
    if (result.rows.isEmpty()) return {};
    last_ = result.keys.back();
    // Rows are appended at the end: with 200 held and 200 read, rows 200 to 399 are announced.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + result.rows.size() - 1));
    rows_ << result.rows;
    endInsertRows();
    return {};
}

int RecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

bool RecordsModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && more_;
}

void RecordsModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) fetchPage();
}

QString RecordsModel::SentText(const records::ExchangeRecord& r) {
    QStringList parts;
    const auto add = [&](const QString& label, const QString& value) {
        if (!value.isEmpty()) parts << label + QLatin1Char(' ') + value;
    };
    // The new address shows only when one of its halves is present, as factory then meter joined
    // by a space.
    if (!r.newFactory.isEmpty() || !r.newMeter.isEmpty())
        add(tr("新地址"), r.newFactory + QLatin1Char(' ') + r.newMeter);
    add(tr("表底数"), r.baseReading);
    add(tr("购买次数"), r.purchaseCount);
    add(tr("购买量"), r.purchaseAmount);
    // Any valve value other than "open" reads as closed.
    if (!r.valve.isEmpty()) add(tr("阀门"), r.valve == QLatin1String("open") ? tr("开") : tr("关"));
    add(tr("时钟"), r.clock);
    return parts.join(QStringLiteral("  "));
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const records::ExchangeRecord& r = rows_.at(index.row());
    // The reply column can be long, so its tooltip repeats the full cell text.
    if (role == Qt::ToolTipRole && index.column() == Reply) return data(index, Qt::DisplayRole);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Time:
            // The station's own wall-clock time, as it logged it.
            return r.timeLocal.left(19).replace(QLatin1Char('T'), QLatin1Char(' '));
        case Station:
            return r.station;
        case Port:
            return r.port;
        case Command:
            return r.command;
        case Factory:
            return r.factory;
        case Meter:
            return r.meter;
        case Sent:
            return SentText(r);
        case Outcome:
            return records::OutcomeName(r.outcome);
        case Reply:
            if (r.reply.isEmpty()) return QString();
            // The stored reply object is shown as one line of compact JSON.
            return QString::fromUtf8(QJsonDocument(r.reply).toJson(QJsonDocument::Compact));
    }
    return {};
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case Time:
            return tr("时间");
        case Station:
            return tr("工位");
        case Port:
            return tr("端口");
        case Command:
            return tr("命令");
        case Factory:
            return tr("厂商号");
        case Meter:
            return tr("表号");
        case Sent:
            return tr("发送值");
        case Outcome:
            return tr("结果");
        case Reply:
            return tr("回复");
    }
    return {};
}

}  // namespace qm
