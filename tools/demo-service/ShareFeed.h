#pragma once

#include "service/Models.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The ssr:// share links of the service's connections and the subscription feed made of them.

// The group every link of the demo service carries.
QString demoLinkGroup();

// "ssr://" and the URL-safe base64 of host:port:protocol:method:obfs:password/?params, the
// remark being the connection's node_mark, else its name.
QString ssrLink(const Connection& connection, const QString& group);

// URL-safe base64 of "MAX=n" and the links, one a line; a link that repeats is listed once.
QByteArray feedBody(const QList<Connection>& connections, const QString& group);
