#pragma once

#include "CommandLine.h"
#include "Report.h"

// The desktop-wide proxy of GNOME and of every program that follows it (GIO's proxy resolver,
// browsers), kept in GSettings under org.gnome.system.proxy. Absent when that schema, or a key
// this helper writes, is not installed.
DesktopResult applyGnomeProxy(const ProxyRequest& request);
