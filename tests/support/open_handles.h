#pragma once

#include <QtCore/QString>

#include <optional>

// This process's open files and sockets, as the system lists them: for tests that a connection
// that was closed, or never made, leaves nothing open. Linux lists them under /proc/self/fd,
// Windows in the process's handle table; elsewhere nothing is known and each gives nothing.
namespace open_handles {

// How many of them refer to the file (an existing one).
std::optional<int> on_file(const QString &path);

// How many of them are sockets.
std::optional<int> sockets();

// Every one of them, of whatever kind (on Windows GetProcessHandleCount, which also counts
// events, threads and the like).
std::optional<int> all();

} // namespace open_handles

// The count into `out`, or a skip (QSKIP) where this system lists no handles.
#define REQUIRE_HANDLE_COUNT(out, ...)                                                             \
    do {                                                                                           \
        const std::optional<int> handle_count_ = (__VA_ARGS__);                                    \
        if (!handle_count_)                                                                        \
            QSKIP("this system lists no open handles of a process");                               \
        out = *handle_count_;                                                                      \
    } while (false)
