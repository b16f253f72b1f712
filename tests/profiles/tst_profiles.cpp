#include "app/main_window.h"
#include "memory_credential_store.h"
#include "profile_fixtures.h"
#include "profiles/connection_file.h"
#include "profiles/credential_store.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_main.h"
#include "test_keyring.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QUuid>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>

#include <memory>

using connection_file::LineEnd;

namespace {

// The example list as the dialog makes it, the server profile with its password.
std::vector<ConnectionProfile> example_list(const QString &password)
{
    ConnectionProfile sqlite;
    sqlite.set_text("type", QStringLiteral("SQLite"));
    sqlite.set_text("name", QStringLiteral("SQLite Connection"));
    sqlite.set_text("file", QStringLiteral("C:/data/shop.db"));
    ConnectionProfile mysql;
    mysql.set_text("type", QStringLiteral("MySQL"));
    mysql.set_text("name", QStringLiteral("MySQL Connection"));
    mysql.set_text("host", QStringLiteral("localhost"));
    mysql.set_integer("port", 3306);
    mysql.set_text("database", QStringLiteral("shop"));
    mysql.set_text("username", QStringLiteral("app"));
    mysql.set_text("password", password);
    return {sqlite, mysql};
}

ConnectionProfile server_profile(const QString &name, const QString &host, const QString &user,
                                 const QString &password)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("PostgreSQL"));
    profile.set_text("name", name);
    profile.set_text("host", host);
    profile.set_integer("port", 5432);
    profile.set_text("database", QStringLiteral("shop"));
    profile.set_text("username", user);
    profile.set_text("password", password);
    return profile;
}

// A host of this test alone: the throwaway keyring lives as long as the whole suite run.
QString unique_host()
{
    return QStringLiteral("db-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

QString unique_secret()
{
    return QStringLiteral("secret-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

QString key_of(const std::vector<ConnectionProfile> &list, std::size_t index)
{
    return credential_keys(list).at(index).value_or(QString());
}

// What the platform's store holds under the key, read by a store of its own.
CredentialStore::Read stored(const QString &key)
{
    return make_platform_credential_store()->read(key);
}

std::unique_ptr<ProfilePasswords> memory_passwords(std::shared_ptr<MemoryVault> vault)
{
    return std::make_unique<ProfilePasswords>(std::make_unique<MemoryCredentialStore>(vault));
}

} // namespace

class TestProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    // Keys and the bookkeeping of the credential store.
    void credential_keys_tell_identities_apart_data();
    void credential_keys_tell_identities_apart();
    void credential_keys_within_one_list();
    void fill_reads_only_profiles_without_a_password();
    void saves_touch_only_what_changed();
    void unreadable_entry_is_left_alone();
    void refused_entries_are_reported_by_profile();

    // The window's operations.
    void window_reads_the_file_at_construction();
    void save_writes_the_example_byte_exact();
    void hand_typed_text_round_trips();
    void bad_files_give_an_empty_list_silently_data();
    void bad_files_give_an_empty_list_silently();
    void unusable_content_is_copied_aside_before_a_save();
    void unreadable_file_is_not_replaced();
    void failed_write_warns_and_keeps_the_change_data();
    void failed_write_warns_and_keeps_the_change();
    void refused_password_still_writes_the_file();
    void selector_rebuild_data();
    void selector_rebuild();

    // The real keyring.
    void passwords_round_trip_through_the_keyring();
    void file_password_moves_into_the_keyring();
    void keyring_entries_follow_the_list();

private:
    QString path() const { return home_->file(QString::fromLatin1(connection_file::FILE_NAME)); }

    std::unique_ptr<TempHome> home_;
};

void TestProfiles::credential_keys_tell_identities_apart_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("same_key");

    const QByteArray base =
        R"({"type":"MySQL","name":"A","host":"h","port":3306,"database":"d","username":"u"})";
    QTest::newRow("renamed") << base
                             << QByteArray(R"({"type":"MySQL","name":"B","host":"h","port":3306,
                                              "database":"d","username":"u"})")
                             << true;
    QTest::newRow("other password, extra key, other order")
        << base
        << QByteArray(R"({"username":"u","type":"MySQL","name":"A","host":"h","port":3306,
                         "database":"d","password":"x","note":1})")
        << true;
    QTest::newRow("equal name, other user")
        << base << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":3306,
                                 "database":"d","username":"v"})")
        << false;
    QTest::newRow("other host") << base
                                << QByteArray(R"({"type":"MySQL","name":"A","host":"g",
                                                 "port":3306,"database":"d","username":"u"})")
                                << false;
    QTest::newRow("other port") << base
                                << QByteArray(R"({"type":"MySQL","name":"A","host":"h",
                                                 "port":3307,"database":"d","username":"u"})")
                                << false;
    QTest::newRow("other database")
        << base << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":3306,
                                 "database":"e","username":"u"})")
        << false;
    QTest::newRow("other kind") << base
                                << QByteArray(R"({"type":"PostgreSQL","name":"A","host":"h",
                                                 "port":3306,"database":"d","username":"u"})")
                                << false;
    QTest::newRow("separator moved between fields")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"b@h","port":1,"username":"u"})")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":1,"username":"u@b"})")
        << false;
    QTest::newRow("database against path in host")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"h:1/d","port":1,"database":""})")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":1,"database":"d"})")
        << false;
}

