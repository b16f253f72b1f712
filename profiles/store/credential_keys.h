#pragma once

#include "common/connection_profile.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

// The key of each profile's entry in the credential store, in list order; nothing for a
// profile that is no server profile. A key is made of the server's identity (kind, user name,
// host, port, database, each percent-encoded so that no value can pass for the separators
// around it) and the profile's ordinal among the profiles of the list with that same identity:
// PostgreSQL://app@db.example:5432/shop#1. So profiles with equal names never share an entry,
// a rename keeps the entry, and moving a profile among others of other servers keeps its key.
std::vector<std::optional<QString>> credential_keys(const std::vector<ConnectionProfile> &profiles);

// What the list's keys mean: a digest of its server profiles, in order, with their keys (the
// password left out). Lists that give the same text give each key to the same profile, so
// that an entry made for one of them serves the other.
QString credential_tag(const std::vector<ConnectionProfile> &profiles);

// The key of the entry in which a save keeps the passwords that it writes after the file
// (profiles/store/profile_passwords.h); it looks like no profile's key.
inline constexpr char PENDING_SAVE_KEY[] = "pending save";
