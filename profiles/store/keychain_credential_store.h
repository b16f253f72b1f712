#pragma once

#include "profiles/store/credential_store.h"

#include <chrono>
#include <memory>

// How long a prompt of the store's own (an unlock dialog, the password of a new keyring) is
// waited for while it is on screen: the user may take a while, and nothing else can happen
// meanwhile.
inline constexpr std::chrono::milliseconds PROMPT_LIMIT = std::chrono::minutes(5);

// The credential store of QtKeychain: the Secret Service (through libsecret) on Linux, the
// Keychain on macOS. Entries go under the service name given. On the Secret Service a locked
// keyring is unlocked, and a missing one made, through the service's prompt, which is waited
// for up to `prompt_limit` whatever the request's own deadline.
std::unique_ptr<CredentialStore>
make_keychain_credential_store(const QString &service,
                               std::chrono::milliseconds prompt_limit = PROMPT_LIMIT);
