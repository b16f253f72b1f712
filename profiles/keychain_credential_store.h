#pragma once

#include "profiles/credential_store.h"

#include <memory>

// The credential store of QtKeychain: the Secret Service (through libsecret) on Linux, the
// Keychain on macOS. Entries go under the service name given.
std::unique_ptr<CredentialStore> make_keychain_credential_store(const QString &service);
