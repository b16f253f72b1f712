#pragma once

#include "profiles/connection_profile.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

class ProfilePasswords;

// The profile list in the connections file and its passwords in the credential store, read
// and written together. The window's load_connections and save_connections are these.

struct LoadedList
{
    std::vector<ConnectionProfile> profiles;
    QStringList store_failures; // why saved passwords could not be read, one line each
};

// Reads the list at the path: a regular file (or a link to one) of at most
// connection_file::MAX_FILE_SIZE bytes. Anything else at the path, and content that is no
// list, give an empty list.
LoadedList load_profile_list(const QString &path, ProfilePasswords &passwords);

struct SaveOutcome
{
    // What the user is told every time: why the file and the entries could not be given the
    // list (they are then as they were), or where the old file was copied to, when it holds
    // passwords written in it that the store did not take.
    QStringList failures;
    // Passwords that the store did not take or give up, when the file was written anyway.
    QStringList store_problems;
};

// Writes the list to the path, and its passwords to their entries. What was at the path and
// cannot be written back as it was (content that is no list, a file too large to read, no
// regular file) is put beside it first, under the first free name of PATH.bak, PATH.bak.1, ...
// The list may have passwords filled in that could not be read before and can now.
SaveOutcome save_profile_list(const QString &path, std::vector<ConnectionProfile> &list,
                              ProfilePasswords &passwords);