void TestProfiles::credential_keys_tell_identities_apart()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, same_key);

    const auto a = credential_keys({ConnectionProfile(Json::parse(first.toStdString()))});
    const auto b = credential_keys({ConnectionProfile(Json::parse(second.toStdString()))});
    QVERIFY(a.at(0) && b.at(0));
    QCOMPARE(*a[0] == *b[0], same_key);
}

void TestProfiles::credential_keys_within_one_list()
{
    const QString h = QStringLiteral("h");
    const QString u = QStringLiteral("u");
    const auto a1 = server_profile(QStringLiteral("A"), h, u, {});
    const auto a2 = server_profile(QStringLiteral("A"), h, u, {});
    const auto b = server_profile(QStringLiteral("B"), QStringLiteral("g"), u, {});
    const auto sqlite = example_list({}).at(0);

    const auto keys = credential_keys({a1, sqlite, a2, b});
    QVERIFY(keys[0] && keys[2] && keys[3]);
    QVERIFY(!keys[1]);
    QVERIFY(*keys[0] != *keys[2]); // one server and login twice: told apart by their order
    QVERIFY(*keys[0] != *keys[3]);

    // Moving a profile among others of other servers keeps its key.
    const auto moved = credential_keys({b, a1, sqlite, a2});
    QCOMPARE(*moved[0], *keys[3]);
    QCOMPARE(*moved[1], *keys[0]);
    QCOMPARE(*moved[3], *keys[2]);
}

void TestProfiles::fill_reads_only_profiles_without_a_password()
{
    auto list = parse_list(R"([
      {"type":"MySQL","name":"a","host":"h","port":3306,"database":"d","username":"u"},
      {"type":"PostgreSQL","name":"b","host":"h","port":5432,"username":"u","password":"from-file"},
      {"type":"PostgreSQL","name":"c","host":"other","port":5432,"username":"u"},
      {"type":"SQLite","name":"s","file":"x.db"},
      {"type":"MySQL","name":"e","password":null,"host":"h"}])");
    const auto keys = credential_keys(list);
    auto vault = std::make_shared<MemoryVault>();
    vault->entries[*keys[0]] = QStringLiteral("stored-a");
    vault->entries[*keys[1]] = QStringLiteral("stale-b");

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    passwords.fill(list);
    QCOMPARE(list[0].text("password"), QStringLiteral("stored-a"));
    QCOMPARE(list[1].text("password"), QStringLiteral("from-file"));
    QCOMPARE(list[2].text("password"), QString());
    QVERIFY(!list[3].has("password"));
    QCOMPARE(list[4].text("password"), QString());
    QCOMPARE(vault->reads, (QStringList{*keys[0], *keys[2], *keys[4]}));
    // The missing password goes last, after the file's own keys.
    QVERIFY(list[2].json().back() == Json(""));
}

