#include "app/main_window.h"
#include "memory_credential_store.h"
#include "profile_fixtures.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_keys.h"
#include "profiles/store/profile_passwords.h"
#include "profiles/store/saved_profiles.h"
#include "support/file_access.h"
#include "support/file_size_limit.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/test_profiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStringDecoder>
#include <QtCore/QStringEncoder>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>

#include <memory>
#include <set>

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

// "A" with "pw-a" and "B" with "pw-b", one login each on one server.
std::vector<ConnectionProfile> two_logins_on_one_server()
{
    return {server_profile(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("u"),
                           QStringLiteral("pw-a")),
            server_profile(QStringLiteral("B"), QStringLiteral("h"), QStringLiteral("u"),
                           QStringLiteral("pw-b"))};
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
    void keys_take_percent_escapes_as_text_data();
    void keys_take_percent_escapes_as_text();
    void fill_reads_only_profiles_without_a_password();
    void saves_keep_every_entry_right_data();
    void saves_keep_every_entry_right();
    void saves_touch_only_what_changed();
    void next_save_finishes_a_stopped_one();
    void unreadable_entry_is_left_alone();
    void store_that_stops_answering_is_asked_no_more();
    void locked_store_keeps_its_passwords();
    void unread_password_is_read_again_data();
    void unread_password_is_read_again();
    void password_read_at_a_save_moves_or_stops_it();
    void failed_saves_keep_unread_passwords_unread();
    void refused_entries_are_reported_by_profile();
    void many_quick_answers_are_no_time_out();
    void one_change_asks_the_store_little_data();
    void one_change_asks_the_store_little();

    // The window's operations.
    void window_reads_the_file_at_construction();
    void save_writes_the_example_byte_exact();
    void hand_typed_text_round_trips();
    void bad_files_give_an_empty_list_data();
    void bad_files_give_an_empty_list();
    void file_in_the_systems_code_page_data();
    void file_in_the_systems_code_page();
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
    void failed_save_gives_no_profile_another_password();
    void two_windows_keep_each_others_passwords();
    void percent_escaped_hosts_keep_their_passwords();

private:
    QString path() const { return home_->file(QString::fromLatin1(connection_file::FILE_NAME)); }

    std::unique_ptr<TempHome> home_;
};

void TestProfiles::credential_keys_tell_identities_apart_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("same_key");

    const QByteArray base
        = R"({"type":"MySQL","name":"A","host":"h","port":3306,"database":"d","username":"u"})";
    QTest::newRow("renamed") << base
                             << QByteArray(R"({"type":"MySQL","name":"B","host":"h","port":3306,
                                              "database":"d","username":"u"})")
                             << true;
    QTest::newRow("other password, extra key, other order")
        << base << QByteArray(R"({"username":"u","type":"MySQL","name":"A","host":"h","port":3306,
                         "database":"d","password":"x","note":1})")
        << true;
    QTest::newRow("equal name, other user")
        << base << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":3306,
                                 "database":"d","username":"v"})")
        << false;
    QTest::newRow("other host") << base << QByteArray(R"({"type":"MySQL","name":"A","host":"g",
                                                 "port":3306,"database":"d","username":"u"})")
                                << false;
    QTest::newRow("other port") << base << QByteArray(R"({"type":"MySQL","name":"A","host":"h",
                                                 "port":3307,"database":"d","username":"u"})")
                                << false;
    QTest::newRow("other database")
        << base << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":3306,
                                 "database":"e","username":"u"})")
        << false;
    QTest::newRow("other kind") << base << QByteArray(R"({"type":"PostgreSQL","name":"A","host":"h",
                                                 "port":3306,"database":"d","username":"u"})")
                                << false;
    QTest::newRow("separator moved between fields")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"b@h","port":1,"username":"u"})")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":1,"username":"u@b"})")
        << false;
    QTest::newRow("database against path in host")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"h:1/d","port":1,"database":""})")
        << QByteArray(R"({"type":"MySQL","name":"A","host":"h","port":1,"database":"d"})") << false;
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

void TestProfiles::keys_take_percent_escapes_as_text_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("keys");

    const auto profile = [](const char *host) {
        return QByteArray(R"({"type":"PostgreSQL","name":"P","host":")") + host
            + R"(","port":5432,"database":"d","username":"u"})";
    };
    QTest::newRow("socket directory")
        << "[" + profile("/var/run/postgresql") + "]"
        << QStringList {QStringLiteral("PostgreSQL://u@%2Fvar%2Frun%2Fpostgresql:5432/d#1")};
    // An escape and the text it stands for are two hosts.
    QTest::newRow("escaped and plain hosts")
        << "[" + profile("/x") + "," + profile("1Fx") + "," + profile("%2Fx") + "]"
        << QStringList {QStringLiteral("PostgreSQL://u@%2Fx:5432/d#1"),
                        QStringLiteral("PostgreSQL://u@1Fx:5432/d#1"),
                        QStringLiteral("PostgreSQL://u@%252Fx:5432/d#1")};
    QTest::newRow("no escapes") << "[" + profile("db.example")
            + "]" << QStringList {QStringLiteral("PostgreSQL://u@db.example:5432/d#1")};
}

void TestProfiles::keys_take_percent_escapes_as_text()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, keys);
    const auto profiles = parse_list(list);
    QStringList made;
    for (const auto &key : credential_keys(profiles))
        made << key.value_or(QStringLiteral("<none>"));
    QCOMPARE(made, keys);
}

void TestProfiles::fill_reads_only_profiles_without_a_password()
{
    const QByteArray bytes = R"([
      {"type":"MySQL","name":"a","host":"h","port":3306,"database":"d","username":"u"},
      {"type":"PostgreSQL","name":"b","host":"h","port":5432,"username":"u","password":"from-file"},
      {"type":"PostgreSQL","name":"c","host":"other","port":5432,"username":"u"},
      {"type":"SQLite","name":"s","file":"x.db"},
      {"type":"MySQL","name":"e","password":null,"host":"h"}])";
    auto list = connection_file::decode(bytes).profiles;
    const auto keys = credential_keys(list);
    auto vault = std::make_shared<MemoryVault>();
    vault->entries[*keys[0]] = QStringLiteral("stored-a");
    vault->entries[*keys[1]] = QStringLiteral("stale-b");

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    QCOMPARE(passwords.fill(list, bytes), QStringList());
    QCOMPARE(list[0].text("password"), QStringLiteral("stored-a"));
    QCOMPARE(list[1].text("password"), QStringLiteral("from-file"));
    QCOMPARE(list[2].text("password"), QString());
    QVERIFY(!list[3].has("password"));
    QCOMPARE(list[4].text("password"), QString());
    // The entry of a save that stopped half-way is looked for first, once.
    QCOMPARE(vault->reads,
             (QStringList {QString::fromLatin1(PENDING_SAVE_KEY), *keys[0], *keys[2], *keys[4]}));
    // The missing password goes last, after the file's own keys.
    QVERIFY(list[2].json().back() == Json(""));
}

namespace {

// Which profile of the old file each one of the list is, as a window's command makes it: the
// same profiles at the beginning and at the end, and between them one changed in place, or
// profiles added or removed. A list it cannot take for one command is all new.
std::vector<ProfilePasswords::Origin> origins_of(ProfilePasswords &passwords,
                                                 const ProfilePasswords::OldFile &old,
                                                 const std::vector<ConnectionProfile> &list)
{
    const auto known = passwords.take_in(old);
    const auto same = [&](std::size_t i, std::size_t j) {
        if (!(file_form(old.profiles[i]) == file_form(list[j])))
            return false;
        if (!list[j].has("password") || file_form(list[j]).has("password"))
            return true;
        const QString password = list[j].text("password").value_or(QString());
        return known[i] ? *known[i] == password : password.isEmpty();
    };
    std::vector<std::optional<std::size_t>> match(list.size());
    const std::size_t shorter = std::min(old.profiles.size(), list.size());
    std::size_t head = 0;
    for (; head < shorter && same(head, head); ++head)
        match[head] = head;
    std::size_t tail = 0;
    for (; tail < shorter - head && same(old.profiles.size() - 1 - tail, list.size() - 1 - tail);
         ++tail)
        match[list.size() - 1 - tail] = old.profiles.size() - 1 - tail;
    if (old.profiles.size() - head - tail == 1 && list.size() - head - tail == 1)
        match[head] = head;
    std::vector<ProfilePasswords::Origin> origins(list.size());
    for (std::size_t j = 0; j < list.size(); ++j) {
        origins[j].on_disk = match[j];
        origins[j].unknown_password = match[j] && !known[*match[j]] && list[j].has("password")
            && list[j].text("password")->isEmpty();
    }
    return origins;
}

// A connections file kept in memory, saved through ProfilePasswords the way the window's save
// does it, with the file write made to fail on demand.
struct DiskInMemory
{
    QByteArray bytes;
    bool replaced = false; // by the last save

