#pragma once

// Included by exactly one source of each fuzz target: it defines the target's initialiser.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The fuzzer's bytes as the text a link or a feed arrives in: invalid UTF-8 becomes replacement
// characters, as it does where the client reads outside text.
inline QString fuzzText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Ends the run as a crash: a property that must hold did not.
[[noreturn]] inline void fuzzPropertyBroken()
{
    __builtin_trap();
}

// The targets log what they reject. The logger keeps its files below the home and sends to the
// collector the build names; a temporary home and a bundle whose build settings name no collector
// keep both on this machine and out of the real home. Runs before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static QTemporaryDir home;
    if (!home.isValid())
        std::abort();
    const QByteArray path = home.path().toUtf8();
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_STATE_HOME", path + "/.local/state");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
    qputenv("XDG_CACHE_HOME", path + "/.cache");

    const QString bundle = home.filePath(QStringLiteral("bundle"));
    QFile settings(QDir(bundle).filePath(QStringLiteral("build-settings.json")));
    if (!QDir().mkpath(bundle) || !settings.open(QIODevice::WriteOnly) || settings.write("{}\n") != 3)
        std::abort();
    settings.close();
    qputenv("ORVELPATH_BUNDLE_DIR", bundle.toUtf8());
    return 0;
}
