#include "profiles/saved_profiles.h"

#include "common/file_acl.h"
#include "common/write_all.h"
#include "profiles/connection_file.h"
#include "profiles/credential_store.h"
#include "profiles/profile_passwords.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSaveFile>

#include <functional>
#include <optional>

namespace {

Q_LOGGING_CATEGORY(lc_saved_profiles, "quarnveil.profiles.file")

constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// What is at the connections file's path.
struct Found
{
    enum Kind { Missing, Directory, File, TooLarge, Special, Unreadable };
    Kind kind = Missing;
    QByteArray bytes; // File
    QString error; // Unreadable
};

// Never opens what is not a regular file (a FIFO would block, a device never end), and never
// reads more than the bound, also from a file that grows while it is read.
Found look_at(const QString &path)
{
    const QFileInfo info(path); // follows a symbolic link
    if (!info.exists())
        return {};
    if (info.isDir())
        return {Found::Directory, {}, {}};
    if (!info.isFile())
        return {Found::Special, {}, {}};
    if (info.size() > connection_file::MAX_FILE_SIZE)
        return {Found::TooLarge, {}, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {Found::Unreadable, {}, file.errorString()};
    QByteArray bytes = file.read(connection_file::MAX_FILE_SIZE + 1);
    if (file.error() != QFileDevice::NoError)
        return {Found::Unreadable, {}, file.errorString()};
    if (bytes.size() > connection_file::MAX_FILE_SIZE)
        return {Found::TooLarge, {}, {}};
    return {Found::File, std::move(bytes), {}};
}

// Writes through a temporary file that replaces the old one on commit, so that a failed or
// interrupted save leaves the old file whole. The temporary file is its owner's only while it
// is written; at the commit it takes the old file's permissions, or stays owner-only for a new
// file. On Windows, where the temporary file takes its folder's ACL, the file gets the old
// file's ACL, or its owner-only one, once it is in place (the temporary file has no name to
// reach it by before).
std::optional<QString> write_file(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const bool existed = info.exists();
    const QFileDevice::Permissions mode = existed ? info.permissions() : OWNER_ONLY;
    const FileAcl acl = existed ? FileAcl::of(path) : FileAcl();
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered, so that every write reaches the system here: a buffered short write (a disk
    // with a little room left) is lost in the flush at commit, which then renames the
    // truncated file into place and reports success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (!file.setPermissions(OWNER_ONLY))
        return file.errorString();
    if (!write_all(file, bytes.constData(), bytes.size()))
        return file.errorString();
    if (existed && mode != OWNER_ONLY && !file.setPermissions(mode))
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    // The list is in place and holds no password: a file left with its folder's ACL is no
    // failed save, whose passwords would then be abandoned.
    if (const auto error = existed ? acl.give_to(path) : set_owner_only_acl(path))
        qCWarning(lc_saved_profiles) << "the connections file keeps its folder's ACL:" << *error;
    return std::nullopt;
}

// Tries PATH.bak, PATH.bak.1, PATH.bak.2, ... in turn: `put` gives true once the name served;
// an earlier copy is never replaced.
std::optional<QString> first_free_name(const QString &path,
                                       const std::function<bool(const QString &)> &put)
{
    for (int n = 0; n < 1000; ++n) {
        const QString name
            = n == 0 ? path + QStringLiteral(".bak") : QStringLiteral("%1.bak.%2").arg(path).arg(n);
        const QFileInfo info(name);
        if (info.exists() || info.isSymLink())
            continue;
        if (put(name))
            return name;
        return std::nullopt;
    }
    return std::nullopt;
}

// A copy of the bytes read, its owner's only whatever the file's own permissions: it may hold
// passwords written in the file by hand.
std::optional<QString> copy_aside(const QString &path, const Found &found, QString &copy)
{
    if (found.kind != Found::File)
        return QStringLiteral("Could not copy %1 aside: %2").arg(path, found.error);
    QString error = QStringLiteral("every name for the copy is taken");
    const auto name = first_free_name(path, [&](const QString &name) {
        QFile out(name);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, OWNER_ONLY)) {
            error = out.errorString();
            return false;
        }
        // Before the passwords are in it.
        if (const auto acl_error = set_owner_only_acl(name)) {
            error = *acl_error;
            out.close();
            out.remove();
            return false;
        }
        const bool written = write_all(out, found.bytes.constData(), found.bytes.size());
        out.close();
        if (!written || out.error() != QFileDevice::NoError) {
            error = out.errorString();
            out.remove();
            return false;
        }
        return true;
    });
    if (!name)
        return QStringLiteral("Could not copy %1 aside: %2").arg(path, error);
    copy = *name;
    return std::nullopt;
}

// What cannot be copied (no regular file, or one past the bound) is renamed, a link itself
// and not its target.
std::optional<QString> move_aside(const QString &path, QString &moved)
{
    const auto name
        = first_free_name(path, [&](const QString &name) { return QDir().rename(path, name); });
    if (!name)
        return QStringLiteral("Could not move %1 aside").arg(path);
    moved = *name;
    return std::nullopt;
}

} // namespace