    std::vector<ConnectionProfile> profiles() const
    {
        return connection_file::decode(bytes).profiles;
    }

    // Gives the errors that stopped the save, or the problems of one that went through.
    QStringList save(ProfilePasswords &passwords, std::vector<ConnectionProfile> &list,
                     bool file_fails = false, bool *written = nullptr)
    {
        replaced = false;
        const ProfilePasswords::OldFile old {bytes, profiles()};
        const auto plan = passwords.prepare(list, old, origins_of(passwords, old, list));
        if (written)
            *written = false;
        if (!ProfilePasswords::errors(*plan).isEmpty())
            return ProfilePasswords::errors(*plan);
        if (file_fails) {
            passwords.abandon(*plan);
            return {QStringLiteral("the file could not be written")};
        }
        bytes = connection_file::encode(list);
        replaced = true;
        if (written)
            *written = true;
        return passwords.commit(*plan, bytes);
    }

    // Saves the list with a store of its own over the vault, as an earlier run would have.
    QStringList seed(std::shared_ptr<MemoryVault> vault, std::vector<ConnectionProfile> &list)
    {
        ProfilePasswords seeding(std::make_unique<MemoryCredentialStore>(std::move(vault)));
        return save(seeding, list);
    }

    // The passwords that a new run finds for the file's profiles.
    QStringList read_back(std::shared_ptr<MemoryVault> vault) const
    {
        auto list = profiles();
        ProfilePasswords reader(std::make_unique<MemoryCredentialStore>(vault));
        reader.fill(list, bytes);
        QStringList found;
        for (const auto &profile : list)
            found << profile.text("password").value_or(QStringLiteral("<no password key>"));
        return found;
    }
};

// A list of MySQL profiles on port 3306, database "d", user "u", each written ID:NAME@HOST,
// with the password pw-ID, or pw-ID-new with a star after the ID; HOST "-" makes a SQLite
// profile.
struct Described
{
    QStringList ids;
    std::vector<ConnectionProfile> profiles;
};

Described described(const QStringList &items)
{
    Described out;
    for (const QString &item : items) {
        const auto colon = item.indexOf(QLatin1Char(':'));
        const auto at = item.indexOf(QLatin1Char('@'));
        QString id = item.left(colon);
        const bool changed = id.endsWith(QLatin1Char('*'));
        if (changed)
            id.chop(1);
        const QString name = item.mid(colon + 1, at - colon - 1);
        const QString host = item.mid(at + 1);
        ConnectionProfile profile;
        if (host == QLatin1String("-")) {
            profile.set_text("type", QStringLiteral("SQLite"));
            profile.set_text("name", name);
            profile.set_text("file", QStringLiteral("x.db"));
        } else {
            profile.set_text("type", QStringLiteral("MySQL"));
            profile.set_text("name", name);
            profile.set_text("host", host);
            profile.set_integer("port", 3306);
            profile.set_text("database", QStringLiteral("d"));
            profile.set_text("username", QStringLiteral("u"));
            profile.set_text(
                "password",
                QStringLiteral("pw-%1%2").arg(id, changed ? QStringLiteral("-new") : QString()));
        }
        out.ids << id;
        out.profiles.push_back(profile);
    }
    return out;
}

} // namespace

void TestProfiles::saves_keep_every_entry_right_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    const auto row = [](const char *name, const QStringList &before, const QStringList &after) {
        QTest::newRow(name) << before << after;
    };
    const QString one = QStringLiteral("a:one@h");
    const QString two = QStringLiteral("b:two@h");
    row("delete the first of two on one server", {one, two}, {two});
    row("delete the first of two equal ones", {"a:A@h", "b:A@h"}, {"b:A@h"});
    row("delete the last", {one, two}, {one});
    row("rename", {one, two}, {"a:uno@h", two});
    row("new password", {one, two}, {"a*:one@h", two});
    row("move the first to another server", {one, two}, {"a:one@g", two});
    row("move the second to the first's server", {"a:one@g", two}, {"a:one@g", "b:two@g"});
    row("the first made a SQLite profile", {one, two}, {"a:one@-", two});
    row("new profile on the same server", {one}, {one, "c:three@h"});
    row("new profile with a new password on an edited one", {one}, {"a*:one@g"});
    row("reordered by another program", {one, two, "c:three@h"}, {"c:three@h", one, two});
    row("delete the only one", {one}, {});
}

// One step of the list through a save, with every way it can fail: the store refusing every
// change from the first, second, ... on, and the file that cannot be written. After every
// change to the store, whichever file is on disk gives each of its profiles its own password:
// the one it had, or the one it is being given, never another profile's and never none in
// place of one it had. A save that fails leaves the old file's passwords as they were.
void TestProfiles::saves_keep_every_entry_right()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    const Described old_list = described(before);
    const Described new_list = described(after);
    const bool same_tag = credential_tag(old_list.profiles) == credential_tag(new_list.profiles);

    const auto password_of
        = [](const Described &list, const QString &id) -> std::optional<QString> {
        const auto index = list.ids.indexOf(id);
        if (index < 0)
            return std::nullopt;
        return list.profiles[std::size_t(index)].text("password");
    };
    // What a profile of the file may be given: `committed` tells which of the two files it is.
    const auto allowed = [&](const QString &id, bool committed, bool finished) {
        const auto old_password = password_of(old_list, id);
        const auto new_password = password_of(new_list, id);
        QStringList ok;
        if (!committed) {
            ok << *old_password;
            // The entry made for the new file is read by the old one too when the two files
            // have the same keys: the profile's own new password.
            if (same_tag && new_password)
                ok << *new_password;
        } else {
            ok << new_password.value_or(QString());
            if (finished && old_password)
                ok << *old_password; // a new password that the store did not take
            if (finished && !old_password)
                ok << QString();
        }
        return ok;
    };

    int changes = -1;
    for (int fault = -2; fault < changes || changes < 0; ++fault) {
        // -2: no fault (counts the store's changes); -1: the file cannot be written; 0 and up:
        // the store takes that many changes, and no more.
        auto vault = std::make_shared<MemoryVault>();
        DiskInMemory disk;
        {
            auto list = old_list.profiles;
            QCOMPARE(disk.seed(vault, list), QStringList());
        }
        ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
        auto list = disk.profiles();
        passwords.fill(list, disk.bytes);
        QCOMPARE(dump_list(list), dump_list(old_list.profiles));

        bool committed = false;
        const auto check = [&](bool finished) {
            const Described &on_disk = committed ? new_list : old_list;
            const QStringList found = disk.read_back(vault);
            for (qsizetype i = 0; i < found.size(); ++i) {
                if (!on_disk.profiles[std::size_t(i)].has("password"))
                    continue;
                const QStringList ok = allowed(on_disk.ids[i], committed, finished);
                QVERIFY2(
                    ok.contains(found[i]),
                    qPrintable(QStringLiteral("fault %1, %2 file, profile %3: \"%4\", not "
                                              "one of \"%5\"")
                                   .arg(fault)
                                   .arg(committed ? QStringLiteral("new") : QStringLiteral("old"))
                                   .arg(on_disk.ids[i], found[i], ok.join(QStringLiteral("\", \"")))
                               + QStringLiteral(" [changes so far: %1; removed %2]")
                                     .arg(vault->writes.join(QLatin1Char(',')),
                                          vault->removals.join(QLatin1Char(',')))));
            }
        };
        vault->writes.clear();
        vault->removals.clear();
        vault->changes_left = fault >= 0 ? fault : -1;
        vault->after_change = [&] {
            // The new file goes to disk between prepare and commit.
            committed = disk.replaced;
            check(false);
        };
        list = new_list.profiles;
        bool written = false;
        const QStringList said = disk.save(passwords, list, fault == -1, &written);
        vault->after_change = nullptr;
        committed = written;
        check(true);
        if (QTest::currentTestFailed())
            return;
        // Nothing is left behind: the new list's entries, and none else.
        const auto verify_clean = [&] {
            std::set<QString> expected;
            for (const auto &key : credential_keys(new_list.profiles)) {
                if (key)
                    expected.insert(*key);
            }
            std::set<QString> stored;
            for (const auto &entry : vault->entries)
                stored.insert(entry.first);
            QCOMPARE(stored, expected);
        };
        if (fault == -2) {
            QCOMPARE(said, QStringList());
            changes = int(vault->writes.size() + vault->removals.size());
            verify_clean();
        } else if (said.isEmpty()) {
            // A fault that goes unsaid has cost nothing.
            QVERIFY2(written, qPrintable(QStringLiteral("fault %1 went unsaid").arg(fault)));
            QStringList expected;
            for (const auto &profile : new_list.profiles) {
                if (profile.has("password"))
                    expected << *profile.text("password");
            }
            QStringList found = disk.read_back(vault);
            found.removeAll(QStringLiteral("<no password key>"));
            QCOMPARE(found, expected);
        }
        if (QTest::currentTestFailed())
            return;
        // The next save, with the store taking changes again, makes what this one left.
        if (fault != -2) {
            vault->changes_left = -1;
            committed = true;
            QCOMPARE(disk.save(passwords, list), QStringList());
            check(true);
            verify_clean();
            if (QTest::currentTestFailed()) {
                qWarning("after fault %d", fault);
                return;
            }
        }
    }
}

