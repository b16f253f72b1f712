#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

// The throwaway keyring of scripts/services/keyring.sh, which marks its environment; without
// it the test skips (outside CI) or fails (in CI). A real keyring is never used.
#define REQUIRE_TEST_KEYRING()                                                                 \
    do {                                                                                       \
        if (qEnvironmentVariableIsEmpty("QUARNVEIL_TEST_KEYRING")) {                           \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                           \
                QFAIL("no throwaway keyring (CI=true)");                                       \
            QSKIP("no throwaway keyring; run under scripts/with-services");                    \
        }                                                                                      \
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
