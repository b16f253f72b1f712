#include "support/test_profiles.h"

#include "app/main_window.h"

ConnectionProfile sqlite_profile(const QString &name, const QString &file)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("SQLite"));
    profile.set_text("name", name);
    profile.set_text("file", file);
    return profile;
}

void set_profiles(SQLManagerWindow &window, std::vector<ConnectionProfile> profiles)
{
    window.connections = std::move(profiles);
    window.update_connection_combo();
}
