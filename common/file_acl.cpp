#include "common/file_acl.h"

#ifdef Q_OS_WIN
#include <QtCore/QDir>

// aclapi.h needs the types of windows.h.
#include <windows.h>

#include <aclapi.h>

#include <string>

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The user of this process's token, into `buffer`.
PSID current_user(std::vector<char> &buffer, DWORD &error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return nullptr;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    const bool read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    error = GetLastError();
    CloseHandle(token);
    return read ? reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid : nullptr;
}

std::optional<QString> set_acl(const QString &path, PACL acl, bool protect)
{
    std::wstring name = native(path);
    // Unprotected, the folder's inheritable entries join the file's own again.
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION
        | (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error
        = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, acl, nullptr);
    if (error != ERROR_SUCCESS)
        return qt_error_string(int(error));
    return std::nullopt;
}

} // namespace

std::optional<QString> set_owner_only_acl(const QString &path)
{
    std::vector<char> buffer;
    DWORD error = ERROR_SUCCESS;
    PSID user = current_user(buffer, error);
    if (user == nullptr)
        return qt_error_string(int(error));

    EXPLICIT_ACCESS_W access {};
    access.grfAccessPermissions = FILE_ALL_ACCESS;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPWSTR>(user);
    PACL acl = nullptr;
    error = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (error != ERROR_SUCCESS)
        return qt_error_string(int(error));
    const std::optional<QString> failure = set_acl(path, acl, true);
    LocalFree(acl);
    return failure;
}

FileAcl FileAcl::of(const QString &path)
{
    FileAcl taken;
    taken.taken_ = true;
    std::wstring name = native(path);
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error
        = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &acl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        taken.error_ = qt_error_string(int(error));
        return taken;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        taken.protected_ = (control & SE_DACL_PROTECTED) != 0;
    taken.has_acl_ = acl != nullptr;
    if (acl != nullptr) {
        const auto *bytes = reinterpret_cast<const char *>(acl);
        taken.acl_.assign(bytes, bytes + acl->AclSize);
    }
    LocalFree(descriptor);
    return taken;
}

std::optional<QString> FileAcl::give_to(const QString &path) const
{
    if (!taken_)
        return std::nullopt;
    if (error_)
        return error_;
    std::vector<char> acl = acl_;
    return set_acl(path, has_acl_ ? reinterpret_cast<PACL>(acl.data()) : nullptr, protected_);
}

#else

std::optional<QString> set_owner_only_acl(const QString &)
{
    return std::nullopt;
}

FileAcl FileAcl::of(const QString &)
{
    return FileAcl();
}

std::optional<QString> FileAcl::give_to(const QString &) const
{
    return std::nullopt;
}

#endif