void TestProfiles::saves_touch_only_what_changed()
{
    auto vault = std::make_shared<MemoryVault>();
    vault->entries[QStringLiteral("another program's entry")] = QStringLiteral("x");
    std::vector<ConnectionProfile> list{
        server_profile(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("u"), {}),
        server_profile(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("u"), {}),
        server_profile(QStringLiteral("C"), QStringLiteral("g"), QStringLiteral("u"), {})};
    for (auto &profile : list)
        profile.remove("password");
    const auto keys = credential_keys(list);
    vault->entries[*keys[0]] = QStringLiteral("pa");
    vault->entries[*keys[1]] = QStringLiteral("pb");
    vault->entries[*keys[2]] = QStringLiteral("pc");

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    passwords.fill(list);
    auto save = [&] {
        vault->writes.clear();
        vault->removals.clear();
        QCOMPARE(passwords.store(list), QStringList());
        QCOMPARE(passwords.remove_stale(list), QStringList());
    };

    save();
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->removals, QStringList());

    list[0].set_text("name", QStringLiteral("renamed"));
    save();
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->removals, QStringList());

    list[0].set_text("password", QStringLiteral("pa2"));
    save();
    QCOMPARE(vault->writes, QStringList{*keys[0]});
    QCOMPARE(vault->entries.at(*keys[0]), QStringLiteral("pa2"));

    // The second of two equal logins takes the first one's place and entry.
    list.erase(list.begin());
    save();
    QCOMPARE(vault->writes, QStringList{*keys[0]});
    QCOMPARE(vault->removals, QStringList{*keys[1]});
    QCOMPARE(vault->entries.at(*keys[0]), QStringLiteral("pb"));

    list[1].set_text("host", QStringLiteral("moved"));
    save();
    QCOMPARE(vault->writes, QStringList{key_of(list, 1)});
    QCOMPARE(vault->removals, QStringList{*keys[2]});
    QCOMPARE(vault->entries.at(key_of(list, 1)), QStringLiteral("pc"));

    list.clear();
    save();
    QCOMPARE(vault->entries.size(), std::size_t(1));
    QVERIFY(vault->entries.count(QStringLiteral("another program's entry")) == 1);
}

void TestProfiles::unreadable_entry_is_left_alone()
{
    auto vault = std::make_shared<MemoryVault>();
    std::vector<ConnectionProfile> list{
        server_profile(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("u"), {})};
    list[0].remove("password");
    const QString key = key_of(list, 0);
    vault->entries[key] = QStringLiteral("kept");
    vault->unreadable.insert(key);

    {
        ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
        auto loaded = list;
        passwords.fill(loaded);
        QCOMPARE(loaded[0].text("password"), QString());
        QCOMPARE(passwords.store(loaded), QStringList());
        QCOMPARE(vault->writes, QStringList());
        // Until the user sets one.
        loaded[0].set_text("password", QStringLiteral("new"));
        QCOMPARE(passwords.store(loaded), QStringList());
        QCOMPARE(vault->entries.at(key), QStringLiteral("new"));
    }
    vault->entries[key] = QStringLiteral("kept");
    vault->writes.clear();
    {
        ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
        auto loaded = list;
        passwords.fill(loaded);
        loaded.clear();
        QCOMPARE(passwords.store(loaded), QStringList());
        QCOMPARE(passwords.remove_stale(loaded), QStringList());
        QCOMPARE(vault->removals, QStringList());
        QCOMPARE(vault->entries.at(key), QStringLiteral("kept"));
        // The same login made anew, still without a password, leaves it alone as well.
        loaded = list;
        loaded[0].set_text("password", QString());
        QCOMPARE(passwords.store(loaded), QStringList());
        QCOMPARE(vault->writes, QStringList());
    }
}

