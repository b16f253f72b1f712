/*
 * Fixes the credential store at compile time, by Q_OS_WIN, so callers need no platform checks.
 */
#include "profiles/store/credential_store.h"

#if defined(Q_OS_WIN)
#include "profiles/store/windows_credential_store.h"
#else
#include "profiles/store/keychain_credential_store.h"
#endif

// The one place that picks the platform's store.
std::unique_ptr<CredentialStore> make_platform_credential_store(const QString &service)
{
#if defined(Q_OS_WIN)
    return make_windows_credential_store(service);
#else
    // Without a second argument, prompts wait up to PROMPT_LIMIT, five minutes.
    return make_keychain_credential_store(service);
#endif
}
