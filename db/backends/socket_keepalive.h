#pragma once

#include <QtCore/QtGlobal>

// How long a connection to a server that has vanished from the network (a pulled cable, a host
// that went down) goes on waiting: keepalive probes begin after 30 s without traffic and follow
// every 10 s, three unanswered probes end the connection, and so do 60 s with data left
// unacknowledged. A live server's host answers the probes however long its statement runs, so
// none of this cuts a statement off.
inline constexpr int KEEPALIVE_IDLE_SECONDS = 30;
inline constexpr int KEEPALIVE_INTERVAL_SECONDS = 10;
inline constexpr int KEEPALIVE_COUNT = 3;
inline constexpr int USER_TIMEOUT_MS = 60000;

// Sets the keepalive and the user time-out above on a connected TCP socket (the platform's own
// descriptor). An option that the platform lacks is left out, and a failure to set one is
// ignored: the connection works without it, only a vanished server is noticed later.
void set_keepalive(qintptr socket);
