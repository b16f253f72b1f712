/*
 * Runs the New, Edit and Delete commands of the main window and checks what each leaves behind.
 * The tests share a temporary home directory that is made anew for every run, and those that need
 * profiles at the start write a connections file there before they build the window, which reads
 * it on construction. What to do with a dialog or question is handed to ModalAnswerer before the
 * command starts, because the dialog opens and closes inside the command's call. Afterwards the
 * tests compare the selector, the profiles in memory, the boxes shown and the exact bytes of the
 * file, and one test also reads the keyring.
 */
#include "app/main_window.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/credential_keys.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/window_probes.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include <functional>
#include <memory>

namespace {

const QString FILE_NAME = QStringLiteral(".sql_manager_connections.json");

#ifdef Q_OS_WIN
// The expected file is compared byte for byte, so its line ends have to be those the window writes
// on the platform.
const QByteArray EOL = "\r\n";
#else
const QByteArray EOL = "\n";
#endif

// Joins with EOL between the entries and none after the last: {"[", "]"} gives "[", EOL, "]". The
// expected file therefore ends without a line break.
QByteArray lines(const QList<QByteArray> &list)
{
    QByteArray out;
    for (qsizetype i = 0; i < list.size(); ++i)
        out += list[i] + (i + 1 < list.size() ? EOL : QByteArray());
    return out;
}

// A SQLite profile written as "NAME@STEM": the name, and a database file STEM.db in `dir`.
struct SqliteProfile
{
    QString name;
    QString file;
};

// The text must contain an '@', since parts[1] is read without a check. With dir "/h", "B@b" gives
// the name "B" and the file "/h/b.db". Name and stem are separate so that a row can have two
// profiles of one name and still tell them apart by file.
SqliteProfile decode(const QString &text, const QString &dir)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    return {parts[0], dir + QLatin1Char('/') + parts[1] + QStringLiteral(".db")};
}

// The connections file as the window writes it, for SQLite profiles whose names and paths need
// no escapes.
QByteArray saved_file(const QList<SqliteProfile> &profiles)
{
    // An empty list is written on one line, not as an opening and a closing bracket on two.
    if (profiles.isEmpty())
        return "[]";
    QList<QByteArray> out {"["};
    // Each profile takes five lines: the opening brace, type, name, file and the closing brace,
    // which has a comma except after the last profile. Names and paths go in unescaped, so a quote
    // or backslash in them would make the expected text wrong.
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        out << "  {"
            << R"(    "type": "SQLite",)"
            << R"(    "name": ")" + profiles[i].name.toUtf8() + R"(",)"
            << R"(    "file": ")" + profiles[i].file.toUtf8() + "\""
            << (i + 1 < profiles.size() ? "  }," : "  }");
    }
    out << "]";
    return lines(out);
}

// The same list as a hand-written file in a layout that the window never writes, so that any
// write shows in the bytes.
QByteArray hand_written(const QList<SqliteProfile> &profiles)
{
    QByteArray out = "[";
    // One profile A gives [{"type":"SQLite","name":"A","file":"..."}] and a newline. The
    // QByteArray around the first literal is needed because two plain character pointers cannot be
    // added.
    for (qsizetype i = 0; i < profiles.size(); ++i)
        out += (i ? "," : "") + QByteArray(R"({"type":"SQLite","name":")")
            + profiles[i].name.toUtf8() + R"(","file":")" + profiles[i].file.toUtf8() + "\"}";
    return out + "]\n";
}

} // namespace

// Qt Test pairs each test with the slot of the same name ending in _data and runs it once per row.
// Every test builds its own window as a local, so the window is gone before cleanup() removes the
// home directory.
class TestProfileCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too, so no row sees the connections file that an earlier one left.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void buttons_run_the_commands_data();
    void buttons_run_the_commands();
    void nothing_selected_data();
    void nothing_selected();
    void commands_data();
    void commands();
    void edit_into_another_kind_drops_its_keys();
    void failed_write_still_rebuilds();
    void passwords_live_in_the_keyring();

