#pragma once

#include "profiles/store/credential_store.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

// The Windows Credential Manager as the platform's credential store: one generic credential
// per key, named windows_credential_target(service, key), holding the password as UTF-8, kept on
// this computer for this user. make_platform_credential_store() gives it on Windows. Its calls
// return at once, so it needs no deadline.
std::unique_ptr<CredentialStore> make_windows_credential_store(const QString &service);

// The most bytes a generic credential holds on Windows (5 × 512, Microsoft's documented
// CRED_MAX_CREDENTIAL_BLOB_SIZE; MinGW's wincred.h still has the old 512). Wine takes more, so
// the store checks the limit itself instead of learning it on the user's computer.
inline constexpr qsizetype WINDOWS_CREDENTIAL_MAX_BYTES = 5 * 512;
// The longest name of a generic credential (CRED_MAX_GENERIC_TARGET_NAME_LENGTH).
inline constexpr qsizetype WINDOWS_CREDENTIAL_MAX_TARGET = 32767;

// The credential's name: the service ("Quarnveil"), "/" and the key, as the Credential Manager
// lists it.
QString windows_credential_target(const QString &service, const QString &key);

// Why Windows cannot take this entry (a password or a name beyond its limits), or nothing.
// The text never holds the password.
std::optional<QString> windows_credential_refusal(const QString &service, const QString &key,
                                                  const QString &password);
