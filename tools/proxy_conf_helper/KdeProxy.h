#pragma once

#include "CommandLine.h"
#include "Report.h"

// KDE's proxy, the "Proxy Settings" group of kioslaverc, written with kwriteconfig6 or
// kwriteconfig5 (KDE is taken as present when one of them is on PATH). Running KIO programs are
// told to reread it with the reparseSlaveConfiguration signal on the session bus.
DesktopResult applyKdeProxy(const ProxyRequest& request);