void TestProfiles::refused_entries_are_reported_by_profile()
{
    auto vault = std::make_shared<MemoryVault>();
    const QString secret = unique_secret();
    std::vector<ConnectionProfile> list{
        server_profile(QStringLiteral("Prod \"eu\""), QStringLiteral("h"), QStringLiteral("u"),
                       secret),
        server_profile(QStringLiteral("Other"), QStringLiteral("g"), QStringLiteral("u"), secret)};
    const QString key = key_of(list, 0);
    vault->refusing.insert(key);

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    passwords.fill(list);
    const QStringList errors = passwords.store(list);
    QCOMPARE(errors, QStringList{QStringLiteral(
                         "Could not store the password of \"Prod \"eu\"\": the vault refused")});
    QCOMPARE(vault->entries.at(key_of(list, 1)), secret);
    // Nothing is taken as stored: the next save tries again.
    QCOMPARE(passwords.store(list).size(), 1);
    QCOMPARE(vault->writes.count(key), 2);

    // An entry this run wrote and can no longer remove.
    vault->refusing.insert(key_of(list, 1));
    list.pop_back();
    const QStringList removal = passwords.remove_stale(list);
    QCOMPARE(removal.size(), 1);
    QVERIFY2(removal[0].contains(QStringLiteral("the vault refused")), qPrintable(removal[0]));
    QVERIFY(!removal[0].contains(secret));
}

void TestProfiles::window_reads_the_file_at_construction()
{
    const QByteArray bytes = R"([{"type":"SQLite","name":"Second","file":"b.db","mine":[1]},
                                 {"name":"First","type":"SQLite","file":"a.db"},
                                 {"type":"SQLite","name":"Second","file":"c.db"}])";
    QVERIFY(write_file(path(), bytes));
    ModalAnswerer modals;
    SQLManagerWindow window;
    QCOMPARE(dump_list(window.connections), dump_list(parse_list(bytes)));
    QCOMPARE(window.connection_combo->count(), 3);
    QCOMPARE(window.connection_combo->itemText(0), QStringLiteral("Second"));
    QCOMPARE(window.connection_combo->itemText(1), QStringLiteral("First"));
    QCOMPARE(window.connection_combo->currentIndex(), 0);
    QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
    QCOMPARE(read_file(path()), bytes); // nothing is written at start-up
}

void TestProfiles::save_writes_the_example_byte_exact()
{
    ModalAnswerer modals;
    SQLManagerWindow window;
    auto vault = std::make_shared<MemoryVault>();
    window.passwords = memory_passwords(vault);
    window.connections = example_list(QStringLiteral("pw"));
    window.save_connections();

    const QByteArray expected = with_line_end(EXAMPLE_LF, connection_file::platform_line_end());
    QCOMPARE(read_file(path()), expected);
    QCOMPARE(expected.size(), connection_file::platform_line_end() == LineEnd::LF ? 247 : 261);
    QCOMPARE(vault->entries.at(key_of(window.connections, 1)), QStringLiteral("pw"));
    QVERIFY(!QFileInfo::exists(path() + QStringLiteral(".bak")));
#ifdef Q_OS_UNIX
    QCOMPARE(QFile::permissions(path()), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // An existing file keeps the permissions it has.
    const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                        | QFileDevice::WriteUser | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path(), shared));
    window.connections.pop_back();
    window.save_connections();
    QCOMPARE(QFile::permissions(path()), shared);
#endif
    window.connections.clear();
    window.save_connections();
    QCOMPARE(read_file(path()), QByteArray("[]"));
    QVERIFY(vault->entries.empty());
    QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
}

