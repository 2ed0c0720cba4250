#include "records/Location.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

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

bool ParsePort(const QString& text, int* port) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) return false;
    *port = text.toInt();
    return *port > 0 && *port <= 65535;
}

}  // namespace

std::optional<PgConnection> ParsePgUrl(const QString& url, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<PgConnection> {
        if (error) *error = QStringLiteral("bad PostgreSQL URL %1: %2").arg(RedactedUrl(url), why);
        return std::nullopt;
    };
    if (!IsPgUrl(url)) return fail(QStringLiteral("it must start with postgresql://"));
    QString rest = url.mid(url.indexOf(QLatin1String("://")) + 3);

    QString query;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    QString authority = rest;
    QString path;
    if (const qsizetype slash = rest.indexOf(QLatin1Char('/')); slash >= 0) {
        authority = rest.left(slash);
        path = rest.mid(slash + 1);
    }

    PgConnection pg;
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        pg.user = Decode(userInfo.left(colon));
        if (colon >= 0) pg.password = Decode(userInfo.mid(colon + 1));
    }

    // host, [v6], host:port, :port
    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0) return fail(QStringLiteral("unclosed [ in the host"));
        pg.host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return fail(QStringLiteral("text after the host"));
        portText = after.mid(1);
    } else {
        const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
        pg.host = Decode(authority.left(colon));
        if (colon >= 0) portText = authority.mid(colon + 1);
    }
    if (!portText.isEmpty() && !ParsePort(portText, &pg.port))
        return fail(QStringLiteral("bad port '%1'").arg(portText));
    pg.dbname = Decode(path);
    if (pg.dbname.contains(QLatin1Char('/')))
        return fail(QStringLiteral("a socket folder in the host must be written %2F..."));

    for (const QString& pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq <= 0) return fail(QStringLiteral("bad parameter '%1'").arg(pair.left(eq)));
        const QString key = Decode(pair.left(eq));
        const QString value = Decode(pair.mid(eq + 1));
        if (key == QLatin1String("host")) {
            pg.host = value;
        } else if (key == QLatin1String("port")) {
            if (!ParsePort(value, &pg.port))
                return fail(QStringLiteral("bad port '%1'").arg(value));
        } else if (key == QLatin1String("user")) {
            pg.user = value;
        } else if (key == QLatin1String("password")) {
            pg.password = value;
        } else if (key == QLatin1String("dbname")) {
            pg.dbname = value;
        } else {
            static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
            if (!keyword.match(key).hasMatch())
                return fail(QStringLiteral("bad parameter '%1'").arg(key));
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
        query << Encode(key) + QLatin1Char('=') + Encode(value);
    if (!query.isEmpty()) url += QLatin1Char('?') + query.join(QLatin1Char('&'));
    return url;
}

QString RedactedUrl(const QString& url) {
    if (IsPgUrl(url)) {
        if (const auto pg = ParsePgUrl(url, nullptr)) return pg->redactedUrl();
    }
    // Unparsable: cut the password out of "scheme://user:password@" and any password=...
    // parameter without understanding the rest.
    QString text = url;
    static const QRegularExpression userInfo(QStringLiteral("(//[^/?@:]*):[^/?]*@"));
    text.replace(userInfo, QStringLiteral("\\1@"));
    static const QRegularExpression parameter(QStringLiteral("([?&]password=)[^&]*"));
    text.replace(parameter, QStringLiteral("\\1***"));
    return text;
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
