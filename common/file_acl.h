#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

// A file's ACL on Windows, where QFile::setPermissions only sets or clears the read-only
// attribute and a new file takes the ACL its folder hands down. Elsewhere the file's permission
// bits do this job, and these do nothing.

// Gives the existing file an ACL of its own: full control for the current user, nothing for
// anybody else, and none of the folder's entries. Gives the system's reason when it could not.
std::optional<QString> set_owner_only_acl(const QString &path);

// The ACL of a file, taken so that the file which replaces it (a save through a temporary file,
// which takes its folder's ACL) can be given it again.
class FileAcl
{
public:
    // Nothing to give: a file's own ACL stays as it is.
    FileAcl() = default;
    static FileAcl of(const QString &path);

    // Gives the file the ACL taken; the system's reason, or why it could not be taken, when that
    // failed.
    std::optional<QString> give_to(const QString &path) const;

private:
#ifdef Q_OS_WIN
    bool taken_ = false;
    std::optional<QString> error_;
    bool has_acl_ = false; // no ACL at all lets everybody do everything
    bool protected_ = false; // takes nothing from the folder
    std::vector<char> acl_;
#endif
};
