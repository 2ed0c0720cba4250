/*
 * Stores one row per meter result in the meter_results table and reads them back as counts,
 * per-hour totals and row lists, all on the store's connection. Each query uses positional
 * placeholders whose values Exec binds in order, and RowFrom turns a row into a MeterResultRow by
 * the column order of kResultColumns. write skips a row whose row_key is already stored, so a
 * result sent again with the same key is kept once. oldest and removeUpTo read the rows in id
 * order and delete up to an id, for a spool. Errors come back as text, either returned or through
 * an optional out parameter.
 */
#include "records/production/MeterResults.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace qm::records {

namespace {

// Binds by position 0..n-1, so `values` must follow the order of the `?` in the prepared SQL; the
// error text is set only when `error` is given, and left untouched on success.
bool Exec(QSqlQuery& q, const QList<QVariant>& values, QString* error) {
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (q.exec()) return true;
    if (error) *error = ErrorText(q.lastError());
    return false;
}

// Qt SQL binds a null QString as NULL; an absent text is stored empty.
QString Text(const QString& s) {
    return s.isNull() ? QStringLiteral("") : s;
}

}  // namespace

// ON CONFLICT (row_key) DO NOTHING makes a duplicate key succeed with nothing inserted. An empty
// key is bound as NULL, and NULLs never conflict in a unique column, so rows without a key are
// always inserted.
QString MeterResults::write(const MeterResultRow& r, const QString& key) {
    QSqlQuery q(store_.database());
    if (!q.prepare(QStringLiteral(
            "INSERT INTO meter_results (time_ms, station, run_id, factory, meter, result, "
            "failed_step, reason, rework, scanned, ms, row_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?) ON CONFLICT (row_key) DO NOTHING")))
        return ErrorText(q.lastError());
    // Exec's bool is not needed here: `error` stays empty on success, and that empty text is the
    // success result.
    QString error;
    Exec(q,
         {r.time.toMSecsSinceEpoch(), r.station, r.runId, r.factory, r.meter,
          r.pass ? QStringLiteral("pass") : QStringLiteral("fail"), Text(r.failedStep),
          Text(r.reason), int(r.rework), int(r.scanned), r.ms,
          key.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(key)},
         &error);
    return error;
}

// The query yields one row per distinct result; "pass" adds to passed and any other result adds to
// failed. For example, pass (5 rows, times 1000..9000) and fail (2 rows, times 3000..12000) give
// passed 5, failed 2, first 1000 and last 12000.
ResultCounts MeterResults::count(const QString& station, const QDateTime& since,
                                 const QString& runId, QString* error) {
    ResultCounts c;
    QSqlQuery q(store_.database());
    const QString sql = QStringLiteral(
                            "SELECT result, COUNT(*), MIN(time_ms), MAX(time_ms) FROM "
                            "meter_results WHERE station = ? AND time_ms >= ?") +
                        (runId.isEmpty() ? QString() : QStringLiteral(" AND run_id = ?")) +
                        QStringLiteral(" GROUP BY result");
    if (!q.prepare(sql)) {
        if (error) *error = ErrorText(q.lastError());
        return c;
    }
    // Values follow the placeholders: station, since, then runId only when its condition was
    // appended to the SQL.
    QList<QVariant> values{station, since.toMSecsSinceEpoch()};
    if (!runId.isEmpty()) values << runId;
    if (!Exec(q, values, error)) return c;
    qint64 first = 0;
    qint64 last = 0;
    while (q.next()) {
        const int n = q.value(1).toInt();
        (q.value(0).toString() == QLatin1String("pass") ? c.passed : c.failed) += n;
        const qint64 lo = q.value(2).toLongLong();
        const qint64 hi = q.value(3).toLongLong();
        // A `first` of 0 stands for "none seen yet"; when no rows match it stays 0, and both times
        // stay invalid.
        first = first == 0 ? lo : std::min(first, lo);
        last = std::max(last, hi);
    }
    if (first != 0) {
        c.firstTime = QDateTime::fromMSecsSinceEpoch(first, Qt::UTC);
        c.lastTime = QDateTime::fromMSecsSinceEpoch(last, Qt::UTC);
    }
    return c;
}

namespace {

constexpr char kResultColumns[] =
    "time_ms, station, run_id, factory, meter, result, failed_step, reason, rework, scanned, ms";

MeterResultRow RowFrom(const QSqlQuery& q) {
    MeterResultRow r;
    r.time = QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong(), Qt::UTC);
    r.station = q.value(1).toString();
    r.runId = q.value(2).toString();
    r.factory = q.value(3).toString();
    r.meter = q.value(4).toString();
    r.pass = q.value(5).toString() == QLatin1String("pass");
    r.failedStep = q.value(6).toString();
    r.reason = q.value(7).toString();
    r.rework = q.value(8).toInt() != 0;
    r.scanned = q.value(9).toInt() != 0;
    r.ms = q.value(10).toLongLong();
    return r;
}

