#include "records/Location.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace qm::records {

namespace {

QString Decode(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QString Encode(const QString& text) {
    return QString::fromUtf8(QUrl::toPercentEncoding(text));
}

bool IsPgUrl(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://")) ||
           text.startsWith(QLatin1String("postgres://"));
}

bool IsSecretKey(const QString& key) {
    return key.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("sslpassword"), Qt::CaseInsensitive) == 0;
}

bool ParsePort(const QString& text, int* port) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) return false;
    *port = text.toInt();
    return *port > 0 && *port <= 65535;
}

// "a=1&password=x&b=2" without its secret items.
QString WithoutSecrets(const QString& query) {
    QStringList kept;
    for (const QString& item : query.split(QLatin1Char('&'))) {
        if (!IsSecretKey(Decode(item.left(item.indexOf(QLatin1Char('=')))))) kept << item;
    }
    return kept.join(QLatin1Char('&'));
}

// A URL that cannot be parsed: whatever stands between the scheme's "//" and the last '@'
// may be a password (one with '/', '?' or '#' in it ends the authority early), so none of it
// is shown, nor any secret query item after it.
QString UnparsedForm(const QString& url) {
    const qsizetype slashes = url.indexOf(QLatin1String("://"));
    if (slashes < 0) return url;
    QString rest = url.mid(slashes + 3);
    QString shown = url.left(slashes + 3);
    if (const qsizetype at = rest.lastIndexOf(QLatin1Char('@')); at >= 0) {
        shown += QLatin1String("***@");
        rest = rest.mid(at + 1);
    }
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0)
        rest = rest.left(q) + QLatin1Char('?') + WithoutSecrets(rest.mid(q + 1));
    if (rest.endsWith(QLatin1Char('?'))) rest.chop(1);
    return shown + rest;
}

constexpr char kUrlHint[] =
    " (postgresql://user:password@host:port/dbname?key=value; write / ? # @ % : in the "
    "user or password as %2F %3F %23 %40 %25 %3A, a socket folder as the host %2F...)";

}  // namespace

std::optional<PgConnection> ParsePgUrl(const QString& url, QString* error) {
    // The reasons name what is wrong, never the text: it may be part of a password.
    const auto fail = [&](const QString& why) -> std::optional<PgConnection> {
        if (error) *error = QStringLiteral("bad PostgreSQL URL %1: %2").arg(UnparsedForm(url), why);
        return std::nullopt;
    };
    if (!IsPgUrl(url)) return fail(QStringLiteral("it must start with postgresql://"));

    // The authority ends at the first '/', '?' or '#'; its user part at the last '@'.
    const qsizetype slashes = url.indexOf(QLatin1String("://")) + 3;
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    qsizetype end = url.indexOf(authorityEnd, slashes);
    if (end < 0) end = url.size();
    const QString authority = url.mid(slashes, end - slashes);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userPart = at >= 0 ? authority.left(at + 1) : QString();
    QString hostPort = authority.mid(at + 1);

    // QUrl takes no socket folder (%2F...) and no empty host: parse a stand-in instead.
    std::optional<QString> socketHost;
    if (hostPort.isEmpty() || hostPort.startsWith(QLatin1Char(':')) ||
        hostPort.startsWith(QLatin1String("%2F"), Qt::CaseInsensitive)) {
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        socketHost = Decode(hostPort.left(colon));
        hostPort =
            QStringLiteral("socket.invalid") + (colon >= 0 ? hostPort.mid(colon) : QString());
    }
    if (!hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        int port = 0;
        if (colon >= 0 && !ParsePort(hostPort.mid(colon + 1), &port))
            return fail(QStringLiteral("the port is not a number from 1 to 65535") +
                        QLatin1String(kUrlHint));
    }
    const QUrl parsed(QStringLiteral("postgresql://") + userPart + hostPort + url.mid(end),
                      QUrl::StrictMode);
    if (!parsed.isValid() || parsed.hasFragment())
        return fail(QStringLiteral("it is not a valid URL") + QLatin1String(kUrlHint));

    PgConnection pg;
    pg.user = parsed.userName(QUrl::FullyDecoded);
    pg.password = parsed.password(QUrl::FullyDecoded);
    pg.host = socketHost ? *socketHost : parsed.host(QUrl::FullyDecoded);
    pg.port = parsed.port(-1);
    if (pg.port == 0) return fail(QStringLiteral("the port is not a number from 1 to 65535"));
    pg.dbname = parsed.path(QUrl::FullyDecoded).mid(1);
    if (pg.dbname.contains(QLatin1Char('/')))
        return fail(QStringLiteral("a socket folder in the host must be written %2F..."));

    for (const auto& [key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host")) {
            pg.host = value;
        } else if (key == QLatin1String("port")) {
            if (!ParsePort(value, &pg.port))
                return fail(QStringLiteral("the port parameter is not a number from 1 to 65535"));
        } else if (key == QLatin1String("user")) {
            pg.user = value;
        } else if (key == QLatin1String("password")) {
            pg.password = value;
        } else if (key == QLatin1String("dbname")) {
            pg.dbname = value;
        } else {
            static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
            if (!keyword.match(key).hasMatch())
                return fail(QStringLiteral("a parameter name is not a libpq keyword"));
            pg.options.append({key, value});
        }
    }
    if (pg.dbname.isEmpty()) return fail(QStringLiteral("no database name"));
    return pg;
}