SavedProfiles::SavedProfiles(std::unique_ptr<CredentialStore> store, const QString &directory)
    : path_(connection_file::path_in(directory)),
      passwords_(std::make_unique<ProfilePasswords>(std::move(store)))
{ }

SavedProfiles::~SavedProfiles() = default;

std::vector<ConnectionProfile> SavedProfiles::load()
{
    const Found found = look_at(path_);
    connection_file::Content content {{}, false};
    if (found.kind == Found::File)
        content = connection_file::decode(found.bytes);
    read_failures_ = passwords_->fill(content.profiles, found.bytes);
    return std::move(content.profiles);
}

void SavedProfiles::read_password_again(std::vector<ConnectionProfile> &list, std::size_t index)
{
    if (passwords_->unread(list, index))
        passwords_->read_again(list, index, look_at(path_).bytes);
}

QStringList SavedProfiles::unread_passwords_to_tell()
{
    const QStringList reasons = passwords_->once(read_failures_);
    read_failures_.clear();
    return reasons;
}

QStringList SavedProfiles::save(std::vector<ConnectionProfile> &list)
{
    const Found found = look_at(path_);
    ProfilePasswords::OldFile old;
    bool copy = false;
    bool move = false;
    switch (found.kind) {
    case Found::Missing:
    case Found::Directory: // the write fails, and says why
        break;
    case Found::File: {
        connection_file::Content content = connection_file::decode(found.bytes);
        old.bytes = found.bytes;
        old.profiles = std::move(content.profiles);
        copy = !content.used_whole;
        break;
    }
    case Found::Unreadable:
        copy = true; // which fails: a file that cannot be read is not replaced
        break;
    case Found::TooLarge:
    case Found::Special:
        move = true;
        break;
    }

    const auto plan = passwords_->prepare(list, old);
    if (!ProfilePasswords::errors(*plan).isEmpty())
        return ProfilePasswords::errors(*plan);
    const bool keep_copy = ProfilePasswords::keeps_old_file(*plan);
    const QByteArray bytes = connection_file::encode(list);
    QString aside;
    std::optional<QString> failure;
    if (move)
        failure = move_aside(path_, aside);
    else if (copy || keep_copy)
        failure = copy_aside(path_, found, aside);
    if (!failure)
        failure = write_file(path_, bytes);
    if (failure) {
        // What was moved aside goes back, so that the path holds what it held.
        if (move && !aside.isEmpty())
            QDir().rename(aside, path_);
        passwords_->abandon(*plan);
        return {*failure};
    }
    QStringList store_problems = passwords_->commit(*plan, bytes);
    if (!keep_copy)
        return passwords_->once(store_problems);
    // Where those passwords are now is told every time, with why they are there.
    return store_problems
        << QStringLiteral("The connections file as it was, with the passwords written in it, "
                          "is kept in %1")
               .arg(aside);
}
