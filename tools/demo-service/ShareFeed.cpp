#include "ShareFeed.h"

#include "proxy/ServerProfile.h"
#include "proxy/ShareLinks.h"

#include <QSet>
#include <QStringList>

QString demoLinkGroup()
{
    return QStringLiteral("Orvelpath Demo");
}

QString ssrLink(const Connection& connection, const QString& group)
{
    // The accounts file holds ports to 1 to 65535.
    ServerProfile profile;
    profile.serverHost = connection.server;
    profile.serverPort = quint16(connection.port);
    profile.method = connection.method;
    profile.password = connection.password;
    profile.ssrProtocol = connection.ss_protocol;
    profile.ssrObfs = connection.obfs;
    profile.remark = connection.node_mark.value_or(connection.name);
    profile.ssrGroup = group;
    return ssrLinkText(profile);
}

QByteArray feedBody(const QList<Connection>& connections, const QString& group)
{
    QStringList links;
    // The set only answers whether a link was seen; the list keeps the order of first appearance.
    QSet<QString> seen;
    for (const Connection& connection : connections) {
        const QString link = ssrLink(connection, group);
        if (!seen.contains(link)) {
            seen.insert(link);
            links.append(link);
        }
    }
    // MAX counts the links left after repeats are dropped: three connections, two of them alike,
    // give MAX=2.
    const QString text = QStringLiteral("MAX=%1\n").arg(links.size()) + links.join(u'\n') + u'\n';
    return encodeURLSafeBase64(text).toLatin1();
}
