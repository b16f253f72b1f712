#pragma once

#include "common/connection_profile.h"
#include "profiles/store/credential_keys.h"
#include "profiles/store/credential_store.h"

#include <QtCore/QByteArray>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The passwords of the profile list, kept in a credential store under the keys of
// credential_keys (profiles/store/credential_keys.h), which follow from the connections file's
// content alone: a file finds each server profile's password under its key.
//
// A save applies one command to the connections file as it is when the save runs, under the
// file's lock (profiles/store/saved_profiles.h), and changes entries so that the file on disk, the
// old one until the new one replaces it, always finds the passwords it should:
// - An entry that the old file reads is never written before the new file is in place. Such
//   writes go first into one entry of their own (the connections file's pending entry, under
//   PENDING_SAVE_KEY and the file's path), marked with the new file's credential_tag, and are
//   made after the file is replaced; a reading looks there first when the tags match, so that
//   a save stopped half-way after its file was replaced still gives every profile its
//   password. The next save makes what is left of them. Where both files have the same tag
//   (they read the same keys for the same profiles) the writes need no pending entry.
// - Entries that the old file does not read are written before the file is replaced, and
//   taken back when it cannot be. The pending entry lists them with what they held, so that
//   the next save takes back those of a save that stopped before its file was in place; an
//   entry that changed since, or that the file on disk reads, is left alone.
// - Entries are removed only once the new file is in place and no longer reads them. The
//   pending entry lists them too, and stays until all is made, so that what a stopped save
//   left undone is made by the next one.
// - Before it writes, a save reads the file on disk and the entries again when another program
//   wrote the file since: it goes on from what is there, not from what this run last saw. It
//   asks the store only about the profiles whose keys or passwords change.
// - When the store does not take a write without which the new file would give a profile
//   another profile's password, or lose one that the store holds, the save fails whole: the
//   file and every entry stay as they were. A password that the store does not take and that
//   no entry held does not stop the save: the profile keeps it in memory for the run.
//
// A store that is locked, refuses, or does not answer never has a password emptied, replaced
// or removed for it: a password that could not be read is unknown, and stays where it is. Each
// request to the store has one time limit (a prompt of the store's own on screen is waited for
// longer, by the store); once the store has not answered within it, it is not asked again in
// the run.
class ProfilePasswords
{
public:
    // Enough for a store that is started on demand; short enough that a store that does not
    // answer holds up the start for a moment only.
    static constexpr std::chrono::milliseconds REQUEST_LIMIT {10000};

    // The pending entry of the connections file goes under `pending_key` (each connections file
    // that shares the store has its own); each request to the store has `request_limit`.
    explicit ProfilePasswords(std::unique_ptr<CredentialStore> store,
                              QString pending_key = QString::fromLatin1(PENDING_SAVE_KEY),
                              std::chrono::milliseconds request_limit = REQUEST_LIMIT);
    ~ProfilePasswords();
    ProfilePasswords(const ProfilePasswords &) = delete;
    ProfilePasswords &operator=(const ProfilePasswords &) = delete;

    // Gives each server profile of a list just read from the connections file (whose bytes
    // these are) its password: the text in its object, or its entry's, or empty text when
    // there is no entry or it cannot be read. Gives why entries could not be read, if they
    // could not.
    QStringList fill(std::vector<ConnectionProfile> &profiles, const QByteArray &file_bytes);

    // What is at the connections file's path when a save begins.
    struct OldFile
    {
        QByteArray bytes;
        std::vector<ConnectionProfile> profiles; // as read; empty when there is no usable list
    };

    // One save: prepare; then, unless it gave errors, the file is written, and the save is
    // committed or abandoned. Preparing may fill in a password that could not be read before
    // and can now.
    // Where a profile of the new list comes from: the same profile of the old file (its index),
    // if any; and whether its password is the old file's, which could not be read: the empty
    // text in the list then stands for it.
    // `password_of_disk`: the profile is the old file's as it stands, password and all.
    struct Origin
    {
        std::optional<std::size_t> on_disk;
        bool unknown_password = false;
        bool password_of_disk = false;
    };
    // Takes in the file at the path as a save begins (prepare follows), and gives the password of
    // each of its server profiles as far as it is known: nothing where it could not be read. A
    // profile that `shown` (the window's list) holds keeps the password shown; only the others are
    // read.
    std::vector<std::optional<QString>> take_in(const OldFile &old,
                                                const std::vector<ConnectionProfile> &shown = {});
    // The file taken in is what the window shows now, as it is (a save that did not go on).
    void show_old_file();

