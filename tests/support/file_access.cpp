/*
 * Makes a file unreadable for a while and describes its ACL as text, with one implementation for
 * Windows and one for other systems. On Windows an open handle blocks other openings and the ACL
 * is read entry by entry; elsewhere permission bits do the blocking and the ACL text is fixed. A
 * test can compare acl_text with owner_only_acl_text on either side without knowing the platform.
 */
#include "support/file_access.h"

#include <QtCore/QFile>

#ifdef Q_OS_WIN
#include <QtCore/QDir>
#include <QtCore/QStringList>

// aclapi.h and sddl.h need the types of windows.h.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool is_current_user(PSID sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    // This call has no buffer and is meant to fail: it only reports the size needed. The SID that
    // the second call yields points into `buffer`, which must therefore outlive EqualSid.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    return read && EqualSid(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, sid);
}

QString sid_text(PSID sid)
{
    // A fixed word, because the user's SID differs between machines and expected texts could not
    // contain it.
    if (is_current_user(sid))
        return QStringLiteral("user");
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("<unknown SID>");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

} // namespace

UnreadableFile::UnreadableFile(const QString &path) : path_(path)
{
    std::wstring name = native(path);
    // No sharing: every other opening, for reading too, fails while this handle is open.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null. handle_ then stays null,
    // which is what release() tests, and is_set() stays false.
    if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        set_ = true;
    }
}

UnreadableFile::~UnreadableFile()
{
    release();
}

bool UnreadableFile::release()
{
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
    set_ = false;
    return true;
}

QString acl_text(const QString &path)
{
    std::wstring name = native(path);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `acl` points into `descriptor`, so the descriptor is freed only after the loop and the ACL
    // never on its own.
    const DWORD error
        = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &acl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return qt_error_string(int(error));
    QStringList parts;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)
        && (control & SE_DACL_PROTECTED) != 0)
        parts << QStringLiteral("protected");
    // A missing ACL is not an empty one: the first lets everybody in, the second nobody. An empty
    // ACL adds no part here.
    if (acl == nullptr)
        parts << QStringLiteral("no ACL");
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(acl, i, &entry))
            continue;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        QString text;
        ACCESS_MASK mask = 0;
        PSID sid = nullptr;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            text = QStringLiteral("allow");
            mask = allowed->Mask;
            // SidStart is the first word of a SID stored inside the entry, so its address serves
            // as the SID.
            sid = &allowed->SidStart;
        } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto *denied = static_cast<ACCESS_DENIED_ACE *>(entry);
            text = QStringLiteral("deny");
            mask = denied->Mask;
            sid = &denied->SidStart;
        } else {
            parts << QStringLiteral("entry of type %1").arg(header->AceType);
            continue;
        }
        // "full" needs every bit of FILE_ALL_ACCESS, or GENERIC_ALL, a single bit that stands for
        // them. A read and execute mask of 0x1200a9 lacks some and is printed as "0x1200a9".
        const QString rights = (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS || mask == GENERIC_ALL
            ? QStringLiteral("full")
            : QStringLiteral("0x%1").arg(mask, 0, 16);
        text += QLatin1Char(' ') + sid_text(sid) + QLatin1Char(' ') + rights;
        if ((header->AceFlags & INHERITED_ACE) != 0)
            text += QStringLiteral(", inherited");
        parts << text;
    }
    LocalFree(descriptor);
    return parts.join(QStringLiteral("; "));
}

QString owner_only_acl_text()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version and that of Windows does not, so the lookup tells them
    // apart at run time.
    const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? QStringLiteral("allow S-1-5-18 full; allow user full")
                : QStringLiteral("protected; allow user full");
}

#else

// The empty set of permissions takes every bit away. set_ records that the change succeeded, not
// that reading fails: root can still read such a file.
UnreadableFile::UnreadableFile(const QString &path)
    : path_(path), set_(QFile::setPermissions(path, QFileDevice::Permissions()))
{ }

UnreadableFile::~UnreadableFile()
{
    release();
}

bool UnreadableFile::release()
{
    if (!set_)
        return true;
    // Cleared before the attempt, so the destructor does not repeat an explicit release. The file
    // comes back readable and writable by its owner, whatever its earlier mode was.
    set_ = false;
    return QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString acl_text(const QString &)
{
    // The same text as owner_only_acl_text gives here, so comparing the two says nothing about the
    // file's mode bits.
    return QStringLiteral("no ACL");
}

QString owner_only_acl_text()
{
    return QStringLiteral("no ACL");
}

#endif
