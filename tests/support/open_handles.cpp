#include "support/open_handles.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#if defined(Q_OS_LINUX)
#include <QtCore/QStringList>

#include <filesystem>
#include <system_error>
#elif defined(Q_OS_WIN)
// winsock2.h before windows.h, which would bring in the old winsock.h otherwise.
#include <winsock2.h>

#include <windows.h>

#include <vector>
#endif

namespace open_handles {

#if defined(Q_OS_LINUX)

namespace {

// Where each descriptor leads: "socket:[inode]" for a socket, the canonical path for a file.
QStringList descriptor_targets()
{
    QStringList targets;
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unreadable;
        const std::filesystem::path target = std::filesystem::read_symlink(it->path(), unreadable);
        if (!unreadable)
            targets << QString::fromStdString(target.string());
    }
    return targets;
}

} // namespace

std::optional<int> on_file(const QString &path)
{
    return int(descriptor_targets().count(QFileInfo(path).canonicalFilePath()));
}

std::optional<int> sockets()
{
    return int(descriptor_targets().filter(QStringLiteral("socket:")).size());
}

std::optional<int> all()
{
    return int(descriptor_targets().size());
}

#elif defined(Q_OS_WIN)

namespace {

// Kernel handles are multiples of 4, and below 2^16 in a process of this size.
constexpr quintptr FIRST_HANDLE = 4;
constexpr quintptr HANDLE_END = 0x10000;

// The path of a file handle in the form the system gives it ("C:\dir\file"), or empty.
QString handle_path(HANDLE handle)
{
    // Only disk files: asking a pipe's name can block.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return QString();
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (size == 0)
            return QString();
        if (size < buffer.size()) {
            QString path = QString::fromWCharArray(buffer.data(), int(size));
            if (path.startsWith(QLatin1String("\\\\?\\")))
                path.remove(0, 4);
            return path;
        }
        buffer.resize(size + 1);
    }
}

} // namespace

std::optional<int> on_file(const QString &path)
{
    const QString wanted = QDir::toNativeSeparators(QFileInfo(path).canonicalFilePath());
    int count = 0;
    for (quintptr value = FIRST_HANDLE; value < HANDLE_END; value += 4) {
        const QString found = handle_path(reinterpret_cast<HANDLE>(value));
        if (!found.isEmpty() && found.compare(wanted, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

std::optional<int> sockets()
{
    // getsockname answers for sockets only; Winsock must be started for it to answer at all.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return std::nullopt;
    int count = 0;
    for (quintptr value = FIRST_HANDLE; value < HANDLE_END; value += 4) {
        sockaddr_storage address {};
        int size = sizeof address;
        if (getsockname(SOCKET(value), reinterpret_cast<sockaddr *>(&address), &size) == 0)
            ++count;
    }
    WSACleanup();
    return count;
}

std::optional<int> all()
{
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count))
        return std::nullopt;
    return int(count);
}

#else

std::optional<int> on_file(const QString &)
{
    return std::nullopt;
}

std::optional<int> sockets()
{
    return std::nullopt;
}

std::optional<int> all()
{
    return std::nullopt;
}

#endif

} // namespace open_handles
