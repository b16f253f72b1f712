#include "profiles/store/saved_profiles.h"

#include "common/file_acl.h"
#include "common/write_all.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_store.h"
#include "profiles/store/profile_passwords.h"

#include "common/database_kind.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSaveFile>

#include <algorithm>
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

// Opens the temporary file that a save writes and that then replaces the connections file, and
// makes it its owner's only: the one place where the new connections file is created.
bool create_new_file(QSaveFile &file)
{
    file.setDirectWriteFallback(false);
    // Unbuffered, so that every write reaches the system here: a buffered short write (a disk
    // with a little room left) is lost in the flush at commit, which then renames the
    // truncated file into place and reports success.
    return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        && file.setPermissions(OWNER_ONLY);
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
    if (!create_new_file(file))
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

QString copy_name(const QString &path, int n)
{
    return n == 0 ? path + QStringLiteral(".bak") : QStringLiteral("%1.bak.%2").arg(path).arg(n);
}

bool name_taken(const QString &name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

// Tries PATH.bak, PATH.bak.1, PATH.bak.2, ... in turn: `put` gives true once the name served;
// an earlier copy is never replaced.
std::optional<QString> first_free_name(const QString &path,
                                       const std::function<bool(const QString &)> &put)
{
    for (int n = 0; n < 1000; ++n) {
        const QString name = copy_name(path, n);
        if (name_taken(name))
            continue;
        if (put(name))
            return name;
        return std::nullopt;
    }
    return std::nullopt;
}

// The name that the next copy aside would take, as things are now.
QString next_copy_name(const QString &path)
{
    for (int n = 0; n < 1000; ++n) {
        if (!name_taken(copy_name(path, n)))
            return copy_name(path, n);
    }
    return copy_name(path, 0);
}

// The copy aside of a connections file, its owner's only whatever the file's own permissions:
// it may hold passwords written in it by hand. The one place where such a copy is created.
bool create_copy_file(QFile &out)
{
    return out.open(QIODevice::WriteOnly | QIODevice::NewOnly, OWNER_ONLY);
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
        if (!create_copy_file(out)) {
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

// A temporary file that a save of the connections file left when it was stopped before its
// rename: QSaveFile names it FILE.XXXXXX (six letters or digits) beside the file where the
// system has no unnamed files. It is ours when it holds what a save writes: ASCII text that
// begins a list, or nothing yet.
bool stale_temporary(const QFileInfo &info, const QString &file_name)
{
    const QString name = info.fileName();
    if (name.size() != file_name.size() + 7 || !name.startsWith(file_name + QLatin1Char('.')))
        return false;
    for (const QChar c : QStringView(name).right(6)) {
        if (c.unicode() > 0x7f || !c.isLetterOrNumber())
            return false;
    }
    if (!info.isFile() || info.isSymLink() || info.size() > connection_file::MAX_FILE_SIZE)
        return false;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) > 0x7f || byte == '\0')
            return false;
    }
    return bytes.isEmpty() || bytes.startsWith('[');
}

// Removes the temporary files that stopped saves left beside the file. Called under the lock,
// so no save of the program is writing one of them.
void remove_stale_temporaries(const QString &path)
{
    const QFileInfo file(path);
    const QDir dir = file.dir();
    const QString name = file.fileName();
    const QFileInfoList candidates
        = dir.entryInfoList({name + QStringLiteral(".??????")},
                            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (stale_temporary(candidate, name))
            QFile::remove(candidate.filePath());
    }
}

// The lock of the connections file, which every save of the program holds while it reads,
// changes and writes the file and its entries. A lock that a save left when its process ended
// is taken over (QLockFile knows the process); so is one older than any save takes, a prompt
// of the credential store's included.
class SaveLock
{
public:
    explicit SaveLock(const QString &lock_path) : file_(lock_path)
    {
        file_.setStaleLockTime(int(std::chrono::milliseconds(std::chrono::minutes(10)).count()));
    }

    // Nothing once held; otherwise why not.
    std::optional<QString> acquire(std::chrono::milliseconds wait)
    {
        if (file_.tryLock(int(wait.count())))
            return std::nullopt;
        if (file_.error() == QLockFile::LockFailedError) {
            return QStringLiteral("Another window of the program has been saving the connections "
                                  "file for more than %1 seconds (it holds %2). Nothing was "
                                  "changed; try again.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(wait).count())
                .arg(file_name());
        }
        return QStringLiteral("Could not lock the connections file (%1): %2")
            .arg(file_name(), why_not_created());
    }

private:
    QString file_name() const { return file_.fileName(); }

    // QLockFile gives no system reason; making a file of that name (and one byte) gives it.
    QString why_not_created() const
    {
        QFile probe(file_name() + QStringLiteral(".probe"));
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return probe.errorString();
        const bool written = probe.write("x", 1) == 1;
        const QString error = probe.errorString();
        probe.close();
        probe.remove();
        return written ? QStringLiteral("the lock file could not be made") : error;
    }

    QLockFile file_;
};

bool is_server_record(const ConnectionProfile &record)
{
    const auto kind = kind_from_name(record.text("type").value_or(QString()));
    return kind == DatabaseKind::MySQL || kind == DatabaseKind::PostgreSQL;
}

// The index of the occurrence-th record of the list whose content is the record's.
std::optional<std::size_t> find_record(const std::vector<ConnectionProfile> &list,
                                       const ConnectionProfile &record, std::size_t occurrence)
{
    const ConnectionProfile wanted = file_form(record);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (file_form(list[i]) == wanted && seen++ == occurrence)
            return i;
    }
    return std::nullopt;
}

std::size_t occurrence_of(const std::vector<ConnectionProfile> &list, std::size_t index)
{
    const ConnectionProfile wanted = file_form(list[index]);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < index; ++i)
        seen += file_form(list[i]) == wanted ? 1 : 0;
    return seen;
}

