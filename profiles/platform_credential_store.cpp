#include "profiles/credential_store.h"

#include "profiles/keychain_credential_store.h"

// The one place that picks the platform's store.
std::unique_ptr<CredentialStore> make_platform_credential_store()
{
    return make_keychain_credential_store();
}