void TestProfiles::saves_touch_only_what_changed()
{
    auto vault = std::make_shared<MemoryVault>();
    vault->entries[QStringLiteral("another program's entry")] = QStringLiteral("x");
    DiskInMemory disk;
    std::vector<ConnectionProfile> list {server_profile(QStringLiteral("A"), QStringLiteral("h"),
                                                        QStringLiteral("u"), QStringLiteral("pa")),
                                         server_profile(QStringLiteral("A"), QStringLiteral("h"),
                                                        QStringLiteral("u"), QStringLiteral("pb")),
                                         server_profile(QStringLiteral("C"), QStringLiteral("g"),
                                                        QStringLiteral("u"), QStringLiteral("pc"))};
    const auto keys = credential_keys(list);
    QCOMPARE(disk.seed(vault, list), QStringList());
    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    list = disk.profiles();
    passwords.fill(list, disk.bytes);
    const QString pending = QString::fromLatin1(PENDING_SAVE_KEY);
    auto save = [&] {
        vault->writes.clear();
        vault->removals.clear();
        QCOMPARE(disk.save(passwords, list), QStringList());
    };

    save();
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->removals, QStringList());

    list[0].set_text("name", QStringLiteral("renamed"));
    save();
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->removals, QStringList());

    // An entry that the file reads changes through the pending entry.
    list[0].set_text("password", QStringLiteral("pa2"));
    save();
    // Both files read the same keys: the write needs no pending entry.
    QCOMPARE(vault->writes, QStringList {*keys[0]});
    QCOMPARE(vault->removals, QStringList());
    QCOMPARE(vault->entries.at(*keys[0]), QStringLiteral("pa2"));

    // The second of two equal logins takes the first one's place and entry; the pending entry
    // also keeps what is to go, until it has gone.
    list.erase(list.begin());
    save();
    QCOMPARE(vault->writes, (QStringList {pending, *keys[0]}));
    QCOMPARE(vault->removals, (QStringList {*keys[1], pending}));
    QCOMPARE(vault->entries.at(*keys[0]), QStringLiteral("pb"));

    // A key that no file read yet is written before the file.
    list[1].set_text("host", QStringLiteral("moved"));
    save();
    QCOMPARE(vault->writes, (QStringList {pending, key_of(list, 1)}));
    QCOMPARE(vault->removals, (QStringList {*keys[2], pending}));
    QCOMPARE(vault->entries.at(key_of(list, 1)), QStringLiteral("pc"));

    list.clear();
    save();
    QCOMPARE(vault->entries.size(), std::size_t(1));
    QVERIFY(vault->entries.count(QStringLiteral("another program's entry")) == 1);
}

// A save whose store stopped taking changes right after its pending entry: its file is in
// place, and a new run reads the passwords through the pending entry. The next save makes
// the entries and drops the pending one; one that cannot make them and would change the keys
// fails whole.
void TestProfiles::next_save_finishes_a_stopped_one()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    const Described before = described({"a:one@h", "b:two@h"});
    {
        auto list = before.profiles;
        QCOMPARE(disk.seed(vault, list), QStringList());
    }
    {
        ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
        auto list = disk.profiles();
        passwords.fill(list, disk.bytes);
        list.erase(list.begin());
        vault->changes_left = 1;
        bool written = false;
        // Neither the entry for "two" nor the removal of its old one was made.
        QCOMPARE(disk.save(passwords, list, false, &written).size(), 2);
        QVERIFY(written);
    }
    vault->changes_left = -1;
    const QString pending = QString::fromLatin1(PENDING_SAVE_KEY);
    const auto keys = credential_keys(before.profiles);
    QCOMPARE(vault->entries.at(*keys[0]), QStringLiteral("pw-a")); // not made yet
    QCOMPARE(vault->entries.at(*keys[1]), QStringLiteral("pw-b"));
    QVERIFY(vault->entries.count(pending) == 1);

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto list = disk.profiles();
    passwords.fill(list, disk.bytes);
    QCOMPARE(list.at(0).text("password"), QStringLiteral("pw-b"));

    // The store refuses the entry the pending one still has to make: a save of other keys
    // would lose it, one of the same keys carries it on.
    vault->refusing.insert(*keys[0]);
    auto moved = list;
    moved[0].set_text("host", QStringLiteral("g"));
    QCOMPARE(
        disk.save(passwords, moved).value(0),
        QStringLiteral("Could not finish the passwords of an earlier save: the vault refused"));
    QCOMPARE(disk.read_back(vault), QStringList {QStringLiteral("pw-b")});
    vault->refusing.clear();

    list[0].set_text("name", QStringLiteral("two, renamed"));
    QCOMPARE(disk.save(passwords, list), QStringList());
    QCOMPARE(vault->entries.at(*keys[0]), QStringLiteral("pw-b"));
    QCOMPARE(vault->entries.count(*keys[1]), std::size_t(0));
    QCOMPARE(vault->entries.count(pending), std::size_t(0));
    QCOMPARE(disk.read_back(vault), QStringList {QStringLiteral("pw-b")});
}

