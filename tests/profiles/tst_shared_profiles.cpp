#include "app/main_window.h"
#include "memory_credential_store.h"
#include "profile_fixtures.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_keys.h"
#include "profiles/store/saved_profiles.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_main.h"
#include "support/test_profiles.h"
#include "support/window_probes.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// Two windows of the program on one home, a file changed by hand while the program runs, and
// saves stopped half-way: each save applies its own command to the file as it is, under a lock
// that the other windows respect, and no profile's password is crossed, dropped or lost.

namespace {

// Set in the environment of the child that takes the connections file's lock and keeps it
// until it is killed: the lock file's path.
constexpr char LOCK_CHILD_VARIABLE[] = "QUARNVEIL_SHARED_PROFILES_LOCK";

ConnectionProfile server(const QString &name, const QString &host, const QString &password)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("MySQL"));
    profile.set_text("name", name);
    profile.set_text("host", host);
    profile.set_integer("port", 3306);
    profile.set_text("database", QStringLiteral("shop"));
    profile.set_text("username", QStringLiteral("app"));
    profile.set_text("password", password);
    return profile;
}

// The file and the entries as an earlier run leaves them.
void seed(const std::vector<ConnectionProfile> &list, MemoryVault &vault)
{
    QVERIFY(write_file(connections_file_path(), connection_file::encode(list)));
    const auto keys = credential_keys(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (keys[i])
            vault.entries[*keys[i]] = list[i].text("password").value_or(QString());
    }
}

// What a new run finds: each profile's name and password (or <sqlite>).
QStringList found_by_a_new_run(const std::shared_ptr<MemoryVault> &vault)
{
    SQLManagerWindow reader(saved_profiles(std::make_unique<MemoryCredentialStore>(vault)));
    QStringList found;
    for (const ConnectionProfile &profile : reader.connections) {
        found << profile.text("name").value_or(QString()) + QLatin1Char('=')
                + profile.text("password").value_or(QStringLiteral("<sqlite>"));
    }
    return found;
}

QStringList names(const std::vector<ConnectionProfile> &list)
{
    QStringList out;
    for (const ConnectionProfile &profile : list)
        out << profile.text("name").value_or(QString());
    return out;
}

