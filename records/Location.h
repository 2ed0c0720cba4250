#pragma once
// Where the records are kept: off, an SQLite file, or a PostgreSQL database; and the rules
// that choose among them.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace qm::records {

// A PostgreSQL database named by a URL
// postgresql://user[:password]@host[:port]/dbname[?key=value&...]. A host that starts with
// '/' (written %2F... in the host part, or given as ?host=/path) is the folder of the
// server's Unix socket.
struct PgConnection {
    QString user;
    QString password;  // empty: libpq looks in PGPASSWORD, PGPASSFILE and ~/.pgpass
    QString host;      // empty: libpq's default socket folder
    int port = -1;     // -1: libpq's default
    QString dbname;
    QList<QPair<QString, QString>> options;  // other libpq keywords, e.g. sslmode

    // The URL rebuilt without the password and without any password or sslpassword
    // parameter, for messages and logs.
    QString redactedUrl() const;
    // The password and the values of secret parameters: what a message must never hold.
    QStringList secrets() const;
};

// Parses a postgresql:// (or postgres://) URL once (QUrl); on failure returns nullopt and
// sets `error`, which shows no part of the URL between "//" and its last '@' and no secret
// parameter, and quotes nothing of the URL in its reason.
std::optional<PgConnection> ParsePgUrl(const QString& url, QString* error);

// `url` rebuilt without its password ("postgresql://qm@host/db"); a URL that cannot be parsed
// without anything between "//" and its last '@' and without secret parameters. A text
// without "://" is returned as it stands.
QString RedactedUrl(const QString& url);

struct Location {
    enum class Kind { Off, Sqlite, Postgres, Invalid };
    Kind kind = Kind::Off;
    QString path;     // Sqlite
    PgConnection pg;  // Postgres
    QString error;    // Invalid: why

    // The path, the URL without password, or "off".
    QString display() const;
};

// Name of the environment variable that chooses the records' place.
inline constexpr char kRecordsVariable[] = "QUILLMERE_RECORDS";

// records.sqlite3 in the window's application data folder (~/.local/share/quillmere), the
// same for the window and the CLI.
QString DefaultSqlitePath();

// "off", a postgresql:// URL, or a path of an SQLite file.
Location LocationFromText(const QString& text);

// The place chosen by --no-records, --records VALUE (empty: not given) and the value of
// QUILLMERE_RECORDS (empty: not set), in that order of precedence; the default file when none
// is given.
Location ResolveLocation(const QString& recordsOption, bool noRecords,
                         const QString& environmentValue);

}  // namespace qm::records