void TestProfiles::unreadable_entry_is_left_alone()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    std::vector<ConnectionProfile> list {server_profile(
        QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("kept"))};
    const QString key = key_of(list, 0);
    QCOMPARE(disk.seed(vault, list), QStringList());
    vault->unreadable.insert(key);

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto loaded = disk.profiles();
    QCOMPARE(passwords.fill(loaded, disk.bytes),
             QStringList {QStringLiteral("the vault cannot read it")});
    QCOMPARE(loaded[0].text("password"), QString());
    vault->writes.clear();
    vault->removals.clear();

    // Renamed: the entry stays as it is, and nothing is written over it.
    loaded[0].set_text("name", QStringLiteral("renamed"));
    QCOMPARE(disk.save(passwords, loaded), QStringList());
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->removals, QStringList());

    // Moved to another server, the password would be left behind: the save fails whole.
    auto moved = loaded;
    moved[0].set_text("host", QStringLiteral("g"));
    const QByteArray before = disk.bytes;
    const QStringList errors = disk.save(passwords, moved);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith(QStringLiteral("Could not read the password of \"renamed\"")),
             qPrintable(errors[0]));
    QCOMPARE(disk.bytes, before);
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->entries.at(key), QStringLiteral("kept"));

    // Once it can be read, it moves with the profile.
    vault->unreadable.clear();
    QCOMPARE(disk.save(passwords, moved), QStringList());
    QCOMPARE(moved[0].text("password"), QStringLiteral("kept"));
    QCOMPARE(vault->entries.at(key_of(moved, 0)), QStringLiteral("kept"));
    QCOMPARE(vault->entries.count(key), std::size_t(0));
}

void TestProfiles::store_that_stops_answering_is_asked_no_more()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    std::vector<ConnectionProfile> list {example_list({}).at(0)};
    for (const char *host : {"h1", "h2", "h3"})
        list.push_back(server_profile(QStringLiteral("S"), QString::fromLatin1(host),
                                      QStringLiteral("u"), QStringLiteral("pw-") + host));
    QCOMPARE(disk.seed(vault, list), QStringList());
    const auto entries = vault->entries;
    vault->silent = true;
    vault->reads.clear();
    vault->writes.clear();

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto loaded = disk.profiles();
    const QStringList failures = passwords.fill(loaded, disk.bytes);
    const QString no_answer
        = QStringLiteral("the credential store did not answer within 10 seconds");
    QCOMPARE(failures, QStringList {no_answer});
    QCOMPARE(vault->reads.size(), 1); // the first request, and no other
    for (std::size_t i = 1; i < loaded.size(); ++i)
        QCOMPARE(loaded[i].text("password"), QString());
    QCOMPARE(passwords.once(failures), failures);
    QCOMPARE(passwords.once(failures), QStringList());

    // For the rest of the run the store is not asked again. What the server profiles' passwords
    // do not depend on saves; a change of a server profile, which could need what the store
    // holds, fails whole, and nothing stored changes.
    vault->silent = false;
    loaded[0].set_text("name", QStringLiteral("renamed"));
    QCOMPARE(disk.save(passwords, loaded), QStringList());
    auto moved = loaded;
    moved[1].set_text("host", QStringLiteral("elsewhere"));
    QCOMPARE(disk.save(passwords, moved).value(0),
             QStringLiteral("Could not read the password of \"S\" to keep it with the profile: ")
                 + no_answer);
    auto renamed = loaded;
    renamed[1].set_text("name", QStringLiteral("T"));
    QCOMPARE(disk.save(passwords, renamed),
             QStringList {QStringLiteral("Could not read the saved passwords, which this change "
                                         "of the server profiles must keep: ")
                          + no_answer});
    QCOMPARE(vault->reads.size(), 1);
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->entries, entries);
}

void TestProfiles::locked_store_keeps_its_passwords()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    std::vector<ConnectionProfile> list = two_logins_on_one_server();
    QCOMPARE(disk.seed(vault, list), QStringList());
    const auto entries = vault->entries;
    vault->locked = true;
    vault->reads.clear();

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto loaded = disk.profiles();
    QCOMPARE(passwords.fill(loaded, disk.bytes),
             QStringList {QStringLiteral("the vault is locked")});
    QCOMPARE(vault->reads.size(), 1);

    // Deleting A would give B the entry that holds A's password: it cannot be rewritten, so
    // the save fails whole.
    auto without_a = loaded;
    without_a.erase(without_a.begin());
    const QByteArray before = disk.bytes;
    QCOMPARE(disk.save(passwords, without_a).size(), 1);
    QCOMPARE(disk.bytes, before);
    QCOMPARE(vault->entries, entries);

    // Unlocked, the same delete goes through, and B keeps its own password.
    vault->locked = false;
    QCOMPARE(disk.save(passwords, without_a), QStringList());
    QCOMPARE(without_a[0].text("password"), QStringLiteral("pw-b"));
    QCOMPARE(disk.read_back(vault), QStringList {QStringLiteral("pw-b")});
}

// A password that could not be read at the start is asked for again when a profile is about
// to be used (Connect, Edit): once the store gives it, the profile has it for the rest of the
// run; a store that still cannot give it leaves the profile empty and says nothing more.
void TestProfiles::unread_password_is_read_again_data()
{
    QTest::addColumn<QString>("at_start"); // "locked" or "silent"
    QTest::addColumn<QString>("when_asked"); // "open", "locked" or "silent"
    QTest::addColumn<bool>("file_rewritten"); // by another program, since the start
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("readable_once_open"); // asked once more, with the store open

    QTest::newRow("locked, unlocked since") << "locked"
                                            << "open" << false << true << true << true;
    QTest::newRow("still locked") << "locked"
                                  << "locked" << false << true << false << true;
    QTest::newRow("did not answer at the start") << "silent"
                                                 << "open" << false << false << false << false;
    QTest::newRow("does not answer when asked") << "locked"
                                                << "silent" << false << true << false << false;
    // Its entries may now be another file's: the profile is left as it is.
    QTest::newRow("file rewritten since") << "locked"
                                          << "open" << true << false << false << false;
}

void TestProfiles::unread_password_is_read_again()
{
    QFETCH(QString, at_start);
    QFETCH(QString, when_asked);
    QFETCH(bool, file_rewritten);
    QFETCH(bool, asked);
    QFETCH(bool, readable);
    QFETCH(bool, readable_once_open);

    auto vault = std::make_shared<MemoryVault>();
    const auto set_store = [&](const QString &state) {
        vault->locked = state == QLatin1String("locked");
        vault->silent = state == QLatin1String("silent");
    };
    DiskInMemory disk;
    std::vector<ConnectionProfile> list = two_logins_on_one_server();
    QCOMPARE(disk.seed(vault, list), QStringList());
    const auto entries = vault->entries;
    set_store(at_start);

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto loaded = disk.profiles();
    QCOMPARE(passwords.fill(loaded, disk.bytes).size(), 1);
    QCOMPARE(loaded[1].text("password"), QString());

    set_store(when_asked);
    QByteArray on_disk = disk.bytes;
    if (file_rewritten)
        on_disk.append('\n');
    vault->reads.clear();
    passwords.read_again(loaded, 1, on_disk);
    QCOMPARE(!vault->reads.isEmpty(), asked);
    QCOMPARE(loaded[1].text("password"), readable ? QStringLiteral("pw-b") : QString());
    QCOMPARE(loaded[0].text("password"), QString());
    QCOMPARE(vault->entries, entries);

    set_store(QStringLiteral("open"));
    passwords.read_again(loaded, 1, on_disk);
    QCOMPARE(loaded[1].text("password"), readable_once_open ? QStringLiteral("pw-b") : QString());
    if (file_rewritten)
        return;

    // The next save takes the password for the one the entry holds and writes nothing; one
    // that is still unknown stays where it is.
    vault->writes.clear();
    vault->removals.clear();
    QCOMPARE(disk.save(passwords, loaded), QStringList());
    QCOMPARE(vault->writes, QStringList());
    QCOMPARE(vault->removals, QStringList());
    QCOMPARE(vault->entries, entries);

    // Known now, the password moves with its profile even while its entry cannot be read.
    if (!readable_once_open)
        return;
    vault->unreadable.insert(*credential_keys(loaded)[1]);
    loaded[1].set_text("host", QStringLiteral("elsewhere"));
    QCOMPARE(disk.save(passwords, loaded), QStringList());
    vault->unreadable.clear();
    QCOMPARE(disk.read_back(vault), (QStringList {QStringLiteral("pw-a"), QStringLiteral("pw-b")}));
}