void TestProfiles::hand_typed_text_round_trips()
{
    const QString name = QStringLiteral("Caf\u00e9 \u00e4 \U0001F600 \"q\"");
    const QString file = QStringLiteral("C:\\data\\shop.db");
    {
        SQLManagerWindow window;
        ConnectionProfile profile;
        profile.set_text("type", QStringLiteral("SQLite"));
        profile.set_text("name", name);
        profile.set_text("file", file);
        window.connections = {profile};
        window.save_connections();
    }
    const QByteArray bytes = read_file(path());
    QVERIFY2(bytes.contains(R"("name": "Caf\u00e9 \u00e4 \ud83d\ude00 \"q\"")"), bytes.constData());
    QVERIFY2(bytes.contains(R"("file": "C:\\data\\shop.db")"), bytes.constData());
    SQLManagerWindow window;
    QCOMPARE(window.connections.size(), std::size_t(1));
    QCOMPARE(window.connections[0].text("name"), name);
    QCOMPARE(window.connections[0].text("file"), file);
    QCOMPARE(window.connection_combo->currentText(), name);
}

void TestProfiles::bad_files_give_an_empty_list_silently_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("unreadable");

    QTest::newRow("empty array") << QByteArray("[]") << false << false;
    QTest::newRow("not JSON") << QByteArray("[{\"type\": \"SQLite\",") << false << false;
    QTest::newRow("empty file") << QByteArray() << false << false;
    QTest::newRow("no array") << QByteArray(R"({"type":"SQLite","name":"a"})") << false << false;
    QTest::newRow("Latin-1 bytes") << QByteArray("[{\"name\":\"\xe4\"}]") << false << false;
    QTest::newRow("directory at the path") << QByteArray() << true << false;
    QTest::newRow("unreadable file") << QByteArray(R"([{"name":"a"}])") << false << true;
}

void TestProfiles::bad_files_give_an_empty_list_silently()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, directory);
    QFETCH(bool, unreadable);
#ifdef Q_OS_WIN
    if (QByteArray(QTest::currentDataTag()) == "Latin-1 bytes")
        QSKIP("the locale's code page reads these bytes");
    if (unreadable)
        QSKIP("permission bits cannot keep the owner from reading on Windows (an ACL can)");
#endif
    if (unreadable && running_as_root())
        QSKIP("root reads every file; the suite runs this as an unprivileged user");

    if (directory)
        QVERIFY(QDir(home_->path()).mkdir(QString::fromLatin1(connection_file::FILE_NAME)));
    else
        QVERIFY(write_file(path(), bytes));
    if (unreadable)
        QVERIFY(QFile::setPermissions(path(), QFileDevice::Permissions()));

    ModalAnswerer modals;
    {
        SQLManagerWindow window;
        QVERIFY(window.connections.empty());
        QCOMPARE(window.connection_combo->count(), 0);
        QCOMPARE(window.connection_combo->currentIndex(), -1);
    }
    QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
    if (unreadable)
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(QFileInfo(path()).isDir(), directory);
    if (!directory)
        QCOMPARE(read_file(path()), bytes);
    QCOMPARE(QDir(home_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QString::fromLatin1(connection_file::FILE_NAME)});
}

void TestProfiles::unusable_content_is_copied_aside_before_a_save()
{
    const QByteArray first = R"([{"type":"SQLite","name":"kept","file":"a.db"}, 42, {"name": 7}])";
    const QString backup = path() + QStringLiteral(".bak");
    QVERIFY(write_file(path(), first));
#ifdef Q_OS_UNIX
    QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
#endif
    {
        SQLManagerWindow window;
        QCOMPARE(window.connections.size(), std::size_t(1));
        QVERIFY(!QFileInfo::exists(backup)); // reading changes nothing
        window.save_connections();
        QCOMPARE(read_file(backup), first);
        QCOMPARE(read_file(path()), connection_file::encode(window.connections));
#ifdef Q_OS_UNIX
        QCOMPARE(QFile::permissions(backup), QFile::permissions(path()));
#endif
        // Copied once: the file is the list's own from now on.
        window.connections.clear();
        window.save_connections();
        QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".1")));
    }
    {
        // A file that is all in the list is replaced without a copy.
        SQLManagerWindow window;
        window.save_connections();
        QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".1")));
    }
    const QByteArray second = "not JSON at all";
    QVERIFY(write_file(path(), second));
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        QVERIFY(window.connections.empty());
        window.save_connections();
        QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
    }
    QCOMPARE(read_file(backup), first);
    QCOMPARE(read_file(backup + QStringLiteral(".1")), second);
    QCOMPARE(read_file(path()), QByteArray("[]"));
}

