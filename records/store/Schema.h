#pragma once
// The records' tables and the steps that bring an older database up to this program's version.
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <vector>

namespace qm::records {

// One step from version - 1 to `version`: runs its statements on `db` and returns an error
// text, or "" on success. It runs inside a transaction that also records the new version.
struct Migration {
    int version;
    std::function<QString(QSqlDatabase& db, bool postgres)> apply;
};

// The steps of this program, in order; the last one's version is kSchemaVersion.
const std::vector<Migration>& Migrations();
inline constexpr int kSchemaVersion = 6;

// The database's version: 0 when it has no schema_version table (a new, empty database),
// -1 on error (with `error` set).
int SchemaVersion(QSqlDatabase& db, QString* error);

// Brings `db` to the last version of `steps`, each step in its own transaction, and refuses a
// database of a later version than the program knows without writing to it. Safe against a
// second process migrating the same database at the same time. Returns an error text or "".
QString Migrate(QSqlDatabase& db, const std::vector<Migration>& steps = Migrations());

}  // namespace qm::records
