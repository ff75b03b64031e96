#pragma once

#include <QString>

// Rule lists, the PAC file of the automatic mode and the ACL files of ss-local, kept in the
// rules folder ~/.Orvelpath/.

// The rules folder, with a trailing "/".
QString rulesFolderPath();

// Rebuilds "gfwlist.js" when the SOCKS5 port changed since the last build, or the rules folder
// or both ACL defaults are missing.
void RegeneratePACIfNeeded();