// The window's commands as the user gives them, the dialog answered by `fill`.
void edit(SQLManagerWindow &window, ModalAnswerer &modals, int index,
          const std::function<void(ConnectionDialog *)> &fill)
{
    window.connection_combo->setCurrentIndex(index);
    modals.handle_dialog([fill](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        fill(dialog);
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.edit_connection();
}

void remove(SQLManagerWindow &window, ModalAnswerer &modals, int index)
{
    window.connection_combo->setCurrentIndex(index);
    modals.press(QMessageBox::Yes);
    window.delete_connection();
}

void add(SQLManagerWindow &window, ModalAnswerer &modals, const ConnectionProfile &profile)
{
    modals.handle_dialog([profile](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        dialog->db_type->setCurrentText(profile.text("type").value_or(QString()));
        dialog->conn_name->setText(profile.text("name").value_or(QString()));
        dialog->host->setText(profile.text("host").value_or(QString()));
        dialog->port->setValue(profile.integer("port").value_or(0));
        dialog->database->setText(profile.text("database").value_or(QString()));
        dialog->username->setText(profile.text("username").value_or(QString()));
        dialog->password->setText(profile.text("password").value_or(QString()));
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.new_connection();
}

// Starts the child that holds the lock, and waits until it does.
bool start_lock_holder(QProcess &child, const QString &lock_path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(LOCK_CHILD_VARIABLE), lock_path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QByteArray output;
    while (!output.contains("lock held") && child.waitForReadyRead(30000))
        output += child.readAllStandardOutput();
    return output.contains("lock held");
}

[[noreturn]] void hold_lock_as_child()
{
    QLockFile lock(qEnvironmentVariable(LOCK_CHILD_VARIABLE));
    if (!lock.tryLock(0))
        std::_Exit(3);
    std::printf("lock held\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

} // namespace

class TestSharedProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet(LOCK_CHILD_VARIABLE))
            hold_lock_as_child();
    }
    void init()
    {
        home_ = std::make_unique<TempHome>();
        vault_ = std::make_shared<MemoryVault>();
    }
    void cleanup() { home_.reset(); }

    void delete_and_password_change_in_two_windows();
    void commands_of_two_windows_take_turns();
    void profile_added_by_hand_keeps_its_entry();
    void edit_of_a_profile_that_another_window_deleted();
    void save_waits_for_the_lock_of_another_save();
    void lock_of_a_save_that_died_is_taken_over();
    void profile_of_no_known_kind_keeps_its_password();
    void stale_temporaries_go_with_the_next_save();
    void connect_asks_for_a_password_the_store_could_not_give_data();
    void connect_asks_for_a_password_the_store_could_not_give();

private:
    std::unique_ptr<SavedProfiles> saved() const
    {
        return saved_profiles(std::make_unique<MemoryCredentialStore>(vault_));
    }

    std::unique_ptr<TempHome> home_;
    std::shared_ptr<MemoryVault> vault_;
};

// Window P deletes A while window Q, which still lists A and B on the same server and login,
// changes B's password: B keeps its new password, and nothing is left of A.
void TestSharedProfiles::delete_and_password_change_in_two_windows()
{
    const QString h = QStringLiteral("db.example");
    seed({server(QStringLiteral("A"), h, QStringLiteral("pw-a")),
          server(QStringLiteral("B"), h, QStringLiteral("pw-b"))},
         *vault_);
    ModalAnswerer modals;
    SQLManagerWindow p(saved());
    SQLManagerWindow q(saved());

    remove(p, modals, 0);
    VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete", "Delete connection 'A'?");
    modals.clear();
    edit(q, modals, 1,
         [](ConnectionDialog *dialog) { dialog->password->setText(QStringLiteral("pw-b2")); });
    VERIFY_NO_BOX(modals);

    QCOMPARE(names(q.connections), QStringList {QStringLiteral("B")});
    QCOMPARE(q.connections[0].text("password"), QStringLiteral("pw-b2"));
    QCOMPARE(found_by_a_new_run(vault_), QStringList {QStringLiteral("B=pw-b2")});
    QCOMPARE(vault_->entries.size(), std::size_t(1));
}

// Two windows give New, Edit and Delete in turns, each on the list it shows, some of whose
// profiles the other window has changed or deleted since. After every command the file holds
// every change that was saved, in order, and a new run finds each profile's own password.
void TestSharedProfiles::commands_of_two_windows_take_turns()
{
    ModalAnswerer modals;
    SQLManagerWindow p(saved());
    SQLManagerWindow q(saved());
    SQLManagerWindow *windows[] = {&p, &q};
    QRandomGenerator random(21);
    std::vector<ConnectionProfile> model; // the file as it should be, passwords included
    int made = 0;
    const QStringList hosts {QStringLiteral("one.example"), QStringLiteral("two.example")};

    for (int turn = 0; turn < 40; ++turn) {
        SQLManagerWindow &window = *windows[turn % 2];
        const std::vector<ConnectionProfile> shown = window.connections;
        const int choice = shown.empty() ? 0 : random.bounded(3);
        const QString host = hosts[random.bounded(2)];
        const QString password = QStringLiteral("pw-%1").arg(++made);
        std::optional<std::size_t> target;
        if (choice != 0) {
            // The window's record, which the other window may have changed or deleted since.
            const std::size_t index = random.bounded(quint32(shown.size()));
            for (std::size_t i = 0; i < model.size(); ++i) {
                if (model[i].text("name") == shown[index].text("name")
                    && model[i].text("host") == shown[index].text("host"))
                    target = i;
            }
            if (choice == 1) {
                edit(window, modals, int(index), [&](ConnectionDialog *dialog) {
                    dialog->conn_name->setText(QStringLiteral("P%1").arg(made));
                    dialog->host->setText(host);
                    dialog->password->setText(password);
                });
                if (target) {
                    model[*target].set_text("name", QStringLiteral("P%1").arg(made));
                    model[*target].set_text("host", host);
                    model[*target].set_text("password", password);
                }
            } else {
                remove(window, modals, int(index));
                if (target)
                    model.erase(model.begin() + std::ptrdiff_t(*target));
            }
        } else {
            const ConnectionProfile profile
                = server(QStringLiteral("P%1").arg(made), host, password);
            add(window, modals, profile);
            model.push_back(profile);
        }
        QList<ModalAnswerer::Box> told = modals.boxes();
        modals.clear();
        if (choice == 2) {
            QVERIFY(!told.isEmpty() && told.first().title == QStringLiteral("Confirm Delete"));
            told.removeFirst();
        }
        // A command for a record that is gone says so, and changes nothing.
        if (choice != 0 && !target) {
            const QString mismatch
                = box_mismatch(told,
                               {QMessageBox::Warning, "Error", "no longer in the connections file",
                                BoxText::Pattern});
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        } else {
            QVERIFY2(told.isEmpty(), qPrintable(describe(told)));
        }

        QStringList expected;
        for (const ConnectionProfile &profile : model) {
            expected << profile.text("name").value_or(QString()) + QLatin1Char('=')
                    + profile.text("password").value_or(QString());
        }
        QCOMPARE(found_by_a_new_run(vault_), expected);
        QCOMPARE(names(window.connections), names(model));
        if (QTest::currentTestFailed()) {
            qWarning("after turn %d", turn);
            return;
        }
    }
}

// A profile added to the file by hand while the program runs, with its password put into the
// store under its key, stays with its password through the next Edit of another profile.
void TestSharedProfiles::profile_added_by_hand_keeps_its_entry()
{
    const std::vector<ConnectionProfile> first {
        server(QStringLiteral("A"), QStringLiteral("a.example"), QStringLiteral("pw-a"))};
    seed(first, *vault_);
    ModalAnswerer modals;
    SQLManagerWindow window(saved());

    std::vector<ConnectionProfile> by_hand = first;
    by_hand.push_back(
        server(QStringLiteral("H"), QStringLiteral("h.example"), QStringLiteral("pw-h")));
    seed(by_hand, *vault_);

    edit(window, modals, 0,
         [](ConnectionDialog *dialog) { dialog->conn_name->setText(QStringLiteral("A2")); });
    VERIFY_NO_BOX(modals);
    QCOMPARE(names(window.connections), (QStringList {QStringLiteral("A2"), QStringLiteral("H")}));
    QCOMPARE(window.connections[1].text("password"), QStringLiteral("pw-h"));
    QCOMPARE(found_by_a_new_run(vault_),
             (QStringList {QStringLiteral("A2=pw-a"), QStringLiteral("H=pw-h")}));
}

// An Edit and a Delete of a profile that another window deleted since write nothing, say so,
// and the window then shows the file as it is.
void TestSharedProfiles::edit_of_a_profile_that_another_window_deleted()
{
    seed({server(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("pw-a")),
          server(QStringLiteral("B"), QStringLiteral("h"), QStringLiteral("pw-b"))},
         *vault_);
    ModalAnswerer modals;
    SQLManagerWindow p(saved());
    SQLManagerWindow q(saved());
    remove(p, modals, 0);
    modals.clear();
    const QByteArray after_delete = read_file(connections_file_path());

    const QString gone = QStringLiteral(
        "Failed to save connections:\nThe profile \"A\" is no longer in the connections file as "
        "it was: another window of the program, or another program, changed or deleted it. "
        "Nothing was written for it; the list shows the file as it is now.");
    edit(q, modals, 0,
         [](ConnectionDialog *dialog) { dialog->password->setText(QStringLiteral("pw-a2")); });
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", gone);
    modals.clear();
    QCOMPARE(read_file(connections_file_path()), after_delete);
    QCOMPARE(names(q.connections), QStringList {QStringLiteral("B")});
    QCOMPARE(combo_items(q.connection_combo), QStringList {QStringLiteral("B")});
    QCOMPARE(found_by_a_new_run(vault_), QStringList {QStringLiteral("B=pw-b")});

    // The same for a Delete in a window that still shows A.
    SQLManagerWindow r(saved());
    seed({server(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("pw-a")),
          server(QStringLiteral("B"), QStringLiteral("h"), QStringLiteral("pw-b"))},
         *vault_);
    SQLManagerWindow s(saved());
    remove(r, modals, 0); // r shows B only: B goes
    modals.clear();
    remove(s, modals, 1); // s shows A and B: B is gone already
    VERIFY_BOXES(
        modals, {QMessageBox::Question, "Confirm Delete", "Delete connection 'B'?"},
        {QMessageBox::Warning, "Error", "The profile \"B\" is no longer", BoxText::Pattern});
    QCOMPARE(names(s.connections), QStringList {QStringLiteral("A")});
}

// A save waits a few seconds for another save's lock, then fails, and nothing changes.
void TestSharedProfiles::save_waits_for_the_lock_of_another_save()
{
    seed({server(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("pw-a"))}, *vault_);
    const QByteArray before = read_file(connections_file_path());
    const auto entries = vault_->entries;
    ModalAnswerer modals;
    SQLManagerWindow window(saved());

    // Another process holds it, as another window's save does.
    QProcess child;
    const QString lock_path = connections_file_path() + QStringLiteral(".lock");
    QVERIFY(start_lock_holder(child, lock_path));

    edit(window, modals, 0,
         [](ConnectionDialog *dialog) { dialog->password->setText(QStringLiteral("pw-new")); });
    child.kill();
    child.waitForFinished();
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               QStringLiteral("Failed to save connections:\nAnother window of the program has "
                              "been saving the connections file for more than 5 seconds (it "
                              "holds %1). Nothing was changed; try again.")
                   .arg(lock_path));
    QCOMPARE(read_file(connections_file_path()), before);
    QCOMPARE(vault_->entries, entries);
}

// A lock that a save left when its process was killed does not stop the next save.
void TestSharedProfiles::lock_of_a_save_that_died_is_taken_over()
{
    ModalAnswerer modals;
    SQLManagerWindow window(saved());
    QProcess child;
    const QString lock_path = connections_file_path() + QStringLiteral(".lock");
    QVERIFY(start_lock_holder(child, lock_path));
    child.kill();
    child.waitForFinished();
    QVERIFY(QFileInfo::exists(lock_path));

    add(window, modals,
        server(QStringLiteral("N"), QStringLiteral("n.example"), QStringLiteral("pw-n")));
    VERIFY_NO_BOX(modals);
    QCOMPARE(found_by_a_new_run(vault_), QStringList {QStringLiteral("N=pw-n")});
    QVERIFY(!QFileInfo::exists(lock_path));
}

// A profile whose type is none of the three kinds keeps its object as written, a password
// written in it by hand included, through saves of other profiles.
void TestSharedProfiles::profile_of_no_known_kind_keeps_its_password()
{
    const QByteArray by_hand = R"([{"type":"SQLite","name":"S","file":"s.db"},
        {"type":"Oracle","name":"O","host":"ora","port":1521,"password":"by hand"}])";
    QVERIFY(write_file(connections_file_path(), by_hand));
    ModalAnswerer modals;
    SQLManagerWindow window(saved());
    edit(window, modals, 0,
         [](ConnectionDialog *dialog) { dialog->conn_name->setText(QStringLiteral("S2")); });
    VERIFY_NO_BOX(modals);
    const auto saved_list = connection_file::decode(read_file(connections_file_path())).profiles;
    QCOMPARE(saved_list.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(saved_list[1].json().dump()),
             QStringLiteral(R"({"type":"Oracle","name":"O","host":"ora","port":1521,)"
                            R"("password":"by hand"})"));
    QVERIFY(vault_->entries.empty());
}