private:
    // Usable only between init() and cleanup(), while home_ is set.
    QString path() const { return home_->file(FILE_NAME); }
    std::unique_ptr<TempHome> home_;
};

// The bar's buttons reach their commands: a dialog for New and Edit, the question for Delete.
void TestProfileCommands::buttons_run_the_commands_data()
{
    // Each row names a button by its object name, then the titles of the dialogs and of the
    // message boxes that its click must bring up. An empty list means that none of that sort may
    // appear.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QStringList>("boxes");
    const QStringList dialog = {QStringLiteral("Database Connection")};
    QTest::newRow("New") << "new_btn" << dialog << QStringList();
    QTest::newRow("Edit") << "edit_btn" << dialog << QStringList();
    QTest::newRow("Delete") << "delete_btn" << QStringList() << QStringList {"Confirm Delete"};
}

void TestProfileCommands::buttons_run_the_commands()
{
    QFETCH(QString, button);
    QFETCH(QStringList, dialogs);
    QFETCH(QStringList, boxes);
    // Edit and Delete need a selected profile. With one in the file, the window selects it by
    // itself when it starts.
    QVERIFY(write_file(path(), hand_written({{QStringLiteral("A"), home_->file("a.db")}})));
    SQLManagerWindow window;
    ModalAnswerer modals;
    QStringList dialog_titles;
    // Rejecting the dialog makes New and Edit end without a change. For Delete no answer is set,
    // and the last check expects that to keep the profile as well.
    modals.handle_dialog([&](QDialog *dialog) {
        dialog_titles << dialog->windowTitle();
        dialog->reject();
    });
    window.findChild<QPushButton *>(button)->click();
    QCOMPARE(dialog_titles, dialogs);
    QStringList box_titles;
    for (const auto &box : modals.boxes())
        box_titles << box.title;
    QCOMPARE(box_titles, boxes);
    QCOMPARE(window.connections.size(), std::size_t(1));
}

void TestProfileCommands::nothing_selected_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Edit") << "edit";
    QTest::newRow("Delete") << "delete";
}

void TestProfileCommands::nothing_selected()
{
    QFETCH(QString, command);
    SQLManagerWindow window;
    // Precondition of the test: without a connections file the selector has no current entry.
    QCOMPARE(window.connection_combo->currentIndex(), -1);
    ModalAnswerer modals;
    bool dialog_opened = false;
    // No dialog is expected. The handler is there to record one if it opens and to close it, so
    // that the test fails instead of waiting in it.
    modals.handle_dialog([&](QDialog *dialog) {
        dialog_opened = true;
        dialog->reject();
    });
    if (command == QLatin1String("edit"))
        window.edit_connection();
    else
        window.delete_connection();

    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "No connection selected", BoxText::Whole,
               &window);
    QVERIFY(!dialog_opened);
    // The command has to stop before it saves, since even an empty list would create the file.
    QVERIFY(!QFileInfo::exists(path()));
}

