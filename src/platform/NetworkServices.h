#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The machine's network services: NetworkManager's connection profiles.
struct NetworkService {
    QString key; // the connection's UUID
    QString name; // the connection's name as the user sees it

    bool operator==(const NetworkService&) const = default;
};

class NetworkServices {
public:
    // The active connections with a name, in NetworkManager's order; empty when NetworkManager
    // or nmcli is absent or does not answer.
    static QList<NetworkService> list();

    // Reads the lines of `nmcli -t -f UUID,NAME,ACTIVE connection show`, where ':' separates the
    // fields and a '\' escapes a ':' or '\' inside one.
    static QList<NetworkService> parseTerseConnections(const QByteArray& output);
};