// The filter's range, station, factory and meter as a WHERE clause ("" for none) and its
// values; the exchanges' other fields are not kept with a result.
QString Where(const RecordFilter& filter, QList<QVariant>& values) {
    // Conditions are joined with AND in a fixed order, and each value is appended with its
    // condition, so positional binding lines up. For example, a filter with only since and meter
    // gives " WHERE time_ms >= ? AND meter = ?" with values [since ms, meter]. `since` is
    // inclusive and `until` exclusive.
    QStringList where;
    const auto add = [&](const char* condition, const QVariant& value) {
        where << QLatin1String(condition);
        values << value;
    };
    if (filter.since.isValid()) add("time_ms >= ?", filter.since.toMSecsSinceEpoch());
    if (filter.until.isValid()) add("time_ms < ?", filter.until.toMSecsSinceEpoch());
    if (!filter.station.isEmpty()) add("station = ?", filter.station);
    if (!filter.factory.isEmpty()) add("factory = ?", filter.factory);
    if (!filter.meter.isEmpty()) add("meter = ?", filter.meter);
    return where.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
}

}  // namespace

QList<MeterResultRow> MeterResults::list(const RecordFilter& filter, QString* error) {
    QList<QVariant> values;
    // id DESC orders rows of the same millisecond with the latest written first.
    QString sql = QStringLiteral("SELECT %1 FROM meter_results%2 ORDER BY time_ms DESC, id DESC")
                      .arg(QLatin1String(kResultColumns), Where(filter, values));
    // The limit is an integer formatted into the SQL, not a bound value; 0 or less adds no LIMIT.
    if (filter.limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QList<MeterResultRow> rows;
    QSqlQuery q(store_.database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        if (error) *error = ErrorText(q.lastError());
        return rows;
    }
    if (!Exec(q, values, error)) return rows;
    while (q.next()) rows << RowFrom(q);
    // An error met while stepping through rows is reported, and the rows read before it are still
    // returned.
    if (q.lastError().isValid() && error) *error = ErrorText(q.lastError());
    return rows;
}

// Integer division of milliseconds by 3600000 gives the UTC hour number. For example, time_ms
// 7300000 gives 2, and 2 × 3600000 is 02:00 UTC of the first epoch day. Rows come ordered by hour,
// so a new ResultHour starts only when the hour changes, and an hour's pass and fail rows fold
// into the same entry.
QList<ResultHour> MeterResults::hourly(const RecordFilter& filter, QString* error) {
    QList<QVariant> values;
    const QString sql = QStringLiteral(
                            "SELECT time_ms / 3600000, result, COUNT(*) FROM meter_results%1"
                            " GROUP BY time_ms / 3600000, result ORDER BY time_ms / 3600000")
                            .arg(Where(filter, values));
    QList<ResultHour> hours;
    QSqlQuery q(store_.database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        if (error) *error = ErrorText(q.lastError());
        return hours;
    }
    if (!Exec(q, values, error)) return hours;
    while (q.next()) {
        const QDateTime hour =
            QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong() * 3600000, Qt::UTC);
        if (hours.isEmpty() || hours.last().hour != hour) hours << ResultHour{hour};
        (q.value(1).toString() == QLatin1String("pass") ? hours.last().passed
                                                        : hours.last().failed) +=
            q.value(2).toLongLong();
    }
    if (q.lastError().isValid() && error) *error = ErrorText(q.lastError());
    return hours;
}

// Unlike list, the limit is bound as a value here, and no row-stepping error is checked.
QList<MeterResultRow> MeterResults::last(const QString& runId, int limit, QString* error) {
    QList<MeterResultRow> rows;
    QSqlQuery q(store_.database());
    if (!q.prepare(QStringLiteral("SELECT %1 FROM meter_results WHERE run_id = ? ORDER BY "
                                  "time_ms DESC, id DESC LIMIT ?")
                       .arg(QLatin1String(kResultColumns)))) {
        if (error) *error = ErrorText(q.lastError());
        return rows;
    }
    if (!Exec(q, {runId, limit}, error)) return rows;
    while (q.next()) rows << RowFrom(q);
    return rows;
}

// id and row_key follow the eleven result columns, at indexes 11 and 12; RowFrom reads only 0..10.
// Rows come in ascending id.
QList<KeyedResult> MeterResults::oldest(int limit, QString* error) {
    QList<KeyedResult> rows;
    QSqlQuery q(store_.database());
    if (!q.exec(QStringLiteral("SELECT %1, id, row_key FROM meter_results ORDER BY id LIMIT %2")
                    .arg(QLatin1String(kResultColumns))
                    .arg(limit))) {
        if (error) *error = ErrorText(q.lastError());
        return rows;
    }
    while (q.next())
        rows << KeyedResult{q.value(11).toLongLong(), q.value(12).toString(), RowFrom(q)};
    return rows;
}

// Deletes every row with an id at or below `id`. Given the largest id from oldest, it removes the
// rows oldest returned and any with a lower id.
QString MeterResults::removeUpTo(qint64 id) {
    QSqlQuery q(store_.database());
    if (!q.exec(QStringLiteral("DELETE FROM meter_results WHERE id <= %1").arg(id)))
        return ErrorText(q.lastError());
    return {};
}

}  // namespace qm::records
