#include "app/main_window.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_store.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/test_profiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>

#include <memory>

// The platform's credential store when there is no session bus to reach it: this process
// points the bus address at nothing before any job runs.
class TestStoreUnavailable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("the Credential Manager is part of Windows: no session bus or daemon to take away");
#endif
        QVERIFY(bus_dir_.isValid());
        const QString socket = QDir(bus_dir_.path()).filePath(QStringLiteral("no-bus"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.toLocal8Bit());
        const CredentialStore::Result read = platform_store()->read(QStringLiteral("probe"));
        QCOMPARE(read.status, CredentialStore::Status::Failed);
        QVERIFY(!read.error.isEmpty());
    }
    void init()
    {
        home_ = std::make_unique<TempHome>();
    }
    void cleanup()
    {
        home_.reset();
    }

    void start_up_is_silent_and_leaves_the_entry_alone();
    void password_stays_out_of_the_clear_data();
    void password_stays_out_of_the_clear();

private:
    QString path() const
    {
        return home_->file(QString::fromLatin1(connection_file::FILE_NAME));
    }
    QByteArray file_bytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write_file(const QByteArray &bytes) const
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    void verify_nothing_in_the_clear(const QString &secret) const
    {
        // Neither the connections file, nor the insecure fallback's settings, nor anything else.
        QCOMPARE(files_containing(home_->path(), secret.toUtf8()), QStringList());
        QCOMPARE(files_containing(qEnvironmentVariable("XDG_CONFIG_HOME"), secret.toUtf8()),
                 QStringList());
    }

    QTemporaryDir bus_dir_;
    std::unique_ptr<TempHome> home_;
};

void TestStoreUnavailable::start_up_is_silent_and_leaves_the_entry_alone()
{
    const QByteArray bytes = R"([{"type":"MySQL","name":"M","host":"h","port":3306,
                                  "database":"d","username":"u"}])";
    write_file(bytes);
    ModalAnswerer modals;
    SQLManagerWindow window;
    QCOMPARE(window.connections.size(), std::size_t(1));
    QCOMPARE(window.connections[0].text("password"), QString());
    QCOMPARE(window.connection_combo->count(), 1);

    // Nothing to store: the entry that could not be read is not overwritten with nothing.
    {
        auto renamed = window.connections;
        renamed[0].set_text("name", QStringLiteral("renamed"));
        save_as(window, renamed);
    }
    VERIFY_NO_BOX(modals);
    QVERIFY(file_bytes().contains("\"name\": \"renamed\""));
}

void TestStoreUnavailable::password_stays_out_of_the_clear_data()
{
    QTest::addColumn<bool>("from_file");
    QTest::newRow("set in the program") << false;
    QTest::newRow("found in the file") << true;
}

void TestStoreUnavailable::password_stays_out_of_the_clear()
{
    QFETCH(bool, from_file);
    const QString secret
        = QStringLiteral("secret-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QByteArray profile = R"({"type":"PostgreSQL","name":"Prod","host":"h","port":5432,
                                   "database":"d","username":"u")";
    write_file("[" + profile + (from_file ? ",\"password\":\"" + secret.toUtf8() + "\"}]" : "}]"));

    ModalAnswerer modals;
    SQLManagerWindow window;
    auto edited = window.connections;
    if (!from_file)
        edited.at(0).set_text("password", secret);
    QCOMPARE(edited.at(0).text("password"), secret);
    save_as(window, edited);

    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Saved the connections, but:\nCould not store the password of "
               "\"Prod\": ",
               BoxText::Prefix);
    const QString told = modals.last().text;
    QVERIFY(!told.contains(secret));
    // The file is written all the same, and the password stays in memory for this run.
    QCOMPARE(file_bytes(), connection_file::encode(window.connections));
    QVERIFY(!file_bytes().contains("password"));
    QCOMPARE(window.connections.at(0).text("password"), secret);
    if (from_file) {
        // The password written by hand is kept where it can be found again: in a copy of the
        // file as it was, which only its owner can read, and which the box names.
        const QString copy = path() + QStringLiteral(".bak");
        QVERIFY2(told.endsWith(QStringLiteral("\nThe connections file as it was, with the "
                                              "passwords written in it, is kept in ")
                               + copy),
                 qPrintable(told));
        QCOMPARE(files_containing(home_->path(), secret.toUtf8()), QStringList {copy});
#ifdef Q_OS_UNIX
        QCOMPARE(QFile::permissions(copy) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
        QVERIFY(QFile::remove(copy));
    }
    verify_nothing_in_the_clear(secret);
}

QUARNVEIL_TEST_MAIN(TestStoreUnavailable)
#include "tst_store_unavailable.moc"
