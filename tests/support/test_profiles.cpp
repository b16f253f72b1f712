/*
 * Builds profiles and stores for tests and drives the window's list of connections. Paths and
 * stores take the home directory at the time of the call, so a test's home must be set first.
 * set_profiles assigns the list directly, while save_as goes through save_connections with a
 * ProfileChange worked out from the two lists.
 */
#include "support/test_profiles.h"

#include "app/constants.h"
#include "app/home_dir.h"
#include "app/main_window.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_store.h"
#include "profiles/store/saved_profiles.h"

#include <algorithm>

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
    window.connections = std::move(profiles);
    window.update_connection_combo();
}

void save_as(SQLManagerWindow &window, const std::vector<ConnectionProfile> &wanted)
{
    const std::vector<ConnectionProfile> current = window.connections;
    std::size_t head = 0;
    while (head < current.size() && head < wanted.size() && current[head] == wanted[head])
        ++head;
    // The shared end is counted only past the shared head, so no record counts twice and the sizes
    // below cannot wrap. From [A, B, C] to [A, X, C], head and tail are 1, leaving one removed and
    // one added: a replace at index 1.
    std::size_t tail = 0;
    while (tail < current.size() - head && tail < wanted.size() - head
           && current[current.size() - 1 - tail] == wanted[wanted.size() - 1 - tail])
        ++tail;
    const std::size_t removed = current.size() - head - tail;
    const std::size_t added = wanted.size() - head - tail;
    if (removed == 0 && added == 0) {
        window.save_connections(ProfileChange::add({}));
    } else if (removed == 1 && added == 1) {
        window.save_connections(ProfileChange::replace(current, head, wanted[head]));
    } else if (removed == 1 && added == 0) {
        // An add carries no position, so it serves only for records past the current end; [A, C]
        // to [A, B, C] has tail 1 and is rebuilt below.
        window.save_connections(ProfileChange::remove(current, head));
    } else if (removed == 0 && tail == 0) {
        window.save_connections(
            ProfileChange::add({wanted.begin() + std::ptrdiff_t(head), wanted.end()}));
    } else {
        // Each pass reads the window's list afresh, and the loop ends only because each save
        // shortens it.
        while (!window.connections.empty())
            window.save_connections(
                ProfileChange::remove(window.connections, window.connections.size() - 1));
        if (!wanted.empty())
            window.save_connections(ProfileChange::add(wanted));
    }
}
