#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The two local proxy agents, ss-local (SOCKS5) and privoxy (HTTP, forwarding to ss-local): their
// programs in the support folder, their launch-agent property lists, their configuration files,
// and the bundle scripts that install, start, stop and reload them. Every result goes to the
// system log. Main thread only; the script runs block it.

namespace LaunchAgents {
inline const QString SSLocalLabel = QStringLiteral("app.orvel.Orvelpath.local");
inline const QString PrivoxyLabel = QStringLiteral("app.orvel.Orvelpath.http");

inline const QString SSLocalConfigFileName = QStringLiteral("ss-local-config.json");
inline const QString PrivoxyConfigFileName = QStringLiteral("privoxy.config");
inline const QString PrivoxyTemplateName = QStringLiteral("privoxy.config.example");

// Paths under the current home; worked out afresh on every call.
QString supportFolderPath(); // with a trailing "/"
QString launchAgentsFolderPath(); // with a trailing "/"
QString ssLocalProgramPath();
QStringList ssLocalInstallCheckPaths(); // the program and the crypto library
QString privoxyProgramPath();
QString privoxyInstallCheckPath();
QString ssLocalConfigPath();
QString privoxyConfigPath();
QString ssLocalAgentPlistPath();
QString privoxyAgentPlistPath();
QString ssLocalLogPath();
QString privoxyLogPath();

// The property lists as they are written, built from the current settings.
QVariantMap ssLocalAgentDictionary();
QVariantMap privoxyAgentDictionary();
} // namespace LaunchAgents

void installSSLocalBinaries();
void installPrivoxyBinaries();

// Runs the bundle's script with one empty argument, waits for it, and logs the success message
// when it exits with 0, else the failure message.
void runBundledScript(const QString& name, const QString& successMessage, const QString& failureMessage);

void startSSLocalAgent();
void reloadSSLocalAgent();
void stopSSLocalAgent();
void startPrivoxyAgent();
void reloadPrivoxyAgent();
void stopPrivoxyAgent();

// Each writer reports whether the file's bytes changed.
bool writeSSLocalAgentPlist();
bool writePrivoxyAgentPlist();
bool saveSSLocalConfig(const QVariantMap& config);
bool savePrivoxyConfig();

// Removes a file of the support folder, ignoring every error.
void deleteSupportFile(const QString& name);
void deleteSSLocalConfig();
void deletePrivoxyConfig();

// SHA-1 as 40 lower-case hexadecimal digits; of a file's bytes, or "" when it cannot be read.
QString sha1Hex(const QByteArray& data);
QString fileSHA1Hex(const QString& path);

// Bring the agents' files and running state in line with the active profile and the settings.
void refreshSSLocalService();
void refreshPrivoxyService();
