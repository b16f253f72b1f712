#include "app/main_window.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_keys.h"
#include "profiles/store/windows_credential_store.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/test_profiles.h"

#include <QtCore/QUuid>
#include <QtTest/QTest>

#include <memory>

// wincred.h needs the types of windows.h.
#include <windows.h>

#include <wincred.h>

// The Windows Credential Manager behind the credential store, read back through the Win32
// API itself. It runs only where the test command marks the store as a throwaway one (under
// Wine, a prefix made for the run), never against a user's own.
class TestWindowsCredentialStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { REQUIRE_TEST_KEYRING(); }
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void entries_round_trip_data();
    void entries_round_trip();
    void missing_entries();
    void passwords_beyond_the_limit_are_refused_data();
    void passwords_beyond_the_limit_are_refused();
    void a_long_password_saved_from_the_window();

private:
    std::unique_ptr<TempHome> home_;
};

namespace {

QString unique_key()
{
    return QStringLiteral("PostgreSQL://app@db-%1.test:5432/shop#1")
        .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// The generic credential under the target name, as any Windows program reads it; empty when
// there is none.
std::optional<QByteArray> credential_blob(const QString &target)
{
    CREDENTIALW *credential = nullptr;
    if (!CredReadW(reinterpret_cast<LPCWSTR>(target.utf16()), CRED_TYPE_GENERIC, 0, &credential))
        return std::nullopt;
    const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob),
                          static_cast<qsizetype>(credential->CredentialBlobSize));
    CredFree(credential);
    return blob;
}

} // namespace

void TestWindowsCredentialStore::entries_round_trip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("Latin-1") << QStringLiteral("pw-Üx");
    QTest::newRow("empty") << QString();
    QTest::newRow("beyond the BMP, and a NUL") << QString::fromUtf16(u"a\U0001F480b\0c", 6);
    QTest::newRow("at the limit") << QString(WINDOWS_CREDENTIAL_MAX_BYTES / 2, QChar(0xe4));
}

void TestWindowsCredentialStore::entries_round_trip()
{
    QFETCH(QString, password);
    const QString key = unique_key();
    const auto store = platform_store();
    QCOMPARE(store->write(key, QStringLiteral("first")).status, CredentialStore::Status::Ok);
    QCOMPARE(store->write(key, password).status, CredentialStore::Status::Ok);

    const CredentialStore::Result read = store->read(key);
    QCOMPARE(read.status, CredentialStore::Status::Ok);
    QCOMPARE(read.password, password);
    // One generic credential under the program's name, holding the password's UTF-8 bytes.
    QCOMPARE(credential_blob(QStringLiteral("Quarnveil/") + key), password.toUtf8());

    QCOMPARE(store->remove(key).status, CredentialStore::Status::Ok);
    QCOMPARE(credential_blob(QStringLiteral("Quarnveil/") + key), std::nullopt);
    QCOMPARE(store->read(key).status, CredentialStore::Status::NotFound);
}

void TestWindowsCredentialStore::missing_entries()
{
    const QString key = unique_key();
    const auto store = platform_store();
    const CredentialStore::Result read = store->read(key);
    QCOMPARE(read.status, CredentialStore::Status::NotFound);
    QVERIFY(read.error.isEmpty());
    QCOMPARE(store->remove(key).status, CredentialStore::Status::Ok);
}

void TestWindowsCredentialStore::passwords_beyond_the_limit_are_refused_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("bytes");
    QTest::newRow("one byte over") << QString(WINDOWS_CREDENTIAL_MAX_BYTES + 1, QLatin1Char('x'))
                                   << int(WINDOWS_CREDENTIAL_MAX_BYTES + 1);
    QTest::newRow("two-byte characters, one over")
        << QString(WINDOWS_CREDENTIAL_MAX_BYTES / 2 + 1, QChar(0xe4))
        << int(WINDOWS_CREDENTIAL_MAX_BYTES + 2);
    QTest::newRow("64 KiB") << QString(65536, QLatin1Char('y')) << 65536;
}

// Wine takes far more than Windows does; the store refuses what Windows would, and keeps the
// entry that was there.
void TestWindowsCredentialStore::passwords_beyond_the_limit_are_refused()
{
    QFETCH(QString, password);
    QFETCH(int, bytes);
    const QString key = unique_key();
    const auto store = platform_store();
    QCOMPARE(store->write(key, QStringLiteral("kept")).status, CredentialStore::Status::Ok);

    const CredentialStore::Result refused = store->write(key, password);
    QCOMPARE(refused.status, CredentialStore::Status::Failed);
    const QString &error = refused.error;
    QVERIFY2(error.contains(QStringLiteral("too long for the Windows Credential Manager"))
                 && error.contains(QString::number(bytes))
                 && error.contains(QStringLiteral("2560")),
             qPrintable(error));
    QVERIFY(!error.contains(password.left(16)));
    QCOMPARE(store->read(key).password, QStringLiteral("kept"));
    QCOMPARE(store->remove(key).status, CredentialStore::Status::Ok);
}

// Through the window: the save warns with the store's reason, and the file is written all the
// same, without the password, which is in neither the box nor the file.
void TestWindowsCredentialStore::a_long_password_saved_from_the_window()
{
    const QString password = QStringLiteral("z%1").arg(QString(3000, QLatin1Char('q')));
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("MySQL"));
    profile.set_text("name", QStringLiteral("Long"));
    profile.set_text(
        "host", QStringLiteral("db-long-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128)));
    profile.set_integer("port", 3306);
    profile.set_text("database", QStringLiteral("shop"));
    profile.set_text("username", QStringLiteral("app"));
    profile.set_text("password", password);

    ModalAnswerer modals;
    SQLManagerWindow window;
    save_as(window, {profile});
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Saved the connections, but:\nCould not store the password of \"Long\": The "
               "password is too long for the Windows Credential Manager",
               BoxText::Prefix);
    QVERIFY(!modals.last().text.contains(password.left(16)));
    const QByteArray bytes
        = read_file(home_->file(QString::fromLatin1(connection_file::FILE_NAME)));
    QVERIFY2(bytes.contains("\"name\": \"Long\"") && !bytes.contains("qqqq"), bytes.constData());
    QCOMPARE(platform_store()->read(credential_keys(window.connections)[0].value()).status,
             CredentialStore::Status::NotFound);
}

QUARNVEIL_TEST_MAIN(TestWindowsCredentialStore)
#include "tst_windows_credential_store.moc"