// Why the file at the path is not shown whole, for the start-up report; empty when it is.
QString file_problem(const QString &path, const Found &found, const QString &why)
{
    switch (found.kind) {
    case Found::Missing:
        return {};
    case Found::Directory:
        return QStringLiteral("The connections file %1 is a directory, not a file: no profiles "
                              "are shown, and changes to them cannot be saved until it is "
                              "moved away.")
            .arg(path);
    case Found::Unreadable:
        return QStringLiteral("The connections file %1 could not be read: %2. No profiles are "
                              "shown; the file stays as it is, and changes to the profiles cannot "
                              "be saved until it can be read.")
            .arg(path, found.error);
    case Found::TooLarge:
    case Found::Special:
        return QStringLiteral("The connections file %1 could not be read: %2. No profiles are "
                              "shown; it stays as it is until the next change to the profiles, "
                              "which moves it to %3.")
            .arg(path,
                 found.kind == Found::TooLarge ? QStringLiteral("it is larger than %1 MiB")
                                                     .arg(connection_file::MAX_FILE_SIZE >> 20)
                                               : QStringLiteral("it is no regular file"),
                 next_copy_name(path));
    case Found::File:
        if (why.isEmpty())
            return {};
        return QStringLiteral("The connections file %1 could not be read whole: %2. What could "
                              "not be read is not shown; the file stays as it is until the next "
                              "change to the profiles, which keeps a copy of it in %3.")
            .arg(path, why, next_copy_name(path));
    }
    return {};
}

} // namespace

ConnectionProfile file_form(const ConnectionProfile &record)
{
    ConnectionProfile form = record;
    if (is_server_record(record))
        form.remove("password");
    return form;
}

ProfileChange ProfileChange::add(std::vector<ConnectionProfile> records)
{
    ProfileChange change;
    change.after = std::move(records);
    return change;
}

ProfileChange ProfileChange::replace(const std::vector<ConnectionProfile> &list, std::size_t index,
                                     ConnectionProfile record)
{
    ProfileChange change;
    change.before = list.at(index);
    change.occurrence = occurrence_of(list, index);
    change.after.push_back(std::move(record));
    return change;
}

ProfileChange ProfileChange::remove(const std::vector<ConnectionProfile> &list, std::size_t index)
{
    ProfileChange change;
    change.before = list.at(index);
    change.occurrence = occurrence_of(list, index);
    return change;
}

void ProfileChange::apply_to(std::vector<ConnectionProfile> &list) const
{
    std::optional<std::size_t> at;
    if (before) {
        at = find_record(list, *before, occurrence);
        if (!at)
            return;
        list.erase(list.begin() + std::ptrdiff_t(*at));
    }
    const auto where = at ? list.begin() + std::ptrdiff_t(*at) : list.end();
    list.insert(where, after.cbegin(), after.cend());
}

SavedProfiles::SavedProfiles(std::unique_ptr<CredentialStore> store, const QString &directory)
    : SavedProfiles(std::move(store), directory, ProfilePasswords::REQUEST_LIMIT)
{ }

SavedProfiles::SavedProfiles(std::unique_ptr<CredentialStore> store, const QString &directory,
                             std::chrono::milliseconds request_limit)
    : path_(connection_file::path_in(directory))
{
    // Its own pending entry for each connections file that shares the store, named by where the
    // file is.
    const QFileInfo dir(directory);
    const QString where = dir.exists() ? dir.canonicalFilePath() : dir.absoluteFilePath();
    pending_key_ = QStringLiteral("%1 %2").arg(QString::fromLatin1(PENDING_SAVE_KEY),
                                               connection_file::path_in(where));
    passwords_ = std::make_unique<ProfilePasswords>(std::move(store), pending_key_, request_limit);
}

SavedProfiles::~SavedProfiles() = default;

QString SavedProfiles::lock_path() const
{
    return path_ + QStringLiteral(".lock");
}

std::vector<ConnectionProfile> SavedProfiles::load()
{
    const Found found = look_at(path_);
    connection_file::Content content {{}, false, {}};
    if (found.kind == Found::File)
        content = connection_file::decode(found.bytes);
    file_problem_ = file_problem(path_, found, content.used_whole ? QString() : content.why);
    read_failures_ = passwords_->fill(content.profiles, found.bytes);
    return std::move(content.profiles);
}