// A password that could not be read at the start, and is read by the save that moves its
// profile to another key, is the file's: a store that does not take it under the new key
// fails the save whole instead of removing the entry that holds it.
void TestProfiles::password_read_at_a_save_moves_or_stops_it()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    std::vector<ConnectionProfile> list {server_profile(
        QStringLiteral("B"), QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("pw-b"))};
    QCOMPARE(disk.seed(vault, list), QStringList());
    const auto entries = vault->entries;
    vault->locked = true;
    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto loaded = disk.profiles();
    QCOMPARE(passwords.fill(loaded, disk.bytes).size(), 1);

    vault->locked = false;
    loaded[0].set_text("host", QStringLiteral("elsewhere"));
    vault->refusing.insert(*credential_keys(loaded)[0]);
    const QByteArray before = disk.bytes;
    QCOMPARE(disk.save(passwords, loaded),
             QStringList {QStringLiteral("Could not store the password of \"B\": the vault "
                                         "refused")});
    QCOMPARE(disk.bytes, before);
    QCOMPARE(vault->entries, entries);

    vault->refusing.clear();
    QCOMPARE(disk.save(passwords, loaded), QStringList());
    QCOMPARE(disk.read_back(vault), QStringList {QStringLiteral("pw-b")});
}

// Edits while the store is locked fail their saves. Each save applies its own command to the
// file as it is, and once the store opens, the passwords that could not be read go with their
// profiles instead of being taken for empty ones.
void TestProfiles::failed_saves_keep_unread_passwords_unread()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    std::vector<ConnectionProfile> list {
        server_profile(QStringLiteral("P"), QStringLiteral("h1"), QStringLiteral("u"),
                       QStringLiteral("pw-p")),
        server_profile(QStringLiteral("Q"), QStringLiteral("h2"), QStringLiteral("u"),
                       QStringLiteral("pw-q"))};
    QCOMPARE(disk.seed(vault, list), QStringList());
    vault->locked = true;
    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    auto loaded = disk.profiles();
    passwords.fill(loaded, disk.bytes);
    const QByteArray saved = disk.bytes;

    auto moved_p = loaded;
    moved_p[0].set_text("host", QStringLiteral("h1-moved"));
    QCOMPARE(disk.save(passwords, moved_p).size(), 1);
    auto renamed_q = loaded;
    renamed_q[1].set_text("name", QStringLiteral("Q, renamed"));
    QCOMPARE(disk.save(passwords, renamed_q).size(), 1);
    QCOMPARE(disk.bytes, saved);

    vault->locked = false;
    auto moved_q = loaded;
    moved_q[1].set_text("host", QStringLiteral("h2-moved"));
    QCOMPARE(disk.save(passwords, moved_q), QStringList());
    QCOMPARE(moved_q[0].text("password"), QStringLiteral("pw-p"));
    QCOMPARE(moved_q[1].text("password"), QStringLiteral("pw-q"));
    QCOMPARE(disk.read_back(vault), (QStringList {QStringLiteral("pw-p"), QStringLiteral("pw-q")}));
    QCOMPARE(vault->entries.size(), std::size_t(2));
}

void TestProfiles::refused_entries_are_reported_by_profile()
{
    auto vault = std::make_shared<MemoryVault>();
    DiskInMemory disk;
    const QString secret = unique_secret();
    std::vector<ConnectionProfile> list {
        server_profile(QStringLiteral("Prod \"eu\""), QStringLiteral("h"), QStringLiteral("u"),
                       secret),
        server_profile(QStringLiteral("Other"), QStringLiteral("g"), QStringLiteral("u"), secret)};
    const QString key = key_of(list, 0);
    vault->refusing.insert(key);

    ProfilePasswords passwords(std::make_unique<MemoryCredentialStore>(vault));
    const QStringList errors = disk.save(passwords, list);
    QCOMPARE(errors,
             QStringList {QStringLiteral(
                 "Could not store the password of \"Prod \"eu\"\": the vault refused")});
    QCOMPARE(vault->entries.at(key_of(list, 1)), secret);
    // Nothing is taken as stored: the next save tries again.
    QCOMPARE(disk.save(passwords, list).size(), 1);
    QCOMPARE(vault->writes.count(key), 2);

    // An entry that can no longer be removed.
    vault->refusing = {key_of(list, 1)};
    list.pop_back();
    const QStringList removal = disk.save(passwords, list);
    QCOMPARE(vault->entries.at(key), secret);
    QCOMPARE(removal.size(), 1);
    QVERIFY2(removal[0].contains(QStringLiteral("the vault refused")), qPrintable(removal[0]));
    QVERIFY(!removal[0].contains(secret));
}

// The limit is per request: ten thousand profiles whose reads take a millisecond each (more
// than the limit altogether) all get their passwords, and nothing is said.
void TestProfiles::many_quick_answers_are_no_time_out()
{
    std::vector<ConnectionProfile> list;
    auto vault = std::make_shared<MemoryVault>();
    for (int i = 0; i < 10000; ++i) {
        list.push_back(server_profile(QStringLiteral("S%1").arg(i),
                                      QStringLiteral("db-%1.example").arg(i), QStringLiteral("u"),
                                      QStringLiteral("pw-%1").arg(i)));
    }
    const auto keys = credential_keys(list);
    for (std::size_t i = 0; i < list.size(); ++i)
        vault->entries[*keys[i]] = *list[i].text("password");
    QVERIFY(write_file(path(), connection_file::encode(list)));
    vault->delay = std::chrono::microseconds(1100);

    SavedProfiles saved(std::make_unique<MemoryCredentialStore>(vault), home_->path());
    const auto loaded = saved.load();
    QCOMPARE(saved.start_up_report().unread_passwords, QStringList());
    QCOMPARE(loaded.size(), list.size());
    for (std::size_t i = 0; i < list.size(); i += 997)
        QCOMPARE(loaded[i].text("password"), list[i].text("password"));
    QCOMPARE(loaded.back().text("password"), list.back().text("password"));
}

// A save asks the store about what its command changes: among a thousand server profiles, one
// password changed, also after another window changed another profile in the file.
void TestProfiles::one_change_asks_the_store_little_data()
{
    QTest::addColumn<bool>("other_window_saved");
    QTest::newRow("the file as the window left it") << false;
    QTest::newRow("another window renamed a profile since") << true;
}

void TestProfiles::one_change_asks_the_store_little()
{
    QFETCH(bool, other_window_saved);
    auto vault = std::make_shared<MemoryVault>();
    std::vector<ConnectionProfile> list;
    for (int i = 0; i < 1000; ++i) {
        list.push_back(server_profile(QStringLiteral("S%1").arg(i),
                                      QStringLiteral("db-%1.example").arg(i), QStringLiteral("u"),
                                      QStringLiteral("pw-%1").arg(i)));
    }
    const auto keys = credential_keys(list);
    for (std::size_t i = 0; i < list.size(); ++i)
        vault->entries[*keys[i]] = *list[i].text("password");
    QVERIFY(write_file(path(), connection_file::encode(list)));

    ModalAnswerer modals;
    SQLManagerWindow window(saved_profiles(std::make_unique<MemoryCredentialStore>(vault)));
    if (other_window_saved) {
        SQLManagerWindow other(saved_profiles(std::make_unique<MemoryCredentialStore>(vault)));
        auto renamed = other.connections;
        renamed[10].set_text("name", QStringLiteral("renamed"));
        save_as(other, renamed);
    }
    vault->reads.clear();
    vault->writes.clear();
    vault->removals.clear();
    auto edited = window.connections;
    edited[500].set_text("password", QStringLiteral("changed"));
    save_as(window, edited);
    VERIFY_NO_BOX(modals);
    QCOMPARE(vault->writes, QStringList {*keys[500]});
    QCOMPARE(vault->removals, QStringList());
    // The pending entry, the renamed profile (new to this window) and what the changed one's
    // entry holds.
    QVERIFY2(vault->reads.size() <= 3, qPrintable(vault->reads.join(QLatin1Char(','))));
    QCOMPARE(vault->entries.at(*keys[500]), QStringLiteral("changed"));
    QCOMPARE(window.connections[10].text("password"), QStringLiteral("pw-10"));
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
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path()), bytes); // nothing is written at start-up
}