// Temporary files of saves that were stopped before their rename go with the next save; files
// of other names, and ones that are not what a save writes, stay.
void TestSharedProfiles::stale_temporaries_go_with_the_next_save()
{
    const QString path = connections_file_path();
    const QStringList stale {path + QStringLiteral(".Ab12Cd"), path + QStringLiteral(".xYzWvu")};
    QVERIFY(write_file(stale[0], "[\n  {\n    \"type\": \"SQ"));
    QVERIFY(write_file(stale[1], ""));
    const QStringList kept {path + QStringLiteral(".bak"), path + QStringLiteral(".notes1"),
                            path + QStringLiteral(".12345"), path + QStringLiteral(".Ab12Cd.x"),
                            home_->file(QStringLiteral("other.json.Ab12Cd"))};
    QVERIFY(write_file(kept[0], "[]"));
    QVERIFY(write_file(kept[1], "my own notes about the file"));
    QVERIFY(write_file(kept[2], "[]"));
    QVERIFY(write_file(kept[3], "[]"));
    QVERIFY(write_file(kept[4], "[]"));

    ModalAnswerer modals;
    SQLManagerWindow window(saved());
    add(window, modals,
        server(QStringLiteral("N"), QStringLiteral("n.example"), QStringLiteral("pw-n")));
    VERIFY_NO_BOX(modals);
    for (const QString &file : stale)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    for (const QString &file : kept)
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
}