void TestProfiles::unreadable_file_is_not_replaced()
{
#ifdef Q_OS_WIN
    QSKIP("permission bits cannot keep the owner from reading on Windows (an ACL can)");
#endif
    if (running_as_root())
        QSKIP("root reads every file; the suite runs this as an unprivileged user");
    const QByteArray bytes = R"([{"type":"SQLite","name":"a","file":"a.db"}])";
    QVERIFY(write_file(path(), bytes));
    QVERIFY(QFile::setPermissions(path(), QFileDevice::WriteOwner));

    ModalAnswerer modals;
    SQLManagerWindow window;
    QVERIFY(window.connections.empty());
    window.connections = example_list({});
    window.connections.pop_back();
    window.save_connections();
    QCOMPARE(modals.boxes().size(), 1);
    QCOMPARE(modals.last().title, QStringLiteral("Error"));
    QVERIFY2(modals.last().text.startsWith(QStringLiteral("Failed to save connections:\nCould not "
                                                          "copy ")),
             qPrintable(modals.last().text));
    QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(read_file(path()), bytes);
}

void TestProfiles::failed_write_warns_and_keeps_the_change_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("directory at the path") << true;
    QTest::newRow("read-only file") << false;
}

void TestProfiles::failed_write_warns_and_keeps_the_change()
{
    QFETCH(bool, directory);
    if (!directory && running_as_root())
        QSKIP("root writes every file; the suite runs this as an unprivileged user");
    if (directory) {
        QVERIFY(QDir(home_->path()).mkdir(QString::fromLatin1(connection_file::FILE_NAME)));
    } else {
        QVERIFY(write_file(path(), "[]"));
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::ReadUser));
    }
    QString system_error;
    {
        QSaveFile probe(path());
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        system_error = probe.errorString();
    }
    QVERIFY(!system_error.isEmpty());

    ModalAnswerer modals;
    SQLManagerWindow window;
    window.connections = example_list({});
    window.connections.pop_back();
    window.save_connections();
    window.update_connection_combo();

    QCOMPARE(modals.boxes().size(), 1);
    const ModalAnswerer::Box box = modals.last();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Failed to save connections:\n") + system_error);
    QCOMPARE(box.parent, &window);
    QCOMPARE(window.connections.size(), std::size_t(1));
    QCOMPARE(window.connection_combo->count(), 1);
    QCOMPARE(window.connection_combo->currentText(), QStringLiteral("SQLite Connection"));
    QCOMPARE(QFileInfo(path()).isDir(), directory);
    if (!directory)
        QCOMPARE(read_file(path()), QByteArray("[]"));
}

void TestProfiles::refused_password_still_writes_the_file()
{
    ModalAnswerer modals;
    SQLManagerWindow window;
    auto vault = std::make_shared<MemoryVault>();
    window.passwords = memory_passwords(vault);
    const QString secret = unique_secret();
    window.connections = example_list(secret);
    vault->refusing.insert(key_of(window.connections, 1));
    window.save_connections();

    QCOMPARE(read_file(path()), with_line_end(EXAMPLE_LF, connection_file::platform_line_end()));
    QCOMPARE(modals.boxes().size(), 1);
    QCOMPARE(modals.last().title, QStringLiteral("Error"));
    QCOMPARE(modals.last().text, QStringLiteral("Failed to save connections:\nCould not store the "
                                                "password of \"MySQL Connection\": the vault "
                                                "refused"));
    QCOMPARE(files_containing(home_->path(), secret.toUtf8()), QStringList());
    QCOMPARE(files_containing(qEnvironmentVariable("XDG_CONFIG_HOME"), secret.toUtf8()),
             QStringList());
}

