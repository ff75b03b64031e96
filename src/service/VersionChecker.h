#pragma once

#include <QObject>

// Records whether a newer client version exists. Nothing in the client makes one yet.
class VersionChecker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool haveNewVersion = false;
};