// Each row starts from a hand-written list of SQLite profiles ("NAME@STEM") with one of them
// current and connected, runs one command, and either confirms it (OK in the dialog, with the
// name typed, or Yes) or turns it down (Cancel or No, or Escape).
void TestProfileCommands::commands_data()
{
    // typed_name is entered in the dialog even in rows that cancel, which shows that the text is
    // then discarded. The Delete rows leave it empty because they open no dialog. The rows with
    // escape set have accept false, as Escape must count as turning the command down.
    QTest::addColumn<QStringList>("initial");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("typed_name");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("expected_current");

    const QStringList ab = {"A@a", "B@b"};
    QTest::newRow("New appends and becomes current")
        << ab << 0 << "new" << true << false << "C" << QStringList {"A@a", "B@b", "C@new"} << 2;
    // The selector finds the new profile by name and takes the first match: the list becomes A, B,
    // A and index 0 is current, not the new entry at 2.
    QTest::newRow("New with an earlier profile's name")
        << ab << 1 << "new" << true << false << "A" << QStringList {"A@a", "B@b", "A@new"} << 0;
    // An empty name is replaced by one made from the kind, here "SQLite Connection".
    QTest::newRow("New with an empty name")
        << ab << 1 << "new" << true << false << ""
        << QStringList {"A@a", "B@b", "SQLite Connection@new"} << 2;
    QTest::newRow("New on an empty list")
        << QStringList {} << -1 << "new" << true << false << "A" << QStringList {"A@new"} << 0;
    QTest::newRow("New cancelled") << ab << 1 << "new" << false << false << "C" << ab << 1;
    QTest::newRow("New escaped") << ab << 1 << "new" << false << true << "C" << ab << 1;

    QTest::newRow("Edit, name unchanged") << ab << 1 << "edit" << true << false << "B" << ab << 1;
    QTest::newRow("Edit, name unchanged, an earlier profile has it")
        << QStringList {"A@a", "B@b", "A@c"} << 2 << "edit" << true << false << "A"
        << QStringList {"A@a", "B@b", "A@c"} << 0;
    // After an edit the selection goes by the name from before it. B has become X, no B is left,
    // and so the first profile is current, not the edited one at index 1.
    QTest::newRow("Edit renames, first profile becomes current")
        << QStringList {"A@a", "B@b", "C@c"} << 1 << "edit" << true << false << "X"
        << QStringList {"A@a", "X@b", "C@c"} << 0;
    // Here the old name B still exists at index 1, so that profile becomes current although the
    // one at index 2 was edited.
    QTest::newRow("Edit renames, another profile keeps the old name")
        << QStringList {"A@a", "B@b", "B@c"} << 2 << "edit" << true << false << "X"
        << QStringList {"A@a", "B@b", "X@c"} << 1;
    QTest::newRow("Edit cancelled") << ab << 1 << "edit" << false << false << "X" << ab << 1;
    QTest::newRow("Edit escaped") << ab << 0 << "edit" << false << true << "X" << ab << 0;

    QTest::newRow("Delete the current profile")
        << QStringList {"A@a", "B@b", "C@c"} << 1 << "delete" << true << false << ""
        << QStringList {"A@a", "C@c"} << 0;
    // Delete follows the same rule: the first B goes, and the other B, now at index 1, is
    // selected. In the row above no B remains, so index 0 is.
    QTest::newRow("Delete, a profile of the same name remains")
        << QStringList {"B@a", "A@b", "B@c"} << 0 << "delete" << true << false << ""
        << QStringList {"A@b", "B@c"} << 1;
    QTest::newRow("Delete the only profile")
        << QStringList {"Prod@p"} << 0 << "delete" << true << false << "" << QStringList {} << -1;
    QTest::newRow("Delete answered No") << ab << 1 << "delete" << false << false << "" << ab << 1;
    QTest::newRow("Delete answered Escape")
        << ab << 1 << "delete" << false << true << "" << ab << 1;
}