void TestProfiles::save_writes_the_example_byte_exact()
{
    ModalAnswerer modals;
    auto vault = std::make_shared<MemoryVault>();
    SQLManagerWindow window(saved_profiles(std::make_unique<MemoryCredentialStore>(vault)));
    save_as(window, example_list(QStringLiteral("pw")));

    const QByteArray expected = with_line_end(EXAMPLE_LF, connection_file::platform_line_end());
    QCOMPARE(read_file(path()), expected);
    QCOMPARE(expected.size(), connection_file::platform_line_end() == LineEnd::LF ? 247 : 261);
    QCOMPARE(vault->entries.at(key_of(window.connections, 1)), QStringLiteral("pw"));
    QVERIFY(!QFileInfo::exists(path() + QStringLiteral(".bak")));
#ifdef Q_OS_UNIX
    QCOMPARE(QFile::permissions(path()),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                 | QFileDevice::WriteUser);
    // An existing file keeps the permissions it has.
    const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path(), shared));
    save_as(
        window,
        std::vector<ConnectionProfile>(window.connections.begin(), window.connections.end() - 1));
    QCOMPARE(QFile::permissions(path()), shared);
#endif
    save_as(window, {});
    QCOMPARE(read_file(path()), QByteArray("[]"));
    QVERIFY(vault->entries.empty());
    VERIFY_NO_BOX(modals);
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
        save_as(window, {profile});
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

// A connections path that holds no list gives an empty list, and the file is left as it is.
// The window's constructor shows nothing; once the window is up, a file that exists is told of
// once, with why and where the next change will keep a copy of it. No file (the first start)
// and an empty list are silent.
void TestProfiles::bad_files_give_an_empty_list_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("told"); // the start-up box's text; empty for none

    const auto read_whole = [&](const char *why) {
        return QStringLiteral("The connections file %path could not be read whole: %1. What could "
                              "not be read is not shown; the file stays as it is until the next "
                              "change to the profiles, which keeps a copy of it in %path.bak.")
            .arg(QLatin1String(why));
    };
    QTest::newRow("no file") << QByteArray() << false << false << QString();
    QTest::newRow("empty array") << QByteArray("[]") << false << false << QString();
    QTest::newRow("not JSON")
        << QByteArray("[{\"type\": \"SQLite\",") << false << false
        << read_whole("it is no valid JSON ([json.exception.parse_error.101] parse error at line "
                      "1, column 20: syntax error while parsing object key - unexpected end of "
                      "input; expected string literal)");
    QTest::newRow("empty file")
        << QByteArray("") << false << false
        << read_whole("it is no valid JSON ([json.exception.parse_error.101] parse error at line "
                      "1, column 1: syntax error while parsing value - unexpected end of input; "
                      "expected '[', '{', or a literal)");
    QTest::newRow("no array") << QByteArray(R"({"type":"SQLite","name":"a"})") << false << false
                              << read_whole("it holds no list of profiles");
    QTest::newRow("bytes after a NUL")
        << QByteArray("[]\0[{\"name\":\"hidden\"}]", 21) << false << false
        << read_whole("bytes that are no JSON follow the list, from byte 2 on");
    QTest::newRow("directory at the path")
        << QByteArray() << true << false
        << QStringLiteral("The connections file %path is a directory, not a file: no profiles "
                          "are shown, and changes to them cannot be saved until it is moved "
                          "away.");
    QTest::newRow("unreadable file")
        << QByteArray(R"([{"name":"a"}])") << false << true
        << QStringLiteral("The connections file %path could not be read: %error. No "
                          "profiles are shown; the file stays as it is, and changes to the "
                          "profiles cannot be saved until it can be read.");
}

void TestProfiles::bad_files_give_an_empty_list()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, directory);
    QFETCH(bool, unreadable);
    QFETCH(QString, told);
    told.replace(QStringLiteral("%path"), path());
    if (unreadable && running_as_root())
        QSKIP("root reads every file; the suite runs this as an unprivileged user");

    const bool exists = directory || !bytes.isNull();
    if (directory)
        QVERIFY(QDir(home_->path()).mkdir(QString::fromLatin1(connection_file::FILE_NAME)));
    else if (exists)
        QVERIFY(write_file(path(), bytes));
    std::optional<UnreadableFile> unreadable_file;
    if (unreadable) {
        unreadable_file.emplace(path());
        QVERIFY(unreadable_file->is_set());
        QFile probe(path());
        QVERIFY(!probe.open(QIODevice::ReadOnly));
        told.replace(QStringLiteral("%error"), probe.errorString());
    }

    ModalAnswerer modals;
    {
        SQLManagerWindow window;
        QVERIFY(window.connections.empty());
        QCOMPARE(window.connection_combo->count(), 0);
        QCOMPARE(window.connection_combo->currentIndex(), -1);
        VERIFY_NO_BOX(modals);
        window.report_start_up();
        if (told.isEmpty()) {
            VERIFY_NO_BOX(modals);
        } else {
            VERIFY_BOX(modals, QMessageBox::Warning, "Error", told);
            modals.clear();
        }
        window.report_start_up(); // once
        VERIFY_NO_BOX(modals);
    }
    if (unreadable)
        QVERIFY(unreadable_file->release());
    QCOMPARE(QFileInfo(path()).isDir(), directory);
    if (!directory && exists)
        QCOMPARE(read_file(path()), bytes);
    QCOMPARE(QDir(home_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             exists ? QStringList {QString::fromLatin1(connection_file::FILE_NAME)}
                    : QStringList());
}

void TestProfiles::file_in_the_systems_code_page_data()
{
    QTest::addColumn<QByteArray>("name_bytes");
    QTest::addColumn<QString>("loaded"); // a null text: nothing loads
    const QString name = QStringLiteral("Caf\u00e9 \u00e4");
    QTest::newRow("UTF-8") << name.toUtf8() << name;
#ifdef Q_OS_WIN
    // As a Windows editor saves it: in the system's code page (ANSI), no UTF-8.
    QTest::newRow("code page") << QByteArray(QStringEncoder(QStringConverter::System).encode(name))
                               << name;
#else
    // The same from a Windows editor (Windows-1252), where the system's encoding is UTF-8.
    QTest::newRow("Latin-1 bytes") << name.toLatin1() << QString();
#endif
}

// The file is read as UTF-8 and, failing that, in the system's encoding: on Windows a file that
// an editor saved in the code page loads with the right characters; where the system's
// encoding is UTF-8 itself, such bytes make the file unusable, which gives an empty list
// silently. Reading changes nothing.
void TestProfiles::file_in_the_systems_code_page()
{
    QFETCH(QByteArray, name_bytes);
    QFETCH(QString, loaded);
#ifdef Q_OS_WIN
    if (QTest::currentDataTag() == QByteArray("code page")) {
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString as_utf8 = utf8.decode(name_bytes);
        if (!utf8.hasError())
            QSKIP("this system's code page is UTF-8: no file is saved in another");
    }
#endif
    const QByteArray bytes
        = R"([{"type": "SQLite", "name": ")" + name_bytes + R"(", "file": "a.db"}])";
    QVERIFY(write_file(path(), bytes));

    ModalAnswerer modals;
    {
        SQLManagerWindow window;
        if (loaded.isNull()) {
            QVERIFY(window.connections.empty());
            QCOMPARE(window.connection_combo->count(), 0);
        } else {
            QCOMPARE(window.connections.size(), std::size_t(1));
            QCOMPARE(window.connections[0].text("name"), loaded);
            QCOMPARE(window.connection_combo->currentText(), loaded);
        }
    }
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path()), bytes);
    QCOMPARE(QDir(home_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList {QString::fromLatin1(connection_file::FILE_NAME)});
}

