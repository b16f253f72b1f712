#pragma once

#include "common/connection_profile.h"

#include <QtCore/QString>

#include <memory>
#include <vector>

class CredentialStore;
class SavedProfiles;
class SQLManagerWindow;

// A SQLite profile of the given name on the given database file.
ConnectionProfile sqlite_profile(const QString &name, const QString &file);

// The connections file in the test's home (HOME, or USERPROFILE on Windows).
QString connections_file_path();

// The platform's credential store under the program's service name, as the window makes it.
std::unique_ptr<CredentialStore> platform_store();

// The profiles of the test's home, with the passwords in the given store, for a window.
std::unique_ptr<SavedProfiles> saved_profiles(std::unique_ptr<CredentialStore> store);

// Gives the window these profiles, as if it had read them, and refills its list.
void set_profiles(SQLManagerWindow &window, std::vector<ConnectionProfile> profiles);

// Saves the window's list changed into `wanted`, as the commands a user would give for it: one
// Edit, Delete or New where one makes the change, each record deleted and the new ones added
// otherwise; a list without changes is saved as it is.
void save_as(SQLManagerWindow &window, const std::vector<ConnectionProfile> &wanted);
