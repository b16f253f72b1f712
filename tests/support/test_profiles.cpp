/*
 * Makes the profile objects and stores that tests work with. The connections file and the saved
 * profiles both start from user_home_dir(), so they refer to the same home as long as it does not
 * change between the calls.
 */
#include "support/test_profiles.h"

#include "app/constants.h"
#include "app/home_dir.h"
#include "app/main_window.h"
#include "profiles/connection_file.h"
#include "profiles/credential_store.h"
#include "profiles/saved_profiles.h"

ConnectionProfile sqlite_profile(const QString &name, const QString &file)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("SQLite"));
    profile.set_text("name", name);
    profile.set_text("file", file);
    return profile;
}

QString connections_file_path()
{
    return connection_file::path_in(user_home_dir());
}

std::unique_ptr<CredentialStore> platform_store()
{
    return make_platform_credential_store(QString::fromUtf8(APP_NAME));
}

std::unique_ptr<SavedProfiles> saved_profiles(std::unique_ptr<CredentialStore> store)
{
    return std::make_unique<SavedProfiles>(std::move(store), user_home_dir());
}

void set_profiles(SQLManagerWindow &window, std::vector<ConnectionProfile> profiles)
{
    // Replaces the old list whole, and before the update, which thus runs with the new profiles in
    // place.
    window.connections = std::move(profiles);
    window.update_connection_combo();
}