void TestProfiles::selector_rebuild_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("expected_index");
    QTest::addColumn<QStringList>("emitted");

    const QStringList aba{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")};
    const QString none;
    QTest::newRow("A B A, the second A current: the first A")
        << aba << 2 << aba << 0 << QStringList{none, QStringLiteral("A")};
    QTest::newRow("same profile, not the first")
        << aba << 1 << aba << 1 << QStringList{none, QStringLiteral("A"), QStringLiteral("B")};
    QTest::newRow("same profile, the first")
        << aba << 0 << aba << 0 << QStringList{none, QStringLiteral("A")};
    QTest::newRow("current renamed: the first")
        << aba << 1 << QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("A")}
        << 0 << QStringList{none, QStringLiteral("A")};
    QTest::newRow("exact case")
        << QStringList{QStringLiteral("a"), QStringLiteral("A")} << 1
        << QStringList{QStringLiteral("a"), QStringLiteral("A")} << 1
        << QStringList{none, QStringLiteral("a"), QStringLiteral("A")};
    QTest::newRow("no partial match")
        << QStringList{QStringLiteral("Prod"), QStringLiteral("Pro")} << 1
        << QStringList{QStringLiteral("Prod")} << 0 << QStringList{none, QStringLiteral("Prod")};
    QTest::newRow("last profile deleted")
        << QStringList{QStringLiteral("A")} << 0 << QStringList() << -1 << QStringList{none};
    QTest::newRow("first profile") << QStringList() << -1 << QStringList{QStringLiteral("A")} << 0
                                   << QStringList{QStringLiteral("A")};
}

void TestProfiles::selector_rebuild()
{
    QFETCH(QStringList, before);
    QFETCH(int, current);
    QFETCH(QStringList, after);
    QFETCH(int, expected_index);
    QFETCH(QStringList, emitted);

    auto profiles = [](const QStringList &names) {
        std::vector<ConnectionProfile> list;
        for (const QString &name : names) {
            ConnectionProfile profile;
            profile.set_text("type", QStringLiteral("SQLite"));
            profile.set_text("name", name);
            list.push_back(profile);
        }
        return list;
    };
    SQLManagerWindow window;
    window.connections = profiles(before);
    window.update_connection_combo();
    window.connection_combo->setCurrentIndex(current);
    QCOMPARE(window.connection_combo->currentIndex(), current);

    QSignalSpy spy(window.connection_combo, &QComboBox::currentTextChanged);
    window.connections = profiles(after);
    window.update_connection_combo();

    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << arguments.at(0).toString();
    QCOMPARE(texts, emitted);
    QCOMPARE(window.connection_combo->currentIndex(), expected_index);
    QCOMPARE(window.connection_combo->count(), int(after.size()));
    for (int i = 0; i < after.size(); ++i) {
        QCOMPARE(window.connection_combo->itemText(i), after[i]);
        QVERIFY(window.connection_combo->itemIcon(i).isNull());
        QVERIFY(!window.connection_combo->itemData(i).isValid());
    }
}

void TestProfiles::passwords_round_trip_through_the_keyring()
{
    REQUIRE_TEST_KEYRING();
    const QString secret = unique_secret();
    const QString host = unique_host();
    std::vector<ConnectionProfile> saved{
        server_profile(QStringLiteral("P"), host, QStringLiteral("app"), secret),
        example_list({}).at(0)};
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        window.connections = saved;
        window.save_connections();
        QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
    }
    const QByteArray bytes = read_file(path());
    QVERIFY(!bytes.contains("password"));
    QVERIFY(!bytes.contains(secret.toUtf8()));
    const CredentialStore::Read read = stored(key_of(saved, 0));
    QCOMPARE(read.status, CredentialStore::Read::Found);
    QCOMPARE(read.password, secret);

    SQLManagerWindow window;
    QCOMPARE(dump_list(window.connections), dump_list(saved));
    // Never in the clear: not the insecure fallback's settings, nor any other file of ours.
    QCOMPARE(files_containing(home_->path(), secret.toUtf8()), QStringList());
    QCOMPARE(files_containing(qEnvironmentVariable("XDG_CONFIG_HOME"), secret.toUtf8()),
             QStringList());

    window.connections.clear();
    window.save_connections();
    QCOMPARE(stored(key_of(saved, 0)).status, CredentialStore::Read::NotFound);
}