void SavedProfiles::read_password_again(std::vector<ConnectionProfile> &list, std::size_t index)
{
    if (passwords_->unread(list, index))
        passwords_->read_again(list, index, look_at(path_).bytes);
}

bool SavedProfiles::password_unknown(const std::vector<ConnectionProfile> &list,
                                     std::size_t index) const
{
    return passwords_->unread(list, index);
}

SavedProfiles::StartUpReport SavedProfiles::start_up_report()
{
    StartUpReport report;
    report.file_problem = file_problem_;
    report.unread_passwords = passwords_->once(read_failures_);
    file_problem_.clear();
    read_failures_.clear();
    return report;
}

SavedProfiles::Saved SavedProfiles::save(std::vector<ConnectionProfile> &list,
                                         const ProfileChange &change)
{
    // The index of the changed record in the window's list, for what the window knows of it.
    std::optional<std::size_t> in_window;
    if (change.before)
        in_window = find_record(list, *change.before, change.occurrence);

    // A record that an earlier save of this window could not write is only in its list: the
    // command is for the record of the file that it stands for (none for one that a New made).
    ProfileChange command = change;
    if (change.before) {
        const auto unsaved = std::find_if(unsaved_.begin(), unsaved_.end(), [&](const Unsaved &u) {
            return file_form(u.shown) == file_form(*change.before);
        });
        if (unsaved != unsaved_.end()) {
            command.before = unsaved->stands_for;
            command.occurrence = 0;
            unsaved_.erase(unsaved);
        }
    }
    // When nothing can be written, the window's list keeps its change for the run, and what
    // its records stand for in the file.
    const auto keep_change = [&] {
        for (const ConnectionProfile &record : change.after)
            unsaved_.push_back({record, command.before});
        change.apply_to(list);
    };

    SaveLock lock(lock_path());
    if (const std::optional<QString> not_locked = lock.acquire(LOCK_WAIT)) {
        keep_change();
        return {Saved::Failed, {*not_locked}};
    }
    remove_stale_temporaries(path_);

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

    // The file as it is now, each server profile with its password as far as it is known.
    const std::vector<std::optional<QString>> known = passwords_->take_in(old, list);
    std::vector<ConnectionProfile> now = old.profiles;
    std::vector<ProfilePasswords::Origin> origins(now.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        origins[i].on_disk = i;
        origins[i].password_of_disk = true;
        if (is_server_record(now[i])) {
            now[i].set_text("password", known[i].value_or(QString()));
            origins[i].unknown_password = !known[i].has_value();
        }
    }

    // The command, applied to the file as it is now.
    std::optional<std::size_t> at;
    if (command.before) {
        at = find_record(now, *command.before, command.occurrence);
        if (!at) {
            passwords_->show_old_file();
            unsaved_.clear();
            list = std::move(now);
            return {Saved::Gone,
                    {QStringLiteral("The profile \"%1\" is no longer in the connections file as "
                                    "it was: another window of the program, or another program, "
                                    "changed or deleted it. Nothing was written for it; the list "
                                    "shows the file as it is now.")
                         .arg(command.before->text("name").value_or(QString()))}};
        }
        now.erase(now.begin() + std::ptrdiff_t(*at));
        origins.erase(origins.begin() + std::ptrdiff_t(*at));
    }
    const std::size_t place = at.value_or(now.size());
    for (std::size_t k = 0; k < command.after.size(); ++k) {
        ProfilePasswords::Origin origin;
        if (at) {
            // An Edit: the record is the one it replaces, whose password the window may not
            // have been given.
            origin.on_disk = at;
            origin.unknown_password = in_window && passwords_->unread(list, *in_window)
                && command.after[k].text("password").value_or(QString()).isEmpty();
        }
        now.insert(now.begin() + std::ptrdiff_t(place + k), command.after[k]);
        origins.insert(origins.begin() + std::ptrdiff_t(place + k), origin);
    }

    const auto plan = passwords_->prepare(now, old, origins);
    if (!ProfilePasswords::errors(*plan).isEmpty()) {
        keep_change();
        return {Saved::Failed, ProfilePasswords::errors(*plan)};
    }
    const bool keep_copy = ProfilePasswords::keeps_old_file(*plan);
    const QByteArray bytes = connection_file::encode(now);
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
        keep_change();
        return {Saved::Failed, {*failure}};
    }
    QStringList lines = passwords_->commit(*plan, bytes);
    unsaved_.clear();
    list = std::move(now);
    // Where the old file is now is told every time, with why it is there.
    if (keep_copy) {
        lines << QStringLiteral("The connections file as it was, with the passwords written in "
                                "it, is kept in %1")
                     .arg(aside);
    } else if (copy || move) {
        lines << QStringLiteral("The connections file as it was, which could not be read whole, "
                                "is kept in %1")
                     .arg(aside);
    }
    return {Saved::Written, lines};
}
