#include "serial/PortAddress.h"

#include <QHostAddress>
#include <QUrl>

namespace qm {

namespace {

constexpr QStringView kTcpScheme = u"tcp://";
constexpr QStringView kRfc2217Scheme = u"rfc2217://";

}  // namespace

PortKind KindOfPort(QStringView name) {
    if (name.startsWith(kTcpScheme, Qt::CaseInsensitive)) return PortKind::Tcp;
    if (name.startsWith(kRfc2217Scheme, Qt::CaseInsensitive)) return PortKind::Rfc2217;
    return PortKind::Device;
}

std::optional<NetworkAddress> ParseNetworkAddress(QStringView name, QString* error) {
    const auto fail = [&](const QString& why) -> std::optional<NetworkAddress> {
        if (error) *error = QStringLiteral("%1: %2").arg(name.toString(), why);
        return std::nullopt;
    };
    const PortKind kind = KindOfPort(name);
    if (kind == PortKind::Device) return fail(QStringLiteral("not a tcp:// or rfc2217:// address"));
    const QUrl url(name.toString(), QUrl::StrictMode);
    if (!url.isValid()) return fail(url.errorString());
    if (url.host().isEmpty()) return fail(QStringLiteral("the host is missing"));
    // QUrl gives -1 when no port is written; a port of 0 is refused as well.
    if (url.port() <= 0)
        return fail(QStringLiteral("a port from 1 to 65535 is needed after the host"));
    if (!url.userInfo().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty() ||
        !(url.path().isEmpty() || url.path() == u"/"))
        return fail(QStringLiteral("only HOST:PORT may follow the scheme"));
    // QUrl takes "tcp://::1:2000" apart in its own way; an IPv6 literal wants brackets.
    const QStringView authority =
        name.mid(kind == PortKind::Tcp ? kTcpScheme.size() : kRfc2217Scheme.size());
    if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol &&
        !authority.startsWith(u'['))
        return fail(QStringLiteral("an IPv6 address goes in brackets: [ADDRESS]:PORT"));
    return NetworkAddress{kind, url.host(), quint16(url.port())};
}

QString PortNameError(QStringView name) {
    // Names without a network scheme are not checked at all and count as usable.
    if (!IsNetworkPort(name)) return {};
    QString error;
    ParseNetworkAddress(name, &error);
    return error;
}

}  // namespace qm
