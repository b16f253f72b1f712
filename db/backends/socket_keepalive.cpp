#include "db/backends/socket_keepalive.h"

#if defined(Q_OS_WIN)
// winsock2.h comes first: the other two use its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

// Windows takes a probe count from Windows 10 1703 on; MinGW's headers do not name it yet.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

#if defined(Q_OS_WIN)
using Native = SOCKET;
#else
using Native = int;
#endif

void set_int(Native socket, int level, int name, int value)
{
    setsockopt(socket, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

} // namespace

void set_keepalive(qintptr descriptor)
{
    const auto socket = static_cast<Native>(descriptor);
    set_int(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(Q_OS_WIN)
    tcp_keepalive values {};
    values.onoff = 1;
    values.keepalivetime = KEEPALIVE_IDLE_SECONDS * 1000;
    values.keepaliveinterval = KEEPALIVE_INTERVAL_SECONDS * 1000;
    DWORD returned = 0;
    WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
    set_int(socket, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_COUNT);
    // No TCP_MAXRT: Windows already gives up on unacknowledged data sooner than
    // USER_TIMEOUT_MS.
#else
#ifdef TCP_KEEPIDLE
    set_int(socket, IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
#endif
#ifdef TCP_KEEPINTVL
    set_int(socket, IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
#endif
#ifdef TCP_KEEPCNT
    set_int(socket, IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_COUNT);
#endif
#ifdef TCP_USER_TIMEOUT
    set_int(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, USER_TIMEOUT_MS);
#endif
#endif
}
