#pragma once

#include "db/backends/database_backend.h"

#include <QtCore/QString>

#include <memory>

class ConnectionProfile;

// Why open_connection opened nothing. The text is the client library's message, or names the
// profile key that is missing or holds the wrong type, or the "type" that names no kind; for a
// kind whose support the build lacks it is missing_support_message, and nothing was tried.
class OpenError : public DatabaseError
{
public:
    OpenError(const QString &message, bool missing_support);
    bool missing_support() const noexcept { return missing_support_; }

private:
    bool missing_support_;
};

// Opens the connection that the profile describes: its "type" picks the kind; SQLite takes
// "file", the server kinds "host", "port", "username", "password" and "database", each
// without a fallback. Every failure is an OpenError.
std::unique_ptr<Connection> open_connection(const ConnectionProfile &profile);

// Opens the profile's connection and closes it again at once; every failure, of the close
// too, is an OpenError.
void try_connection(const ConnectionProfile &profile);

// The profile's text under the key, read without a fallback; an OpenError naming the key
// when it is missing or holds no text.
QString required_text(const ConnectionProfile &profile, const char *key);
