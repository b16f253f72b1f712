#pragma once

#include "profiles/connection_profile.h"

#include <QtCore/QString>

#include <vector>

class SQLManagerWindow;

// A SQLite profile of the given name on the given database file.
ConnectionProfile sqlite_profile(const QString &name, const QString &file);

// Gives the window these profiles, as if it had read them, and refills its list.
void set_profiles(SQLManagerWindow &window, std::vector<ConnectionProfile> profiles);
