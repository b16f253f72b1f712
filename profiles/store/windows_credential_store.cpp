/*
 * Keeps passwords as generic credentials in the Windows Credential Manager, behind the
 * CredentialStore interface. Reading, writing and removing build the entry's name from the service
 * and the key with the same function, so they reach the same entry. A write is first checked
 * against the size limits and refused with a readable reason. Windows failures come back as a
 * Failed result with the system's text.
 */
#include "profiles/store/windows_credential_store.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

// wincred.h needs the types of windows.h.
#include <windows.h>

#include <wincred.h>

namespace {

// Lets a unique_ptr release what CredReadW allocates, which must go back through CredFree and not
// delete.
struct CredentialFree
{
    void operator()(CREDENTIALW *credential) const { CredFree(credential); }
};

// Call it straight after the failed call: another Windows call in between may replace the thread's
// last error.
QString last_error_text()
{
    return qt_error_string(static_cast<int>(GetLastError()));
}

class WindowsCredentialStore final : public CredentialStore
{
public:
    explicit WindowsCredentialStore(const QString &service) : service_(service) { }

protected:
    Result read_entry(const QString &key, QDeadlineTimer) override
    {
        // A named variable, since utf16() points into the string's own buffer, which must outlive
        // the call.
        const QString target = windows_credential_target(service_, key);
        CREDENTIALW *found = nullptr;
        if (!CredReadW(reinterpret_cast<LPCWSTR>(target.utf16()), CRED_TYPE_GENERIC, 0, &found)) {
            if (GetLastError() == ERROR_NOT_FOUND)
                return {Status::NotFound, {}, {}};
            return {Status::Failed, {}, last_error_text()};
        }
        const std::unique_ptr<CREDENTIALW, CredentialFree> credential(found);
        // The blob has no terminating null, so its length comes from CredentialBlobSize. The text
        // is copied before the credential is freed on return.
        return {Status::Ok,
                QString::fromUtf8(reinterpret_cast<const char *>(credential->CredentialBlob),
                                  static_cast<qsizetype>(credential->CredentialBlobSize)),
                {}};
    }

    Result write_entry(const QString &key, const QString &password, QDeadlineTimer) override
    {
        if (const auto refusal = windows_credential_refusal(service_, key, password))
            return {Status::Failed, {}, *refusal};
        // Not const, because TargetName and CredentialBlob take writable pointers; both buffers
        // must live until CredWriteW returns.
        QString target = windows_credential_target(service_, key);
        QByteArray blob = password.toUtf8();
        CREDENTIALW credential = {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = reinterpret_cast<LPWSTR>(target.data());
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        // Kept on this computer for this user, not roamed with the profile.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        const bool written = CredWriteW(&credential, 0);
        // The blob held the secret; it leaves no copy behind in freed memory.
        SecureZeroMemory(blob.data(), static_cast<SIZE_T>(blob.size()));
        if (!written)
            return {Status::Failed, {}, last_error_text()};
        return {};
    }

    Result remove_entry(const QString &key, QDeadlineTimer) override
    {
        const QString target = windows_credential_target(service_, key);
        // An entry that is already absent counts as removed, so removing twice succeeds. The last
        // error is looked at only when the delete failed.
        if (CredDeleteW(reinterpret_cast<LPCWSTR>(target.utf16()), CRED_TYPE_GENERIC, 0)
            || GetLastError() == ERROR_NOT_FOUND)
            return {};
        return {Status::Failed, {}, last_error_text()};
    }

private:
    const QString service_;
};

} // namespace

QString windows_credential_target(const QString &service, const QString &key)
{
    return service + QLatin1Char('/') + key;
}

std::optional<QString> windows_credential_refusal(const QString &service, const QString &key,
                                                  const QString &password)
{
    // The limit is on encoded bytes, not characters: three letters "é" count as 6.
    const qsizetype bytes = password.toUtf8().size();
    if (bytes > WINDOWS_CREDENTIAL_MAX_BYTES) {
        return QStringLiteral("The password is too long for the Windows Credential Manager: it "
                              "takes %1 bytes in UTF-8, and an entry holds at most %2.")
            .arg(bytes)
            .arg(WINDOWS_CREDENTIAL_MAX_BYTES);
    }
    // Counts UTF-16 units with the slash included: service "app" and key "db" give "app/db", 6.
    const qsizetype target_length = windows_credential_target(service, key).size();
    if (target_length > WINDOWS_CREDENTIAL_MAX_TARGET) {
        return QStringLiteral("The server's name, database or user name is too long for the "
                              "Windows Credential Manager: the entry's name takes %1 characters, "
                              "and it may have at most %2.")
            .arg(target_length)
            .arg(WINDOWS_CREDENTIAL_MAX_TARGET);
    }
    return std::nullopt;
}

std::unique_ptr<CredentialStore> make_windows_credential_store(const QString &service)
{
    return std::make_unique<WindowsCredentialStore>(service);
}