void TestProfileCommands::commands()
{
    QFETCH(QStringList, initial);
    QFETCH(int, current);
    QFETCH(QString, command);
    QFETCH(bool, accept);
    QFETCH(bool, escape);
    QFETCH(QString, typed_name);
    QFETCH(QStringList, expected);
    QFETCH(int, expected_current);

    // The same absolute directory is used for the file written, the path typed for New and the
    // expected result, so that the paths match as text.
    const QString dir = QDir(home_->path()).absolutePath();
    QList<SqliteProfile> before;
    for (const QString &entry : initial)
        before << decode(entry, dir);
    QList<SqliteProfile> after;
    for (const QString &entry : expected)
        after << decode(entry, dir);
    const QByteArray original = hand_written(before);
    QVERIFY(write_file(path(), original));

    SQLManagerWindow window;
    QCOMPARE(window.connections.size(), std::size_t(before.size()));
    ModalAnswerer modals;
    // Only the row with the empty list has current -1 and runs without a connection. The others
    // connect first, so that the end of the test can tell whether the command dropped the
    // connection.
    const bool connected = current >= 0;
    if (connected) {
        window.connection_combo->setCurrentIndex(current);
        window.connect_database();
        QVERIFY2(window.current_connection, qPrintable(describe(modals.boxes())));
    }

    // Filled in by the handler while the dialog is open and checked after the command returns,
    // when the dialog can no longer be asked.
    QWidget *dialog_parent = nullptr;
    QString shown_name, shown_file;
    modals.handle_dialog([&](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        QVERIFY(dialog != nullptr);
        dialog_parent = dialog->parentWidget();
        shown_name = dialog->conn_name->text();
        shown_file = dialog->db_file->text();
        dialog->conn_name->setText(typed_name);
        // Edit leaves the file field alone, so the expected entry keeps its stem: "B@b" renamed to
        // X is "X@b".
        if (command == QLatin1String("new"))
            dialog->db_file->setText(dir + QStringLiteral("/new.db"));
        if (escape)
            QTest::keyClick(dialog->conn_name, Qt::Key_Escape);
        else
            dialog->button_box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
    });
    if (command == QLatin1String("new")) {
        window.new_connection();
    } else if (command == QLatin1String("edit")) {
        window.edit_connection();
    } else {
        // For Escape no button is chosen here, and the row expects the box to end as if answered
        // No.
        if (!escape)
            modals.press(accept ? QMessageBox::Yes : QMessageBox::No);
        window.delete_connection();
    }

    if (command == QLatin1String("delete")) {
        VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete",
                   QStringLiteral("Delete connection '%1'?").arg(before[current].name),
                   BoxText::Whole, &window);
    } else {
        VERIFY_NO_BOX(modals);
        QCOMPARE(dialog_parent, &window);
        // Edit must open with the current profile's values, New with empty fields.
        if (command == QLatin1String("edit")) {
            QCOMPARE(shown_name, before[current].name);
            QCOMPARE(shown_file, before[current].file);
        } else {
            QCOMPARE(shown_name, QString());
            QCOMPARE(shown_file, QString());
        }
    }

    QStringList names;
    for (const SqliteProfile &profile : after)
        names << profile.name;
    QCOMPARE(combo_items(window.connection_combo), names);
    QCOMPARE(window.connection_combo->currentIndex(), expected_current);
    QCOMPARE(window.connections.size(), std::size_t(after.size()));
    // Names alone would not show which of two profiles with one name was kept or changed, so the
    // files are compared too.
    for (qsizetype i = 0; i < after.size(); ++i) {
        const ConnectionProfile &profile = window.connections[std::size_t(i)];
        QCOMPARE(profile.text("name"), std::optional<QString>(after[i].name));
        QCOMPARE(profile.text("file"), std::optional<QString>(after[i].file));
    }
    // An accepted edit that changes nothing still rewrites the file in the window's layout, while
    // a command turned down leaves the hand-written bytes as they were.
    QCOMPARE(read_file(path()), accept ? saved_file(after) : original);

    if (connected) {
        // A confirmed command ends the connection, even when New only adds a profile or the edit
        // changes nothing. One turned down keeps the connection and its status text, and Connect
        // stays disabled.
        QCOMPARE(bool(window.current_connection), !accept);
        QCOMPARE(window.status_label->text(),
                 accept ? QStringLiteral("Not connected")
                        : QStringLiteral("Connected to ") + before[current].name);
        QCOMPARE(window.connect_btn->isEnabled(), accept);
    }
}

