#pragma once

#include "common/connection_profile.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <vector>

class CredentialStore;
class ProfilePasswords;

// The profile list in the connections file and its passwords in the credential store, read
// and written together, and what of them the user is told: the window's load_connections and
// save_connections without the widgets. The window holds one; tests give it a store and a
// directory of their own.
class SavedProfiles
{
public:
    // The connections file is connection_file::FILE_NAME directly in the directory (the user's
    // home); the passwords are kept in the store.
    SavedProfiles(std::unique_ptr<CredentialStore> store, const QString &directory);
    ~SavedProfiles();
    SavedProfiles(const SavedProfiles &) = delete;
    SavedProfiles &operator=(const SavedProfiles &) = delete;

    const QString &path() const { return path_; }

    // Reads the list at the path: a regular file (or a link to one) of at most
    // connection_file::MAX_FILE_SIZE bytes. Anything else at the path, and content that is no
    // list, give an empty list. Why saved passwords could not be read is kept for
    // unread_passwords_to_tell.
    std::vector<ConnectionProfile> load();

    // Writes the list to the path, and its passwords to their entries. What was at the path
    // and cannot be written back as it was (content that is no list, a file too large to read,
    // no regular file) is put beside it first, under the first free name of PATH.bak,
    // PATH.bak.1, ... The list may have passwords filled in that could not be read before and
    // can now. Gives what the user is to be told, one line each, empty when nothing: every
    // time, why the file and the entries could not be given the list (they are then as they
    // were), or where the old file was copied to when it holds passwords written in it that
    // the store did not take; and the first time in the run that there are any, the passwords
    // that the store did not take or give up while the file was written anyway.
    QStringList save(std::vector<ConnectionProfile> &list);

    // Before list[index] is used (Connect, Edit), the list being the one of the last load or
    // save: when the store could not give the profile's password then, asks for it again and
    // fills it in if the store gives it now (ProfilePasswords::read_again). Tells nothing.
    void read_password_again(std::vector<ConnectionProfile> &list, std::size_t index);

    // Why the load could not read saved passwords, the first time in the run that the user is
    // told of the store; empty after that.
    QStringList unread_passwords_to_tell();

private:
    QString path_;
    std::unique_ptr<ProfilePasswords> passwords_;
    QStringList read_failures_;
};
