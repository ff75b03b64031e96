#pragma once

#include <QtGlobal>

// A TCP port on 127.0.0.1 that was free a moment ago, above `floor` (0 when none was found).
// Another program may still take it before the test binds it; the window is short.
quint16 freeLoopbackPort(quint16 floor = 0);

// Whether a listener could bind 127.0.0.1:port right now.
bool loopbackPortIsFree(quint16 port);
