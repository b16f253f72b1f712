#pragma once

#include "profiles/store/credential_store.h"
#include "support/test_profiles.h"

#include <QtCore/QByteArray>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

// The throwaway keyring of scripts/services/keyring.sh, which marks its environment; without
// it the test skips (outside CI) or fails (in CI). A real keyring is never used.
#define REQUIRE_TEST_KEYRING()                                                                     \
    do {                                                                                           \
        if (qEnvironmentVariableIsEmpty("QUARNVEIL_TEST_KEYRING")) {                               \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL("no throwaway keyring (CI=true)");                                           \
            QSKIP("no throwaway keyring; run under scripts/with-services");                        \
        }                                                                                          \
    } while (false)

// Every file under the directory (hidden ones too) whose bytes hold the needle.
inline QStringList files_containing(const QString &dir, const QByteArray &needle)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

// What the platform's store holds under the key, read by a store of its own: the password,
// NO_ENTRY, or the store's failure in angle brackets.
inline const QString NO_ENTRY = QStringLiteral("<no entry>");
inline QString keyring_entry(const QString &key)
{
    const CredentialStore::Result read = platform_store()->read(key);
    switch (read.status) {
    case CredentialStore::Status::Ok:
        return read.password;
    case CredentialStore::Status::NotFound:
        return NO_ENTRY;
    default:
        return QStringLiteral("<%1>").arg(read.error);
    }
}