    struct Plan; // shared, so that callers need not see it whole
    std::shared_ptr<Plan> prepare(std::vector<ConnectionProfile> &list, const OldFile &old,
                                  const std::vector<Origin> &origins);
    // Why the save must not go on; nothing was changed. Empty when it may go on.
    static const QStringList &errors(const Plan &plan);
    // Whether the old file holds passwords written in it by hand that the store did not take:
    // a copy of it must then be kept before it is replaced.
    static bool keeps_old_file(const Plan &plan);
    // The file could not be written: entries written for it are taken back.
    void abandon(Plan &plan);
    // The file was written with these bytes: finishes the entries. Gives the store's failures
    // during the whole save that did not stop it, one line each.
    QStringList commit(Plan &plan, const QByteArray &written);

    // Whether the password of list[index], a list as the last load or save left it, is one that
    // could not be read: the profile shows the empty text in its place.
    bool unread(const std::vector<ConnectionProfile> &list, std::size_t index) const;
    // Asks the store again for such a password, within a budget of its own, and fills it into
    // the profile (and into what later saves go on from) when the store gives it now. A store
    // that did not answer in the run is not asked; a locked one is. `file_bytes` are the
    // connections file's bytes now: when another program wrote the file since, its entries
    // may be another file's, and the password stays unknown. Tells nothing: the user learnt
    // that passwords could not be read when they could not.
    void read_again(std::vector<ConnectionProfile> &list, std::size_t index,
                    const QByteArray &file_bytes);

    // The lines the first time in the run that there are any; nothing after that, so that the
    // user learns once per run that passwords could not be read or written.
    QStringList once(const QStringList &problems);

    struct Slot;
    // The entry under PENDING_SAVE_KEY: writes and removals that a file of this tag needs.
    // An entry written before the file was replaced, and what it held before (nothing for no
    // entry).
    struct Made
    {
        QString wrote;
        std::optional<QString> before;
    };
    struct PendingEntry
    {
        QString tag;
        std::map<QString, QString> writes;
        std::set<QString> removes;
        std::map<QString, Made> made;
    };

private:
    using Result = CredentialStore::Result;
    struct Write; // one entry that a save writes
    struct Raw
    {
        bool exists = false;
        QString value;
    };
    enum class PendingState { Unread, Absent, Present, Unknown };

    // The steps of prepare.
    void take_in_old_file(const OldFile &old);
    void trace_origins(Plan &plan, const std::vector<Origin> &origins) const;
    bool settle_earlier_save(Plan &plan);
    void plan_writes(Plan &plan, std::vector<ConnectionProfile> &list);
    std::optional<Write> write_for(const Slot &slot, Slot *mine);
    void plan_removals(Plan &plan) const;
    void write_before_the_file(Plan &plan);

    std::vector<Slot> resolve(const std::vector<ConnectionProfile> &profiles, bool now);
    Slot &look_up(std::size_t index);
    std::optional<Raw> lookup(const QString &key);
    std::optional<QString> read_unread(Slot &on_disk);
    void read_pending();
    bool settle_pending(const QString &old_tag, std::map<QString, Made> &left);
    std::map<QString, Made> undo_made(const PendingEntry &pending);
    bool make(const PendingEntry &pending, QStringList *problems = nullptr,
              const std::vector<Slot> *owners = nullptr);
    Result call(const std::function<Result(QDeadlineTimer)> &operation);
    Result write(const QString &key, const QString &value);
    Result remove(const QString &key);
    void begin_batch();
    QString failure_text() const;
    void forget_disk(const QByteArray &bytes);

    std::unique_ptr<CredentialStore> store_;
    const QString pending_key_;
    const std::chrono::milliseconds request_limit_;

    // The file on disk as this run last read or wrote it, the bytes it had then, and where
    // each of its profiles' passwords are. Raw entries and the pending entry, as far as this run
    // knows them, hold for that file only.
    std::vector<Slot> disk_;
    QByteArray disk_bytes_;
    std::map<QString, Raw> raw_;
    PendingState pending_state_ = PendingState::Unread;
    PendingEntry pending_;

    // The list as the last load or save had it, whether or not that save reached the disk:
    // each save changes it by one step, which tells which profile became which.
    std::vector<Slot> memory_;

    // The current load or save.
    std::optional<Result> batch_stop_; // a locked store, for the rest of the load or save
    bool pending_read_in_batch_ = false;
    QString last_failure_;
    QStringList read_failures_;

    std::set<QString> left_over_; // entries a save of this run could not remove
    std::optional<QString> unavailable_; // a store that did not answer, for the rest of the run
    bool told_ = false;
};
