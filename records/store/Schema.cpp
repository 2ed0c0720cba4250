#include "records/store/Schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "records/store/Columns.h"

namespace qm::records {

namespace {

bool IsPostgres(const QSqlDatabase& db) {
    return db.driverName() == QLatin1String("QPSQL");
}

QString Run(QSqlDatabase& db, const QString& statement) {
    QSqlQuery query(db);
    if (query.exec(statement)) return {};
    return query.lastError().text();
}

QString RunAll(QSqlDatabase& db, const QStringList& statements) {
    for (const QString& statement : statements)
        if (QString error = Run(db, statement); !error.isEmpty()) return error;
    return {};
}

// A column's type in CREATE TABLE; a column added to rows that exist needs a default.
QString Declaration(const Column& column, bool added) {
    switch (column.type) {
        case SqlType::Text:
            return added ? QStringLiteral("TEXT NOT NULL DEFAULT ''")
                         : QStringLiteral("TEXT NOT NULL");
        case SqlType::Milliseconds:
            return added ? QStringLiteral("BIGINT NOT NULL DEFAULT 0")
                         : QStringLiteral("BIGINT NOT NULL");
        case SqlType::OptionalBool:
            return QStringLiteral("SMALLINT");
    }
    return {};
}

// Version 1: the exchanges, the meter numbers of production runs, and their counters.
QString CreateVersion1(QSqlDatabase& db, bool postgres) {
    QStringList exchanges{postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                   : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const Column* column : StoredColumns())
        if (column->since == 1)
            exchanges << QLatin1String(column->sqlName) + QLatin1Char(' ') +
                             Declaration(*column, false);
    return RunAll(
        db,
        {
            QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE exchanges (%1)").arg(exchanges.join(QStringLiteral(", "))),
            QStringLiteral("CREATE INDEX exchanges_time ON exchanges (time_ms)"),
            QStringLiteral("CREATE INDEX exchanges_meter_time ON exchanges (meter, time_ms)"),
            QStringLiteral("CREATE INDEX exchanges_factory_meter ON exchanges (factory, meter)"),
            // One row per factory: where the search for the next free number starts (next)
            // and the lowest number a released one may have to be handed out again (floor).
            QStringLiteral("CREATE TABLE meter_counters ("
                           "factory TEXT PRIMARY KEY,"
                           " next_meter BIGINT NOT NULL,"
                           " floor_meter BIGINT NOT NULL)"),
            QStringLiteral("CREATE TABLE meter_numbers ("
                           "factory TEXT NOT NULL,"
                           " meter BIGINT NOT NULL,"
                           " state TEXT NOT NULL,"
                           " station TEXT NOT NULL,"
                           " time_ms BIGINT NOT NULL,"
                           " run_id TEXT NOT NULL,"
                           " UNIQUE (factory, meter))"),
        });
}

// Version 2: per meter, whether its label was printed or saved, where to, and why not.
QString AddMeterLabels(QSqlDatabase& db, bool) {
    return RunAll(db, {
                          QStringLiteral("ALTER TABLE meter_numbers ADD COLUMN label_state TEXT "
                                         "NOT NULL DEFAULT ''"),
                          QStringLiteral("ALTER TABLE meter_numbers ADD COLUMN label_target TEXT "
                                         "NOT NULL DEFAULT ''"),
                          QStringLiteral("ALTER TABLE meter_numbers ADD COLUMN label_reason TEXT "
                                         "NOT NULL DEFAULT ''"),
                      });
}

// Version 3: numbers kept for one run (--first-meter), which other runs skip.
QString AddReservations(QSqlDatabase& db, bool) {
    return RunAll(db, {QStringLiteral("CREATE TABLE meter_reservations ("
                                      "factory TEXT NOT NULL,"
                                      " first_meter BIGINT NOT NULL,"
                                      " last_meter BIGINT NOT NULL,"
                                      " next_meter BIGINT NOT NULL,"
                                      " station TEXT NOT NULL,"
                                      " run_id TEXT NOT NULL UNIQUE,"
                                      " time_ms BIGINT NOT NULL)")});
}

// Version 4: a meter's rows are also found by the number a write-address command wrote.
QString IndexWrittenNumbers(QSqlDatabase& db, bool) {
    return RunAll(
        db,
        {
            QStringLiteral("CREATE INDEX IF NOT EXISTS exchanges_new_meter_time ON exchanges "
                           "(new_meter, time_ms)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS exchanges_new_factory_meter ON exchanges "
                           "(new_factory, new_meter)"),
        });
}

// Version 5: each production meter's result (PASS or FAIL, the failing step and why,
// whether its number was written again as rework), for a station's counters and list.
QString AddMeterResults(QSqlDatabase& db, bool postgres) {
    const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    return RunAll(db, {
                          QStringLiteral("CREATE TABLE meter_results ("
                                         "id %1,"
                                         " time_ms BIGINT NOT NULL,"
                                         " station TEXT NOT NULL,"
                                         " run_id TEXT NOT NULL,"
                                         " factory TEXT NOT NULL,"
                                         " meter TEXT NOT NULL,"
                                         " result TEXT NOT NULL,"
                                         " failed_step TEXT NOT NULL,"
                                         " reason TEXT NOT NULL,"
                                         " rework SMALLINT NOT NULL,"
                                         " scanned SMALLINT NOT NULL,"
                                         " ms BIGINT NOT NULL)")
                              .arg(id),
                          QStringLiteral("CREATE INDEX meter_results_station_time ON "
                                         "meter_results (station, time_ms)"),
                          QStringLiteral("CREATE INDEX meter_results_run ON meter_results "
                                         "(run_id, time_ms)"),
                      });
}

// Version 6: a key of its own for each exchange and meter result, made where the row is made,
// so that a row sent again (from a station's local spool, after a lost connection whose
// commit may have gone through) is stored once. Older rows have none.
QString AddRowKeys(QSqlDatabase& db, bool) {
    return RunAll(db, {
                          QStringLiteral("ALTER TABLE exchanges ADD COLUMN row_key TEXT"),
                          QStringLiteral("CREATE UNIQUE INDEX exchanges_row_key ON exchanges "
                                         "(row_key)"),
                          QStringLiteral("ALTER TABLE meter_results ADD COLUMN row_key TEXT"),
                          QStringLiteral("CREATE UNIQUE INDEX meter_results_row_key ON "
                                         "meter_results (row_key)"),
                      });
}

QString Begin(QSqlDatabase& db) {
    // SQLite: take the write lock at once, so that the version read below stays true until
    // the commit. PostgreSQL: one lock for every program migrating this database.
    if (!IsPostgres(db)) return Run(db, QStringLiteral("BEGIN IMMEDIATE"));
    if (QString error = Run(db, QStringLiteral("BEGIN")); !error.isEmpty()) return error;
    return Run(db, QStringLiteral("SELECT pg_advisory_xact_lock(7106310001)"));
}

QString TooNew(int version, int known) {
    return QStringLiteral(
               "the records database has schema version %1, newer than the versions this "
               "program knows (up to %2); it was left unchanged — use a newer Quillmere")
        .arg(version)
        .arg(known);
}

}  // namespace

const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> steps = [] {
        // What each version does besides adding the exchanges' columns that name it.
        const std::vector<Migration> own{{1, CreateVersion1},  {2, AddMeterLabels},
                                         {3, AddReservations}, {4, IndexWrittenNumbers},
                                         {5, AddMeterResults}, {6, AddRowKeys}};
        std::vector<Migration> all;
        for (int version = 1; version <= kSchemaVersion; ++version)
            all.push_back(
                {version, [version, own](QSqlDatabase& db, bool postgres) {
                     for (const Migration& step : own)
                         if (step.version == version)
                             if (QString error = step.apply(db, postgres); !error.isEmpty())
                                 return error;
                     if (version == 1) return QString();  // in CREATE TABLE
                     QStringList added;
                     for (const Column* column : StoredColumns())
                         if (column->since == version)
                             added << QStringLiteral("ALTER TABLE exchanges ADD COLUMN %1 %2")
                                          .arg(QLatin1String(column->sqlName),
                                               Declaration(*column, true));
                     return RunAll(db, added);
                 }});
        return all;
    }();
    return steps;
}