void TestProfileCommands::edit_into_another_kind_drops_its_keys()
{
    // "note" is a key that the dialog has no field for. It must go along with host, port, database
    // and username when the kind changes.
    QVERIFY(write_file(path(),
                       R"([{"type":"MySQL","name":"Shop","note":"by hand","host":"db",)"
                       R"("port":3307,"database":"shop","username":"app"}])"));
    SQLManagerWindow window;
    ModalAnswerer modals;
    const QString file = QDir(home_->path()).absolutePath() + QStringLiteral("/shop.db");
    int shown_port = 0;
    modals.handle_dialog([&](QDialog *shown) {
        auto *dialog = static_cast<ConnectionDialog *>(shown);
        shown_port = dialog->port->value();
        dialog->db_type->setCurrentText(QStringLiteral("SQLite"));
        dialog->db_file->setText(file);
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.edit_connection();

    // The stored port was loaded into the form, so its absence later comes from the change of
    // kind.
    QCOMPARE(shown_port, 3307);
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path()), saved_file({{QStringLiteral("Shop"), file}}));
    // The profile in memory must have lost the keys as well, or a later save could bring them
    // back.
    QCOMPARE(QByteArray::fromStdString(window.connections.at(0).json().dump()),
             QByteArray(R"({"type":"SQLite","name":"Shop","file":")") + file.toUtf8() + "\"}");
}

// A connections path that is a directory cannot be written: each command warns and still
// shows its change in the selector.
void TestProfileCommands::failed_write_still_rebuilds()
{
    QVERIFY(QDir(home_->path()).mkdir(FILE_NAME));
    SQLManagerWindow window;
    ModalAnswerer modals;
    const auto accept_named = [&](const QString &name) {
        // Captures the name by value: the handler runs later, inside the command, when the
        // temporary string passed to accept_named is gone.
        modals.handle_dialog([name](QDialog *shown) {
            auto *dialog = static_cast<ConnectionDialog *>(shown);
            dialog->conn_name->setText(name);
            dialog->accept();
        });
    };
    // Only the start of the message is compared, since the reason that follows the line break
    // comes from the failed write.
    const ExpectedBox save_failed {QMessageBox::Warning, "Error", "Failed to save connections:\n",
                                   BoxText::Prefix, &window};
    const auto check_warning = [&] {
        VERIFY_BOX(modals, save_failed);
        // Forgets the boxes seen so far, so that the next check concerns its own command only.
        modals.clear();
    };

    accept_named(QStringLiteral("First"));
    window.new_connection();
    check_warning();
    accept_named(QStringLiteral("Second"));
    window.new_connection();
    check_warning();
    QCOMPARE(combo_items(window.connection_combo),
             (QStringList {QStringLiteral("First"), QStringLiteral("Second")}));
    QCOMPARE(window.connection_combo->currentIndex(), 1);

    accept_named(QStringLiteral("Renamed"));
    window.edit_connection();
    check_warning();
    QCOMPARE(combo_items(window.connection_combo),
             (QStringList {QStringLiteral("First"), QStringLiteral("Renamed")}));
    // Second was renamed, so its old name is gone and the first profile is selected. The delete
    // below therefore removes First.
    QCOMPARE(window.connection_combo->currentIndex(), 0);

    modals.press(QMessageBox::Yes);
    window.delete_connection();
    // The question comes first and the failed save second, which shows that the save is tried only
    // after the answer.
    VERIFY_BOXES(modals, {QMessageBox::Question, "Confirm Delete", "Delete connection 'First'?"},
                 save_failed);
    QCOMPARE(combo_items(window.connection_combo), QStringList {QStringLiteral("Renamed")});
    QCOMPARE(window.connection_combo->currentIndex(), 0);
    // The failed saves must not have replaced the directory with a file.
    QVERIFY(QFileInfo(path()).isDir());
}

