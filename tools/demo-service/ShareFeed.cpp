#include "ShareFeed.h"

#include <QSet>
#include <QStringList>

namespace {

QString urlSafeBase64(const QString& text)
{
    return QString::fromLatin1(
        text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString demoLinkGroup()
{
    return QStringLiteral("Orvelpath Demo");
}

QString ssrLink(const Connection& connection, const QString& group)
{
    const QString main = connection.server + u':' + QString::number(connection.port) + u':' + connection.ss_protocol
        + u':' + connection.method + u':' + connection.obfs + u':' + urlSafeBase64(connection.password);
    const QString query = QStringLiteral("obfsparam=&protoparam=&remarks=")
        + urlSafeBase64(connection.node_mark.value_or(connection.name)) + QStringLiteral("&group=")
        + urlSafeBase64(group);
    return QStringLiteral("ssr://") + urlSafeBase64(main + QStringLiteral("/?") + query);
}

QByteArray feedBody(const QList<Connection>& connections, const QString& group)
{
    QStringList links;
    QSet<QString> seen;
    for (const Connection& connection : connections) {
        const QString link = ssrLink(connection, group);
        if (!seen.contains(link)) {
            seen.insert(link);
            links.append(link);
        }
    }
    const QString text = QStringLiteral("MAX=%1\n").arg(links.size()) + links.join(u'\n') + u'\n';
    return urlSafeBase64(text).toLatin1();
}