int SchemaVersion(QSqlDatabase& db, QString* error) {
    QSqlQuery query(db);
    // A table list that works inside a transaction on both drivers.
    const QString exists = IsPostgres(db)
                               ? QStringLiteral(
                                     "SELECT COUNT(*) FROM information_schema.tables WHERE "
                                     "table_schema = current_schema() AND table_name = "
                                     "'schema_version'")
                               : QStringLiteral(
                                     "SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                     "'table' AND name = 'schema_version'");
    if (!query.exec(exists) || !query.next()) {
        if (error) *error = query.lastError().text();
        return -1;
    }
    if (query.value(0).toInt() == 0) return 0;
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !query.next()) {
        if (error) *error = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

QString Migrate(QSqlDatabase& db, const std::vector<Migration>& steps) {
    const int target = steps.empty() ? 0 : steps.back().version;
    QString error;
    const int current = SchemaVersion(db, &error);
    if (current < 0) return error;
    if (current > target) return TooNew(current, target);

    const bool postgres = IsPostgres(db);
    for (const Migration& step : steps) {
        if (step.version <= current) continue;
        if (error = Begin(db); !error.isEmpty()) return error;
        // Another program may have migrated while this one waited for the lock.
        const int now = SchemaVersion(db, &error);
        if (now < 0 || now >= step.version) {
            Run(db, QStringLiteral("ROLLBACK"));
            if (now < 0) return error;
            if (now > target) return TooNew(now, target);
            continue;
        }
        error = step.apply(db, postgres);
        if (error.isEmpty()) error = Run(db, QStringLiteral("DELETE FROM schema_version"));
        if (error.isEmpty())
            error = Run(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)")
                                .arg(step.version));
        if (error.isEmpty()) error = Run(db, QStringLiteral("COMMIT"));
        if (!error.isEmpty()) {
            Run(db, QStringLiteral("ROLLBACK"));
            return QStringLiteral("cannot bring the records database to version %1: %2")
                .arg(step.version)
                .arg(error);
        }
    }
    return {};
}

}  // namespace qm::records
