#pragma once

#include <QtCore/QString>

// The user's home directory, where the connections file lives. On Unix it is Qt's
// QDir::homePath() (HOME). On Windows, Qt takes the account's profile folder from the system,
// which the environment cannot change; here USERPROFILE, which names that same folder for a
// normal start, comes first when it names a folder, so that on Windows too the environment
// decides, as HOME does on Unix (each test gives itself a home of its own that way).
QString user_home_dir();
