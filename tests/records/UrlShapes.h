#pragma once
// URLs of a PostgreSQL records server whose secrets must never be printed: passwords holding
// the characters that end or split a URL's parts, secrets as query items, and ports that do
// not parse. Each secret is made of parts that are searched for one by one, so that a message
// showing half of a password is caught too.
#include <QList>
#include <QString>
#include <QStringList>

namespace qm::test {

struct UrlShape {
    const char* name;
    QString url;          // the host is a socket folder without a server: connecting fails
    QStringList secrets;  // none of these may appear in any output
    bool parses;          // whether the URL is a valid records URL
};

inline QList<UrlShape> UrlShapes() {
    const QString host = QStringLiteral("%2Fnonexistent%2Fqm-sock");
    const auto url = [&](const QString& userInfo, const QString& rest = QStringLiteral("/db")) {
        return QStringLiteral("postgresql://") + userInfo + QLatin1Char('@') + host + rest;
    };
    return {
        {"slash in password", url("qm:Sx7q/Kz9w"), {"Sx7q", "Kz9w"}, false},
        {"question mark in password", url("qm:Pw4q?Zy8r"), {"Pw4q", "Zy8r"}, false},
        {"at sign in password", url("qm:Aa1b@Cc2d"), {"Aa1b", "Cc2d"}, false},
        {"hash in password", url("qm:Fr6g#Hs7k"), {"Fr6g", "Hs7k"}, false},
        {"percent in password", url("qm:Pc5t%25Xy6z"), {"Pc5t", "Xy6z"}, true},
        {"colon in password", url("qm:Co7n:Lq3m"), {"Co7n", "Lq3m"}, true},
        {"encoded slash in password", url("qm:En8c%2FSl4h"), {"En8c", "Sl4h"}, true},
        {"password parameter", url("qm", "/db?password=Qp9wRt&sslmode=disable"), {"Qp9wRt"}, true},
        {"sslpassword parameter",
         url("qm:Ss2kVb", "/db?sslpassword=Ss3mNc&sslmode=disable"),
         {"Ss2kVb", "Ss3mNc"},
         true},
        {"port out of range",
         url("qm:Up3aWq", ":99999/db?password=Up4bWq"),
         {"Up3aWq", "Up4bWq"},
         false},
        {"port not a number",
         url("qm:Bp5cYt", ":5x/db?sslpassword=Bp6dYt"),
         {"Bp5cYt", "Bp6dYt"},
         false},
        {"unclosed IPv6 host",
         QStringLiteral("postgresql://qm:Ip8vGh@[::1/db?password=Ip9wGh"),
         {"Ip8vGh", "Ip9wGh"},
         false},
    };
}

}  // namespace qm::test