QString PgConnection::redactedUrl() const {
    QString url = QStringLiteral("postgresql://");
    if (!user.isEmpty()) url += Encode(user) + QLatin1Char('@');
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('/')))
        url += QLatin1Char('[') + host + QLatin1Char(']');
    else
        url += Encode(host);
    if (port > 0) url += QLatin1Char(':') + QString::number(port);
    url += QLatin1Char('/') + Encode(dbname);
    QStringList query;
    for (const auto& [key, value] : options)
        if (!IsSecretKey(key)) query << Encode(key) + QLatin1Char('=') + Encode(value);
    if (!query.isEmpty()) url += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return url;
}

QStringList PgConnection::secrets() const {
    QStringList all;
    if (!password.isEmpty()) all << password;
    for (const auto& [key, value] : options)
        if (IsSecretKey(key) && !value.isEmpty()) all << value;
    return all;
}

QString RedactedUrl(const QString& url) {
    if (IsPgUrl(url)) {
        if (const auto pg = ParsePgUrl(url, nullptr)) return pg->redactedUrl();
        return UnparsedForm(url);
    }
    if (!url.contains(QLatin1String("://"))) return url;
    // Another scheme: shown without its password when it parses at all.
    QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return UnparsedForm(url);
    parsed.setPassword({});
    if (parsed.hasQuery()) {
        QUrlQuery query(parsed);
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
            if (IsSecretKey(key)) query.removeAllQueryItems(key);
        parsed.setQuery(query);
    }
    return parsed.toString(QUrl::FullyEncoded);
}

QString Location::display() const {
    switch (kind) {
        case Kind::Off:
            return QStringLiteral("off");
        case Kind::Sqlite:
            return path;
        case Kind::Postgres:
            return pg.redactedUrl();
        case Kind::Invalid:
            break;
    }
    return error;
}

QString DefaultSqlitePath() {
    // The window's AppDataLocation (application "quillmere", no organization), named without
    // the running program's name so that quillmere-cli finds the same file.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("quillmere/records.sqlite3"));
}

Location LocationFromText(const QString& text) {
    Location location;
    if (text == QLatin1String("off")) return location;
    if (IsPgUrl(text)) {
        QString error;
        const auto pg = ParsePgUrl(text, &error);
        if (!pg) return {Location::Kind::Invalid, {}, {}, error};
        location.kind = Location::Kind::Postgres;
        location.pg = *pg;
        return location;
    }
    if (text.contains(QLatin1String("://")))
        return {Location::Kind::Invalid,
                {},
                {},
                QStringLiteral("unknown kind of records place %1 (a path, off, or "
                               "postgresql://...)")
                    .arg(RedactedUrl(text))};
    location.kind = Location::Kind::Sqlite;
    location.path = QDir::cleanPath(QDir::current().absoluteFilePath(text));
    return location;
}

Location ResolveLocation(const QString& recordsOption, bool noRecords,
                         const QString& environmentValue) {
    if (noRecords && !recordsOption.isEmpty())
        return {Location::Kind::Invalid,
                {},
                {},
                QStringLiteral("--records and --no-records exclude each other")};
    if (noRecords) return {};
    if (!recordsOption.isEmpty()) return LocationFromText(recordsOption);
    if (!environmentValue.isEmpty()) return LocationFromText(environmentValue);
    Location location;
    location.kind = Location::Kind::Sqlite;
    location.path = DefaultSqlitePath();
    return location;
}

}  // namespace qm::records
