#include "records/MeterNumbers.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace qm::records {

namespace {

// One statement with positional values; `ok` tells whether it ran.
struct Statement {
    QSqlQuery query;
    bool ok = false;
    QString why;  // taken at once: later calls on a failed PostgreSQL query replace the error
    QString error() const { return why.isEmpty() ? query.lastError().text() : why; }
};

Statement Run(QSqlDatabase& db, const QString& sql, const QList<QVariant>& values = {}) {
    Statement s{QSqlQuery(db), false, {}};
    // PostgreSQL cannot prepare transaction control (BEGIN, COMMIT): run those as they are.
    if (values.isEmpty()) {
        s.ok = s.query.exec(sql);
        if (!s.ok) s.why = s.query.lastError().text();
        return s;
    }
    if (!s.query.prepare(sql)) {
        s.why = s.query.lastError().text();
        return s;
    }
    for (int i = 0; i < values.size(); ++i) {
        // Qt SQL binds a null QString as NULL; an absent text is stored empty.
        const QVariant& v = values[i];
        const bool nullText = v.typeId() == QMetaType::QString && v.toString().isNull();
        s.query.bindValue(i, nullText ? QVariant(QStringLiteral("")) : v);
    }
    s.ok = s.query.exec();
    if (!s.ok) s.why = s.query.lastError().text();
    return s;
}

// A write transaction that is rolled back unless committed.
class Transaction {
  public:
    Transaction(QSqlDatabase& db, bool postgres) : db_(db) {
        // SQLite: the write lock from the start, so two programs cannot both read the same
        // counter. PostgreSQL: the counter row is locked by SELECT ... FOR UPDATE.
        Statement begin =
            Run(db_, postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
        open_ = begin.ok;
        if (!open_) error_ = begin.error();
    }
    ~Transaction() {
        if (open_) Run(db_, QStringLiteral("ROLLBACK"));
    }
    bool isOpen() const { return open_; }
    QString error() const { return error_; }
    QString commit() {
        Statement c = Run(db_, QStringLiteral("COMMIT"));
        if (!c.ok) return c.error();
        open_ = false;
        return {};
    }

  private:
    QSqlDatabase& db_;
    bool open_ = false;
    QString error_;
};

qint64 Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Creates the factory's counter row if missing and locks it; returns {next, floor}.
std::optional<std::pair<qint64, qint64>> LockCounter(QSqlDatabase& db, bool postgres,
                                                     const QString& factory, QString* error) {
    Statement make = Run(db,
                         QStringLiteral("INSERT INTO meter_counters (factory, next_meter, "
                                        "floor_meter) VALUES (?, 1, 0) ON CONFLICT (factory) "
                                        "DO NOTHING"),
                         {factory});
    if (!make.ok) {
        *error = make.error();
        return std::nullopt;
    }
    Statement counter = Run(db,
                            QStringLiteral("SELECT next_meter, floor_meter FROM meter_counters "
                                           "WHERE factory = ?") +
                                (postgres ? QStringLiteral(" FOR UPDATE") : QString()),
                            {factory});
    if (!counter.ok || !counter.query.next()) {
        *error = counter.error();
        return std::nullopt;
    }
    return std::pair{counter.query.value(0).toLongLong(), counter.query.value(1).toLongLong()};
}

}  // namespace

QString CheckFactory(const QString& factory) {
    static const QRegularExpression six(QStringLiteral("^[0-9]{6}$"));
    if (six.match(factory).hasMatch()) return {};
    return QStringLiteral("factory code '%1' is not 6 digits").arg(factory);
}

QString CheckMeter(const QString& meter) {
    static const QRegularExpression eight(QStringLiteral("^[0-9]{8}$"));
    if (eight.match(meter).hasMatch()) return {};
    return QStringLiteral("meter number '%1' is not 8 digits").arg(meter);
}

QString MeterText(qint64 meter) {
    return QStringLiteral("%1").arg(meter, 8, 10, QLatin1Char('0'));
}

Allocation MeterNumbers::allocateNext(const QString& factory, const QString& station,
                                      const QString& runId) {
    if (QString error = CheckFactory(factory); !error.isEmpty()) return {{}, error};
    QSqlDatabase db = store_.database();
    const bool postgres = store_.isPostgres();
    const auto fail = [&](const QString& why) {
        return Allocation{
            {},
            QStringLiteral("cannot allocate a meter number for factory %1: %2").arg(factory, why)};
    };

    Transaction transaction(db, postgres);
    if (!transaction.isOpen()) return fail(transaction.error());
    QString error;
    const auto counter = LockCounter(db, postgres, factory, &error);
    if (!counter) return fail(error);
    const auto [next, floor] = *counter;

    // The lowest free number from `next` on: `next` itself, or the first one after a used run.
    Statement taken = Run(db,
                          QStringLiteral("SELECT COUNT(*) FROM meter_numbers WHERE factory = ? "
                                         "AND meter = ?"),
                          {factory, next});
    if (!taken.ok || !taken.query.next()) return fail(taken.error());
    qint64 unused = next;
    if (taken.query.value(0).toLongLong() > 0) {
        Statement gap = Run(db,
                            QStringLiteral("SELECT MIN(m.meter) + 1 FROM meter_numbers m WHERE "
                                           "m.factory = ? AND m.meter >= ? AND NOT EXISTS "
                                           "(SELECT 1 FROM meter_numbers n WHERE n.factory = "
                                           "m.factory AND n.meter = m.meter + 1)"),
                            {factory, next});
        if (!gap.ok || !gap.query.next()) return fail(gap.error());
        unused = gap.query.value(0).toLongLong();
    }

    Statement released = Run(db,
                             QStringLiteral("SELECT MIN(meter) FROM meter_numbers WHERE factory "
                                            "= ? AND state = 'released' AND meter >= ?"),
                             {factory, floor});
    if (!released.ok || !released.query.next()) return fail(released.error());
    const bool reuse =
        !released.query.value(0).isNull() && released.query.value(0).toLongLong() < unused;

    qint64 meter = unused;
    if (reuse) {
        meter = released.query.value(0).toLongLong();
        Statement take = Run(db,
                             QStringLiteral("UPDATE meter_numbers SET state = 'allocated', "
                                            "station = ?, time_ms = ?, run_id = ? WHERE factory "
                                            "= ? AND meter = ?"),
                             {station, Now(), runId, factory, meter});
        if (!take.ok) return fail(take.error());
    } else {
        if (meter > kLastMeter)
            return fail(QStringLiteral("the numbers up to %1 are all used").arg(kLastMeter));
        Statement add = Run(db,
                            QStringLiteral("INSERT INTO meter_numbers (factory, meter, state, "
                                           "station, time_ms, run_id) VALUES (?, ?, "
                                           "'allocated', ?, ?, ?)"),
                            {factory, meter, station, Now(), runId});
        if (!add.ok) return fail(add.error());
        Statement advance = Run(db,
                                QStringLiteral("UPDATE meter_counters SET next_meter = ? WHERE "
                                               "factory = ?"),
                                {meter + 1, factory});
        if (!advance.ok) return fail(advance.error());
    }
    if (QString why = transaction.commit(); !why.isEmpty()) return fail(why);
    return {MeterText(meter), {}};
}

QString MeterNumbers::reserveRange(const QString& factory, qint64 first, qint64 count) {
    if (QString error = CheckFactory(factory); !error.isEmpty()) return error;
    if (first < 0 || first > kLastMeter)
        return QStringLiteral("first meter number %1 is not 8 digits").arg(first);
    if (count < 1) return QStringLiteral("a run needs at least one meter");
    const qint64 last = first + count - 1;
    if (last > kLastMeter)
        return QStringLiteral("%1 meters from %2 run past %3")
            .arg(count)
            .arg(MeterText(first))
            .arg(kLastMeter);

    QSqlDatabase db = store_.database();
    const bool postgres = store_.isPostgres();
    const auto fail = [&](const QString& why) {
        return QStringLiteral("cannot reserve meter numbers for factory %1: %2").arg(factory, why);
    };
    Transaction transaction(db, postgres);
    if (!transaction.isOpen()) return fail(transaction.error());
    QString error;
    if (!LockCounter(db, postgres, factory, &error)) return fail(error);

    Statement used = Run(db,
                         QStringLiteral("SELECT COUNT(*), MIN(meter) FROM meter_numbers WHERE "
                                        "factory = ? AND meter >= ? AND meter <= ? AND state <> "
                                        "'released'"),
                         {factory, first, last});
    if (!used.ok || !used.query.next()) return fail(used.error());
    if (const qint64 n = used.query.value(0).toLongLong(); n > 0)
        return QStringLiteral(
                   "meter numbers %1..%2 of factory %3: %4 of them already handed out "
                   "(the first is %5)")
            .arg(MeterText(first), MeterText(last), factory)
            .arg(n)
            .arg(MeterText(used.query.value(1).toLongLong()));

    Statement set = Run(db,
                        QStringLiteral("UPDATE meter_counters SET next_meter = ?, floor_meter = ? "
                                       "WHERE factory = ?"),
                        {first, first, factory});
    if (!set.ok) return fail(set.error());
    if (QString why = transaction.commit(); !why.isEmpty()) return fail(why);
    return {};
}

QString MeterNumbers::change(const QString& factory, const QString& meter, const char* to) {
    if (QString error = CheckFactory(factory); !error.isEmpty()) return error;
    if (QString error = CheckMeter(meter); !error.isEmpty()) return error;
    QSqlDatabase db = store_.database();
    Statement update = Run(db,
                           QStringLiteral("UPDATE meter_numbers SET state = ?, time_ms = ? WHERE "
                                          "factory = ? AND meter = ? AND state = 'allocated'"),
                           {QLatin1String(to), Now(), factory, meter.toLongLong()});
    if (!update.ok)
        return QStringLiteral("cannot mark meter number %1 of factory %2 %3: %4")
            .arg(meter, factory, QLatin1String(to), update.error());
    if (update.query.numRowsAffected() == 1) return {};
    const auto number = find(factory, meter);
    return QStringLiteral("meter number %1 of factory %2 cannot become %3: it is %4")
        .arg(meter, factory, QLatin1String(to),
             number ? number->state : QStringLiteral("not allocated"));
}

QString MeterNumbers::markWritten(const QString& factory, const QString& meter) {
    return change(factory, meter, "written");
}

QString MeterNumbers::release(const QString& factory, const QString& meter) {
    return change(factory, meter, "released");
}

namespace {

constexpr char kNumberColumns[] =
    "factory, meter, state, station, time_ms, run_id, label_state, label_target, label_reason";

MeterNumber NumberFrom(const QSqlQuery& q) {
    return {q.value(0).toString(),
            MeterText(q.value(1).toLongLong()),
            q.value(2).toString(),
            q.value(3).toString(),
            QDateTime::fromMSecsSinceEpoch(q.value(4).toLongLong(), Qt::UTC),
            q.value(5).toString(),
            {q.value(6).toString(), q.value(7).toString(), q.value(8).toString()}};
}

}  // namespace

QString MeterNumbers::noteLabel(const QString& factory, const QString& meter,
                                const LabelNote& note) {
    if (QString error = CheckMeter(meter); !error.isEmpty()) return error;
    QSqlDatabase db = store_.database();
    Statement update = Run(db,
                           QStringLiteral("UPDATE meter_numbers SET label_state = ?, label_target "
                                          "= ?, label_reason = ? WHERE factory = ? AND meter = ?"),
                           {note.state, note.target, note.reason, factory, meter.toLongLong()});
    if (!update.ok)
        return QStringLiteral("cannot note the label of meter %1 %2: %3")
            .arg(factory, meter, update.error());
    if (update.query.numRowsAffected() != 1)
        return QStringLiteral("cannot note the label of meter %1 %2: no such number in the records")
            .arg(factory, meter);
    return {};
}

std::optional<MeterNumber> MeterNumbers::find(const QString& factory, const QString& meter) {
    if (!CheckMeter(meter).isEmpty()) return std::nullopt;
    QSqlDatabase db = store_.database();
    Statement s = Run(db,
                      QStringLiteral("SELECT %1 FROM meter_numbers WHERE factory = ? AND meter = ?")
                          .arg(QLatin1String(kNumberColumns)),
                      {factory, meter.toLongLong()});
    if (!s.ok || !s.query.next()) return std::nullopt;
    return NumberFrom(s.query);
}

QList<MeterNumber> MeterNumbers::unfinished(const QString& factory) {
    QSqlDatabase db = store_.database();
    Statement s = Run(db,
                      QStringLiteral("SELECT %1 FROM meter_numbers WHERE factory = ? AND state = "
                                     "'allocated' ORDER BY meter")
                          .arg(QLatin1String(kNumberColumns)),
                      {factory});
    QList<MeterNumber> numbers;
    while (s.ok && s.query.next()) numbers << NumberFrom(s.query);
    return numbers;
}

}  // namespace qm::records
