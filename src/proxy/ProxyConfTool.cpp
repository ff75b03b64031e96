/*
 * Copies the key and name of each network service the platform layer lists into string-keyed maps,
 * in list order.
 */
#include "ProxyConfTool.h"

#include "platform/NetworkServices.h"

QList<QVariantMap> ProxyConfTool::networkServicesList()
{
    QList<QVariantMap> entries;
    const QList<NetworkService> services = NetworkServices::list();
    for (const NetworkService& service : services)
        entries.append({{QStringLiteral("key"), service.key}, {QStringLiteral("userDefinedName"), service.name}});
    return entries;
}