void TestProfiles::file_password_moves_into_the_keyring()
{
    REQUIRE_TEST_KEYRING();
    const QString secret = unique_secret();
    const QString host = unique_host();
    const QByteArray bytes = QStringLiteral(R"([{"type":"MySQL","name":"M","host":"%1",
        "port":3306,"database":"shop","username":"app","password":"%2","mine":true}])")
                                 .arg(host, secret)
                                 .toUtf8();
    QVERIFY(write_file(path(), bytes));
    const QString key = key_of(parse_list(bytes), 0);
    {
        SQLManagerWindow window;
        QCOMPARE(window.connections.at(0).text("password"), secret);
        QCOMPARE(read_file(path()), bytes);
        window.save_connections();
    }
    const QByteArray written = read_file(path());
    QVERIFY2(!written.contains("password") && !written.contains(secret.toUtf8()),
             written.constData());
    QVERIFY(written.contains("\"mine\": true"));
    QVERIFY(!QFileInfo::exists(path() + QStringLiteral(".bak")));
    QCOMPARE(stored(key).password, secret);

    SQLManagerWindow window;
    QCOMPARE(window.connections.at(0).text("password"), secret);
    window.connections.clear();
    window.save_connections();
    QCOMPARE(stored(key).status, CredentialStore::Read::NotFound);
}

void TestProfiles::keyring_entries_follow_the_list()
{
    REQUIRE_TEST_KEYRING();
    const QString host = unique_host();
    const QString other_host = unique_host();
    const QStringList secrets{unique_secret(), unique_secret(), unique_secret()};
    // Equal names: twice the same login, once another user on that server.
    std::vector<ConnectionProfile> list{
        server_profile(QStringLiteral("A"), host, QStringLiteral("u1"), secrets[0]),
        server_profile(QStringLiteral("A"), host, QStringLiteral("u1"), secrets[1]),
        server_profile(QStringLiteral("A"), host, QStringLiteral("u2"), secrets[2])};
    auto save_and_reload = [&] {
        {
            ModalAnswerer modals;
            SQLManagerWindow window;
            window.connections = list;
            window.save_connections();
            QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
        }
        SQLManagerWindow window;
        QCOMPARE(dump_list(window.connections), dump_list(list));
    };
    save_and_reload();
    const auto first_keys = credential_keys(list);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(stored(*first_keys[i]).password, secrets[i]);

    list[0].set_text("name", QStringLiteral("renamed"));
    save_and_reload();

    // A window that loaded the list removes what its list no longer has.
    auto change = [&](auto edit) {
        ModalAnswerer modals;
        SQLManagerWindow window;
        edit(window.connections);
        window.save_connections();
        QVERIFY2(modals.boxes().isEmpty(), qPrintable(::describe(modals.boxes())));
        list = window.connections;
    };
    change([&](std::vector<ConnectionProfile> &connections) {
        connections[2].set_text("host", other_host);
    });
    QCOMPARE(stored(*first_keys[2]).status, CredentialStore::Read::NotFound);
    QCOMPARE(stored(key_of(list, 2)).password, secrets[2]);

    change([](std::vector<ConnectionProfile> &connections) {
        connections.erase(connections.begin());
    });
    QCOMPARE(stored(*first_keys[0]).password, secrets[1]);
    QCOMPARE(stored(*first_keys[1]).status, CredentialStore::Read::NotFound);
    {
        SQLManagerWindow window;
        QCOMPARE(dump_list(window.connections), dump_list(list));
    }

    change([](std::vector<ConnectionProfile> &connections) { connections.clear(); });
    QCOMPARE(read_file(path()), QByteArray("[]"));
    QCOMPARE(stored(*first_keys[0]).status, CredentialStore::Read::NotFound);
    QCOMPARE(stored(key_of(std::vector<ConnectionProfile>{server_profile(
                                   {}, other_host, QStringLiteral("u2"), {})},
                               0))
                 .status,
             CredentialStore::Read::NotFound);
}

QUARNVEIL_TEST_MAIN(TestProfiles)
#include "tst_profiles.moc"
