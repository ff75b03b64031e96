#pragma once

#include "CommandLine.h"
#include "Report.h"

// The per-connection proxy of the NetworkManager connections named with --network-service, set
// through nmcli. NetworkManager knows only "none" and "auto" (a PAC address or a PAC script), so
// global mode is handed over as a small PAC script that sends everything but loopback to the
// local proxies. Absent when no connection is named: the desktop-wide settings cover the rest.
DesktopResult applyNetworkManagerProxy(const ProxyRequest& request);