void TestProfiles::unusable_content_is_copied_aside_before_a_save()
{
    const QByteArray first = R"([{"type":"SQLite","name":"kept","file":"a.db"}, 42, {"name": 7}])";
    const QString backup = path() + QStringLiteral(".bak");
    QVERIFY(write_file(path(), first));
#ifdef Q_OS_UNIX
    // Readable by everyone: the copy, which may hold passwords written in it, is not.
    const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(path(), shared));
#endif
    const QString kept_in = QStringLiteral("Saved the connections, but:\nThe connections file as "
                                           "it was, which could not be read whole, is kept in ");
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        QCOMPARE(window.connections.size(), std::size_t(1));
        QVERIFY(!QFileInfo::exists(backup)); // reading changes nothing
        window.report_start_up();
        VERIFY_BOX(modals, QMessageBox::Warning, "Error",
                   QStringLiteral("The connections file %1 could not be read whole: ").arg(path()),
                   BoxText::Prefix);
        QVERIFY2(modals.last().text.endsWith(QStringLiteral("keeps a copy of it in ") + backup
                                             + QLatin1Char('.')),
                 qPrintable(modals.last().text));
        modals.clear();
        save_as(window, window.connections);
        // The save that makes the copy names it.
        VERIFY_BOX(modals, QMessageBox::Warning, "Error", kept_in + backup);
        modals.clear();
        QCOMPARE(read_file(backup), first);
        QCOMPARE(read_file(path()), connection_file::encode(window.connections));
#ifdef Q_OS_UNIX
        QCOMPARE(QFile::permissions(backup),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser);
        QCOMPARE(QFile::permissions(path()), shared);
#endif
        // Copied once: the file is the list's own from now on.
        save_as(window, {});
        VERIFY_NO_BOX(modals);
        QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".1")));
    }
    {
        // A file that is all in the list is replaced without a copy.
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, window.connections);
        VERIFY_NO_BOX(modals);
        QVERIFY(!QFileInfo::exists(backup + QStringLiteral(".1")));
    }
    // Bytes after the list that the reader does not take are kept too.
    const QByteArray second = "not JSON at all";
    const QByteArray third("[]\0{\"name\": \"after the list\"}", 30);
    for (const QByteArray &bytes : {second, third}) {
        QVERIFY(write_file(path(), bytes));
        ModalAnswerer modals;
        SQLManagerWindow window;
        QVERIFY(window.connections.empty());
        save_as(window, {});
        VERIFY_BOX(modals, QMessageBox::Warning, "Error", kept_in, BoxText::Prefix);
    }
    QCOMPARE(read_file(backup), first);
    QCOMPARE(read_file(backup + QStringLiteral(".1")), second);
    QCOMPARE(read_file(backup + QStringLiteral(".2")), third);
    QCOMPARE(read_file(path()), QByteArray("[]"));
}

void TestProfiles::unreadable_file_is_not_replaced()
{
    if (running_as_root())
        QSKIP("root reads every file; the suite runs this as an unprivileged user");
    const QByteArray bytes = R"([{"type":"SQLite","name":"a","file":"a.db"}])";
    QVERIFY(write_file(path(), bytes));
    UnreadableFile unreadable_file(path());
    QVERIFY(unreadable_file.is_set());

    ModalAnswerer modals;
    SQLManagerWindow window;
    QVERIFY(window.connections.empty());
    save_as(window, {example_list({}).at(0)});
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Failed to save connections:\nCould not copy ", BoxText::Prefix);
    QVERIFY(unreadable_file.release());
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
    save_as(window, {example_list({}).at(0)});
    window.update_connection_combo();

    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               QStringLiteral("Failed to save connections:\n") + system_error, BoxText::Whole,
               &window);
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
    auto vault = std::make_shared<MemoryVault>();
    SQLManagerWindow window(saved_profiles(std::make_unique<MemoryCredentialStore>(vault)));
    const QString secret = unique_secret();
    const auto list = example_list(secret);
    vault->refusing.insert(key_of(list, 1));
    save_as(window, list);

    // The file was saved: the box says so, and which password was not stored.
    QCOMPARE(read_file(path()), with_line_end(EXAMPLE_LF, connection_file::platform_line_end()));
    const QString refused = QStringLiteral("Saved the connections, but:\nCould not store the "
                                           "password of \"%1\": the vault refused");
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               refused.arg(QStringLiteral("MySQL Connection")));
    modals.clear();

    // Every save that could not store a changed password says so, not only the first.
    auto edited = window.connections;
    edited[1].set_text("name", QStringLiteral("Renamed"));
    edited[1].set_text("password", unique_secret());
    vault->refusing.insert(key_of(edited, 1));
    save_as(window, edited);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", refused.arg(QStringLiteral("Renamed")));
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

    const QStringList aba {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")};
    const QString none;
    QTest::newRow("A B A, the second A current: the first A")
        << aba << 2 << aba << 0 << QStringList {none, QStringLiteral("A")};
    QTest::newRow("same profile, not the first")
        << aba << 1 << aba << 1 << QStringList {none, QStringLiteral("A"), QStringLiteral("B")};
    QTest::newRow("same profile, the first")
        << aba << 0 << aba << 0 << QStringList {none, QStringLiteral("A")};
    QTest::newRow("current renamed: the first")
        << aba << 1 << QStringList {QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("A")}
        << 0 << QStringList {none, QStringLiteral("A")};
    QTest::newRow("exact case") << QStringList {QStringLiteral("a"), QStringLiteral("A")} << 1
                                << QStringList {QStringLiteral("a"), QStringLiteral("A")} << 1
                                << QStringList {none, QStringLiteral("a"), QStringLiteral("A")};
    QTest::newRow("no partial match")
        << QStringList {QStringLiteral("Prod"), QStringLiteral("Pro")} << 1
        << QStringList {QStringLiteral("Prod")} << 0 << QStringList {none, QStringLiteral("Prod")};
    QTest::newRow("last profile deleted")
        << QStringList {QStringLiteral("A")} << 0 << QStringList() << -1 << QStringList {none};
    QTest::newRow("first profile") << QStringList() << -1 << QStringList {QStringLiteral("A")} << 0
                                   << QStringList {QStringLiteral("A")};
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
    std::vector<ConnectionProfile> saved {
        server_profile(QStringLiteral("P"), host, QStringLiteral("app"), secret),
        example_list({}).at(0)};
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, saved);
        VERIFY_NO_BOX(modals);
    }
    const QByteArray bytes = read_file(path());
    QVERIFY(!bytes.contains("password"));
    QVERIFY(!bytes.contains(secret.toUtf8()));
    QCOMPARE(keyring_entry(key_of(saved, 0)), secret);

    SQLManagerWindow window;
    QCOMPARE(dump_list(window.connections), dump_list(saved));
    // Never in the clear: not the insecure fallback's settings, nor any other file of ours.
    QCOMPARE(files_containing(home_->path(), secret.toUtf8()), QStringList());
    QCOMPARE(files_containing(qEnvironmentVariable("XDG_CONFIG_HOME"), secret.toUtf8()),
             QStringList());

    save_as(window, {});
    QCOMPARE(keyring_entry(key_of(saved, 0)), NO_ENTRY);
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
        save_as(window, window.connections);
    }
    const QByteArray written = read_file(path());
    QVERIFY2(!written.contains("password") && !written.contains(secret.toUtf8()),
             written.constData());
    QVERIFY(written.contains("\"mine\": true"));
    QVERIFY(!QFileInfo::exists(path() + QStringLiteral(".bak")));
    QCOMPARE(keyring_entry(key), secret);

    SQLManagerWindow window;
    QCOMPARE(window.connections.at(0).text("password"), secret);
    save_as(window, {});
    QCOMPARE(keyring_entry(key), NO_ENTRY);
}