void TestSharedProfiles::connect_asks_for_a_password_the_store_could_not_give_data()
{
    QTest::addColumn<QString>("store"); // at the start: "open", "empty", "no entry", "locked"
    QTest::addColumn<bool>("asked");
    QTest::newRow("saved password") << "open" << false;
    QTest::newRow("saved empty password") << "empty" << false;
    QTest::newRow("no entry: an empty password") << "no entry" << false;
    QTest::newRow("locked store") << "locked" << true;
}

// Connect asks for the password in a password field only when the store could not give it in
// the run; a saved empty password is not asked for. (No server listens on the profile's port:
// what is tried shows in the library's refusal only.)
void TestSharedProfiles::connect_asks_for_a_password_the_store_could_not_give()
{
    QFETCH(QString, store);
    QFETCH(bool, asked);
    ConnectionProfile profile
        = server(QStringLiteral("P"), QStringLiteral("127.0.0.1"), QStringLiteral("pw"));
    profile.set_integer("port", 1);
    if (store == QLatin1String("empty"))
        profile.set_text("password", QString());
    seed({profile}, *vault_);
    if (store == QLatin1String("no entry"))
        vault_->entries.clear();
    vault_->locked = store == QLatin1String("locked");

    ModalAnswerer modals;
    SQLManagerWindow window(saved());
    QStringList dialogs;
    modals.handle_dialog([&](QDialog *shown) {
        dialogs << shown->windowTitle();
        auto *field = shown->findChild<QLineEdit *>();
        QVERIFY(field != nullptr);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        shown->reject();
    });
    window.connect_btn->click();
    QCOMPARE(dialogs, asked ? QStringList {QStringLiteral("Password")} : QStringList());
    // Turned down, nothing is tried; otherwise the refused connection says so.
    QCOMPARE(modals.boxes().size(), asked ? 0 : 1);
    QVERIFY(!window.current_connection);
}

QUARNVEIL_TEST_MAIN(TestSharedProfiles)
#include "tst_shared_profiles.moc"
