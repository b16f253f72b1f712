#pragma once

#include "common/connection_profile.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class CredentialStore;
class ProfilePasswords;

// One profile command, as a window gives it to a save: New adds its record at the end, Edit
// replaces the record that its dialog was opened on, Delete removes that record. The record a
// command is for is named by its content as the window had it then (the password left out of a
// server profile's, as in the file) and by which of the window's records of that content it
// was, so that the save finds it in the file as it is when the save runs.
struct ProfileChange
{
    std::optional<ConnectionProfile> before; // Edit, Delete
    std::size_t occurrence = 0; // among the window's records of before's content
    std::vector<ConnectionProfile> after; // New (one or more, appended), Edit (one)

    static ProfileChange add(std::vector<ConnectionProfile> records);
    static ProfileChange replace(const std::vector<ConnectionProfile> &list, std::size_t index,
                                 ConnectionProfile record);
    static ProfileChange remove(const std::vector<ConnectionProfile> &list, std::size_t index);

    // The change made to the list it was taken from (the window's own list).
    void apply_to(std::vector<ConnectionProfile> &list) const;
};

// The content by which a record is found: its object as the connections file holds it.
ConnectionProfile file_form(const ConnectionProfile &record);

// The profile list in the connections file and its passwords in the credential store, read
// and written together, and what of them the user is told: the window's load_connections and
// save_connections without the widgets. The window holds one; tests give it a store and a
// directory of their own.
class SavedProfiles
{
public:
    // The connections file is connection_file::FILE_NAME directly in the directory (the user's
    // home); the passwords are kept in the store, each request to it within `request_limit`.
    SavedProfiles(std::unique_ptr<CredentialStore> store, const QString &directory);
    SavedProfiles(std::unique_ptr<CredentialStore> store, const QString &directory,
                  std::chrono::milliseconds request_limit);
    ~SavedProfiles();
    SavedProfiles(const SavedProfiles &) = delete;
    SavedProfiles &operator=(const SavedProfiles &) = delete;

    const QString &path() const { return path_; }
    // The key of the connections file's own pending entry in the store.
    const QString &pending_key() const { return pending_key_; }
    // The lock file beside the connections file that every save holds while it runs.
    QString lock_path() const;

    // How long a save waits for another window's save to let go of the lock.
    static constexpr std::chrono::milliseconds LOCK_WAIT {5000};

    // Reads the list at the path: a regular file (or a link to one) of at most
    // connection_file::MAX_FILE_SIZE bytes. Anything else at the path, and content that is no
    // list, give an empty list; why, for a file that exists, is kept for start_up_report. Why
    // saved passwords could not be read is kept for it too.
    std::vector<ConnectionProfile> load();

    struct Saved
    {
        enum Outcome {
            Written, // the file holds the change; `lines` are what the user is to know besides
            Gone, // the record the command was for is no longer in the file: nothing written
            Failed, // nothing written; `lines` say why
        };
        Outcome outcome = Written;
        QStringList lines;
    };
    // Under the lock (waiting LOCK_WAIT at most): reads the file as it is now, applies the one
    // command to it, writes it, and makes the store's entries match. What was at the path and
    // cannot be written back as it was (content that is no list, a file too large to read, no
    // regular file) is put beside it first, under the first free name of PATH.bak,
    // PATH.bak.1, ..., which the lines name. Stale temporary files of earlier saves beside the
    // file are removed. Afterwards `list` is the file as saved (Written), the file as it is
    // (Gone), or the window's list with its change (Failed: the change stays in memory for
    // the run).
    Saved save(std::vector<ConnectionProfile> &list, const ProfileChange &change);

    // Before list[index] is used (Connect, Edit), the list being the one of the last load or
    // save: when the store could not give the profile's password then, asks for it again and
    // fills it in if the store gives it now (ProfilePasswords::read_again). Tells nothing.
    void read_password_again(std::vector<ConnectionProfile> &list, std::size_t index);
    // Whether list[index]'s password is one that the store could not give in this run.
    bool password_unknown(const std::vector<ConnectionProfile> &list, std::size_t index) const;

    // What the user is told once the window is on screen, each a box of its own, once in the
    // run: why a connections file that exists could not be read as a list, and why the load
    // could not read saved passwords. Empty when there is nothing to tell.
    struct StartUpReport
    {
        QString file_problem;
        QStringList unread_passwords;
    };
    StartUpReport start_up_report();

private:
    QString path_;
    QString pending_key_;
    std::unique_ptr<ProfilePasswords> passwords_;
    QString file_problem_;
    // The window's records that a save could not write, with the record of the file that each
    // takes the place of (none for a New).
    struct Unsaved
    {
        ConnectionProfile shown;
        std::optional<ConnectionProfile> stands_for;
    };
    std::vector<Unsaved> unsaved_;
    QStringList read_failures_;
};