void TestProfiles::keyring_entries_follow_the_list()
{
    REQUIRE_TEST_KEYRING();
    const QString host = unique_host();
    const QString other_host = unique_host();
    const QStringList secrets {unique_secret(), unique_secret(), unique_secret()};
    // Equal names: twice the same login, once another user on that server.
    std::vector<ConnectionProfile> list {
        server_profile(QStringLiteral("A"), host, QStringLiteral("u1"), secrets[0]),
        server_profile(QStringLiteral("A"), host, QStringLiteral("u1"), secrets[1]),
        server_profile(QStringLiteral("A"), host, QStringLiteral("u2"), secrets[2])};
    auto save_and_reload = [&] {
        {
            ModalAnswerer modals;
            SQLManagerWindow window;
            save_as(window, list);
            VERIFY_NO_BOX(modals);
        }
        SQLManagerWindow window;
        QCOMPARE(dump_list(window.connections), dump_list(list));
    };
    save_and_reload();
    const auto first_keys = credential_keys(list);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(keyring_entry(*first_keys[i]), secrets[i]);

    list[0].set_text("name", QStringLiteral("renamed"));
    save_and_reload();

    // A window that loaded the list removes what its list no longer has.
    auto change = [&](auto edit) {
        ModalAnswerer modals;
        SQLManagerWindow window;
        auto edited = window.connections;
        edit(edited);
        save_as(window, edited);
        VERIFY_NO_BOX(modals);
        list = window.connections;
    };
    change([&](std::vector<ConnectionProfile> &connections) {
        connections[2].set_text("host", other_host);
    });
    QCOMPARE(keyring_entry(*first_keys[2]), NO_ENTRY);
    QCOMPARE(keyring_entry(key_of(list, 2)), secrets[2]);

    change([](std::vector<ConnectionProfile> &connections) {
        connections.erase(connections.begin());
    });
    QCOMPARE(keyring_entry(*first_keys[0]), secrets[1]);
    QCOMPARE(keyring_entry(*first_keys[1]), NO_ENTRY);
    {
        SQLManagerWindow window;
        QCOMPARE(dump_list(window.connections), dump_list(list));
    }

    change([](std::vector<ConnectionProfile> &connections) { connections.clear(); });
    QCOMPARE(read_file(path()), QByteArray("[]"));
    QCOMPARE(keyring_entry(*first_keys[0]), NO_ENTRY);
    QCOMPARE(keyring_entry(key_of(std::vector<ConnectionProfile> {server_profile(
                                      {}, other_host, QStringLiteral("u2"), {})},
                                  0)),
             NO_ENTRY);
}

// Two MySQL profiles on one server, database and login, and a Delete of the first whose file
// write fails (the file may grow no more, as on a full disk): the second's password is not
// put into the first one's entry, so the old file, which still lists both, gives each its own,
// then and after a restart. A Delete that can be written then gives the second its own.
void TestProfiles::failed_save_gives_no_profile_another_password()
{
#ifndef Q_OS_UNIX
    QSKIP("the file size limit is a POSIX resource limit");
#else
    REQUIRE_TEST_KEYRING();
    const QString host = unique_host();
    const QString pw_one = unique_secret();
    const QString pw_two = unique_secret();
    const auto mysql = [&](const QString &name, const QString &password) {
        ConnectionProfile profile = server_profile(name, host, QStringLiteral("app"), password);
        profile.set_text("type", QStringLiteral("MySQL"));
        profile.set_integer("port", 3306);
        // Long enough that the file of one profile is past the limit below, which the lock
        // file of the save stays within.
        profile.set_text("database", QString(400, QLatin1Char('d')));
        return profile;
    };
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window,
                {mysql(QStringLiteral("one"), pw_one), mysql(QStringLiteral("two"), pw_two)});
        VERIFY_NO_BOX(modals);
    }
    const QByteArray two_profiles = read_file(path());
    const auto keys = credential_keys(connection_file::decode(two_profiles).profiles);
    const auto passwords_after_restart = [] {
        SQLManagerWindow window;
        QStringList found;
        for (const auto &profile : window.connections)
            found << profile.text("password").value_or(QString());
        return found;
    };

    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        modals.press(QMessageBox::Yes);
        {
            const FileSizeLimit limit(256, false);
            QVERIFY(limit.is_set());
            window.delete_connection(); // "one" is current
        }
        VERIFY_BOXES(
            modals, {QMessageBox::Question, "Confirm Delete", "Delete connection 'one'?"},
            {QMessageBox::Warning, "Error", "Failed to save connections:\nFile too large"});
        QCOMPARE(read_file(path()), two_profiles);
        QCOMPARE(keyring_entry(*keys[0]), pw_one);
        QCOMPARE(keyring_entry(*keys[1]), pw_two);
        QCOMPARE(passwords_after_restart(), (QStringList {pw_one, pw_two}));

        // The list in memory kept the change. The next save applies its own command to the
        // file as it is, and the list shows the file again; then the Delete can be made.
        QCOMPARE(window.connections.size(), std::size_t(1));
        modals.clear();
        save_as(window, window.connections);
        VERIFY_NO_BOX(modals);
        QCOMPARE(window.connections.size(), std::size_t(2));
        save_as(window, {window.connections[1]});
        VERIFY_NO_BOX(modals);
    }
    QCOMPARE(passwords_after_restart(), QStringList {pw_two});
    QCOMPARE(keyring_entry(*keys[0]), pw_two);
    QCOMPARE(keyring_entry(*keys[1]), NO_ENTRY);
    // The connections file's own pending entry is gone with the save that finished.
    QCOMPARE(keyring_entry(saved_profiles(platform_store())->pending_key()), NO_ENTRY);
#endif
}

// Two copies of the program on one home: B deletes a profile, then A, which still lists it,
// saves a rename of another. A applies its rename to the file as B left it: the deleted profile
// stays deleted, and the renamed one keeps its password.
void TestProfiles::two_windows_keep_each_others_passwords()
{
    REQUIRE_TEST_KEYRING();
    const QString host = unique_host();
    const QString pw_my1 = unique_secret();
    const QString pw_other = unique_secret();
    {
        SQLManagerWindow seeding;
        save_as(seeding,
                {server_profile(QStringLiteral("my1"), host, QStringLiteral("u1"), pw_my1),
                 server_profile(QStringLiteral("other"), host, QStringLiteral("u2"), pw_other)});
    }
    ModalAnswerer modals;
    SQLManagerWindow a;
    SQLManagerWindow b;
    QCOMPARE(b.connections.at(0).text("password"), pw_my1);
    save_as(b, {b.connections[1]});
    QCOMPARE(keyring_entry(key_of(a.connections, 0)), NO_ENTRY);

    auto renamed = a.connections;
    renamed[1].set_text("name", QStringLiteral("other, renamed"));
    save_as(a, renamed);
    VERIFY_NO_BOX(modals);
    QCOMPARE(a.connections.size(), std::size_t(1));
    QCOMPARE(a.connections[0].text("name"), QStringLiteral("other, renamed"));
    QCOMPARE(a.connections[0].text("password"), pw_other);

    SQLManagerWindow restarted;
    QCOMPARE(restarted.connections.size(), std::size_t(1));
    QCOMPARE(restarted.connections[0].text("password"), pw_other);
}

// Hosts whose keys hold percent escapes: a socket directory, and "/x" beside "1Fx". Each keeps
// its own password across a save and a restart.
void TestProfiles::percent_escaped_hosts_keep_their_passwords()
{
    REQUIRE_TEST_KEYRING();
    const QString user = QStringLiteral("u-") + unique_host(); // no other test's keys
    const QStringList hosts {QStringLiteral("/var/run/postgresql"), QStringLiteral("/x"),
                             QStringLiteral("1Fx")};
    QStringList secrets;
    std::vector<ConnectionProfile> list;
    for (const QString &host : hosts) {
        secrets << unique_secret();
        list.push_back(server_profile(host, host, user, secrets.last()));
    }
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, list);
        VERIFY_NO_BOX(modals);
    }
    {
        SQLManagerWindow window;
        QCOMPARE(dump_list(window.connections), dump_list(list));
        save_as(window, {});
    }
}

QUARNVEIL_TEST_MAIN(TestProfiles)
#include "tst_profiles.moc"