// New, Edit and Delete against the throwaway keyring: the password is in its entry and nowhere
// in the home directory, a new window finds it again, an edit replaces it, a delete removes it.
void TestProfileCommands::passwords_live_in_the_keyring()
{
    REQUIRE_TEST_KEYRING();
    SQLManagerWindow window;
    ModalAnswerer modals;
    const auto accept_with = [&](const std::function<void(ConnectionDialog *)> &fill) {
        // Captures fill by value because the function object made for the call to accept_with no
        // longer exists when the dialog opens.
        modals.handle_dialog([fill](QDialog *shown) {
            auto *dialog = static_cast<ConnectionDialog *>(shown);
            fill(dialog);
            dialog->button_box->button(QDialogButtonBox::Ok)->click();
        });
    };
    // Worked out anew at each call from the only profile in the window, so it follows an edit. It
    // is empty when the profile has no key.
    const auto key = [&] { return credential_keys(window.connections).at(0).value_or(QString()); };
    const auto entry = keyring_entry;
    const auto password_after_restart = [] {
        SQLManagerWindow restarted;
        return restarted.connections.at(0).text("password").value_or(QStringLiteral("<none>"));
    };
    // The expected file has no password line, and since all its bytes are compared, a password
    // written there would fail the test.
    const auto file_for_host = [](const QByteArray &host) {
        return lines({"[", "  {", R"(    "type": "MySQL",)", R"(    "name": "Shop",)",
                      R"(    "host": ")" + host + "\",", R"(    "port": 3307,)",
                      R"(    "database": "shop",)", R"(    "username": "app")", "  }", "]"});
    };

    accept_with([](ConnectionDialog *dialog) {
        dialog->db_type->setCurrentText(QStringLiteral("MySQL"));
        dialog->conn_name->setText(QStringLiteral("Shop"));
        dialog->host->setText(QStringLiteral("commands.invalid"));
        dialog->port->setValue(3307);
        dialog->database->setText(QStringLiteral("shop"));
        dialog->username->setText(QStringLiteral("app"));
        dialog->password->setText(QStringLiteral("pw-one"));
    });
    window.new_connection();
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path()), file_for_host("commands.invalid"));
    // Searches the whole home directory, not just the connections file, so a copy of the password
    // in any other file is found too.
    QCOMPARE(files_containing(home_->path(), "pw-one"), QStringList());
    const QString first_key = key();
    QCOMPARE(entry(first_key), QStringLiteral("pw-one"));
    QCOMPARE(password_after_restart(), QStringLiteral("pw-one"));

    accept_with(
        [](ConnectionDialog *dialog) { dialog->password->setText(QStringLiteral("pw-two")); });
    window.edit_connection();
    VERIFY_NO_BOX(modals);
    // The password has no part in the key, so changing it alone overwrites the same entry.
    QCOMPARE(key(), first_key);
    QCOMPARE(entry(first_key), QStringLiteral("pw-two"));
    QCOMPARE(password_after_restart(), QStringLiteral("pw-two"));

    // Another server makes another entry; the old one goes.
    accept_with([](ConnectionDialog *dialog) {
        // The profile keeps its name, Shop; the new host is enough to change the key.
        dialog->host->setText(QStringLiteral("commands2.invalid"));
        dialog->password->setText(QStringLiteral("pw-three"));
    });
    window.edit_connection();
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path()), file_for_host("commands2.invalid"));
    const QString second_key = key();
    QVERIFY(second_key != first_key);
    QCOMPARE(entry(second_key), QStringLiteral("pw-three"));
    QCOMPARE(entry(first_key), NO_ENTRY);

    modals.press(QMessageBox::Yes);
    window.delete_connection();
    VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete", "Delete connection 'Shop'?");
    // Deleting the last profile leaves an empty list in the file and does not remove the file.
    QCOMPARE(read_file(path()), QByteArray("[]"));
    QCOMPARE(entry(second_key), NO_ENTRY);
    // "pw-" is the start of all three passwords used above, so this one search covers them all.
    QCOMPARE(files_containing(home_->path(), "pw-"), QStringList());
}

// The .moc file included after this holds the meta-object code of the test class, which is needed
// here because a class with Q_OBJECT is declared in a source file and not in a header.
QUARNVEIL_TEST_MAIN(TestProfileCommands)
#include "tst_profile_commands.moc"
