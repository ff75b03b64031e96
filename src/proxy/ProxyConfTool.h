#pragma once

#include <QList>
#include <QVariantMap>

// The machine's network services for the network-service preference window.
class ProxyConfTool {
public:
    ProxyConfTool() = delete;

    // One {"key": id, "userDefinedName": name} per active, named service.
    static QList<QVariantMap> networkServicesList();
};
