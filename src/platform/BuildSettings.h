#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Values fixed when the client is built (service addresses, keys, credentials), read from the
// bundle's build-settings.json. None of them is a literal in the code.
class BuildSettings
{
public:
    // The text under the key; none when the file or the key is missing, or the value is no text.
    static std::optional<QString> string(const QString& key);
    static QVariantMap all();
};
