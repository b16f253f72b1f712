#include "app/main_window.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_keys.h"
#include "support/database_fixture.h"
#include "support/keyring_control.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/test_profiles.h"
#include "support/window_probes.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#include <functional>
#include <memory>
#include <optional>

// Faults of the program's outside parts while the window uses them: a server that stops or
// dies under an open connection, and the keyring daemon killed between two saves. The servers
// and the keyring are this test's own (scripts/lib/private_services.sh), reached for stopping
// and starting through the controls in QUARNVEIL_SERVER_CONTROL.

namespace {

// Runs one verb of the controls, through the folder in which private_services.sh serves them
// (a folder, so that a Windows build of this test under Wine asks the same way); false, with
// the verb's output, when it failed.
bool control(const QString &verb, QString *output)
{
    static int requests = 0;
    const QDir dir(qEnvironmentVariable("QUARNVEIL_SERVER_CONTROL"));
    const QString name
        = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++requests);
    const QString request = dir.filePath(name + QStringLiteral(".verb"));
    const QString answer = dir.filePath(name + QStringLiteral(".done"));
    {
        QFile draft(dir.filePath(name + QStringLiteral(".draft")));
        if (!draft.open(QIODevice::WriteOnly) || draft.write(verb.toUtf8()) != verb.size()) {
            *output = QStringLiteral("%1: cannot ask in %2: %3")
                          .arg(verb, dir.path(), draft.errorString());
            return false;
        }
        draft.close();
        if (!draft.rename(request)) {
            *output = QStringLiteral("%1: cannot ask: %2").arg(verb, draft.errorString());
            return false;
        }
    }
    // Long past what a server's stop or start takes; the servers are not waited on meanwhile.
    QDeadlineTimer deadline(120000);
    while (!QFileInfo::exists(answer) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile file(answer);
    if (!file.open(QIODevice::ReadOnly)) {
        *output = QStringLiteral("%1: no answer in %2").arg(verb, dir.path());
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    file.remove();
    const qsizetype line_end = bytes.indexOf('\n');
    *output = QStringLiteral("%1: %2").arg(verb, QString::fromLocal8Bit(bytes.mid(line_end + 1)));
    return line_end > 0 && bytes.left(line_end) == "0";
}

#define CONTROL(verb)                                                                              \
    do {                                                                                           \
        QString control_output_;                                                                   \
        QVERIFY2(control(QStringLiteral(verb), &control_output_), qPrintable(control_output_));    \
    } while (false)

#define REQUIRE_SERVER_CONTROL()                                                                   \
    do {                                                                                           \
        if (qEnvironmentVariableIsEmpty("QUARNVEIL_SERVER_CONTROL")) {                             \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL("no server controls (CI=true)");                                             \
            QSKIP("no server controls; run through ctest, which starts private services");         \
        }                                                                                          \
    } while (false)

// The keyring tests stop, kill and lock the keyring daemon of the Secret Service.
#ifdef Q_OS_WIN
#define REQUIRE_KEYRING_CONTROL()                                                                  \
    QSKIP("the Credential Manager is part of Windows: no daemon to stop or kill, no lock of its "  \
          "own")
#else
#define REQUIRE_KEYRING_CONTROL() REQUIRE_SERVER_CONTROL()
#endif

// A server taken down for the length of a test, and brought back when the test ends, whatever
// way it ends, so that the next test finds it up.
class Outage
{
public:
    Outage(QString stop, QString start) : stop_(std::move(stop)), start_(std::move(start)) { }
    ~Outage()
    {
        QString output;
        if (down_ && !control(start_, &output))
            qWarning("the server did not come back: %s", qPrintable(output));
    }
    Outage(const Outage &) = delete;
    Outage &operator=(const Outage &) = delete;

    bool begin(QString *output)
    {
        down_ = control(stop_, output);
        return down_;
    }
    bool end(QString *output)
    {
        down_ = !control(start_, output);
        return !down_;
    }

private:
    QString stop_;
    QString start_;
    bool down_ = false;
};

// A secret that exists nowhere before the test makes it.
QString fresh_secret()
{
    return QStringLiteral("qv-secret-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Every file under the directories that holds the secret in UTF-8 or UTF-16.
QStringList files_holding(const QStringList &dirs, const QString &secret)
{
    const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()),
                           secret.size() * qsizetype(sizeof(char16_t)));
    QStringList found;
    for (const QString &dir : dirs)
        found << files_containing(dir, secret.toUtf8()) << files_containing(dir, utf16);
    return found;
}

// A PostgreSQL profile of a host of this test's own: the keyring lives as long as the test
// executable.
ConnectionProfile keyring_profile(const QString &name, const QString &password)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("PostgreSQL"));
    profile.set_text("name", name);
    profile.set_text("host",
                     QStringLiteral("db-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128)));
    profile.set_integer("port", 5432);
    profile.set_text("database", QStringLiteral("shop"));
    profile.set_text("username", QStringLiteral("app"));
    profile.set_text("password", password);
    return profile;
}

// Saves the profiles from a window of their own, with the store working: the file and the
// entries as an earlier run left them.
void save_earlier_run(const std::vector<ConnectionProfile> &profiles)
{
    ModalAnswerer modals;
    SQLManagerWindow window;
    save_as(window, profiles);
    VERIFY_NO_BOX(modals);
}

// Edit on the current profile, through the dialog: `change` sets its fields, then OK.
void edit_current(SQLManagerWindow &window, ModalAnswerer &modals,
                  const std::function<void(ConnectionDialog *)> &change)
{
    modals.handle_dialog([change](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        if (dialog == nullptr) {
            shown->reject();
            return;
        }
        change(dialog);
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.edit_connection();
}

QString key_of(const std::vector<ConnectionProfile> &list, std::size_t index)
{
    return credential_keys(list).at(index).value_or(QString());
}

QStringList passwords_of_a_new_run()
{
    SQLManagerWindow window;
    QStringList found;
    for (const ConnectionProfile &profile : window.connections)
        found << profile.text("password").value_or(QStringLiteral("<no password>"));
    return found;
}

#define LOCK_KEYRING()                                                                             \
    do {                                                                                           \
        QString keyring_error_;                                                                    \
        QVERIFY2(lock_test_keyring(&keyring_error_), qPrintable(keyring_error_));                  \
    } while (false)

#define UNLOCK_KEYRING()                                                                           \
    do {                                                                                           \
        QString keyring_error_;                                                                    \
        QVERIFY2(unlock_test_keyring(&keyring_error_), qPrintable(keyring_error_));                \
    } while (false)

// Unlocks the keyring again when a test ends, whichever way it ends.
class UnlockLater
{
public:
    ~UnlockLater()
    {
        QString error;
        if (!unlock_test_keyring(&error))
            qWarning("the keyring stays locked: %s", qPrintable(error));
    }
};

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void server_goes_away_while_connected_data();
    void server_goes_away_while_connected();
    void keyring_restarted_during_the_run();
    void locked_keyring_is_no_empty_keyring();
    void keyring_unlocked_after_the_start_data();
    void keyring_unlocked_after_the_start();
    void hand_written_password_kept_when_refused();
    void stopped_keyring_holds_up_the_start_once();
    void keyring_killed_between_saves();

private:
    std::unique_ptr<TempHome> home_;
};

void TestFaults::server_goes_away_while_connected_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("close_window"); // how the session ends: Disconnect or closing
    // What the client library says when the server is gone: the server's goodbye or the
    // library's own word for a lost connection.
    QTest::addColumn<QString>("library_text");

    struct Fault
    {
        const char *name;
        DatabaseKind kind;
        const char *stop;
        const char *start;
        const char *library_text;
    };
    const Fault faults[] = {
        {"PostgreSQL fast shutdown", DatabaseKind::PostgreSQL, "postgres-stop-fast",
         "postgres-start",
         "terminating connection|server closed the connection|no connection to the server"},
        {"PostgreSQL immediate shutdown", DatabaseKind::PostgreSQL, "postgres-stop-immediate",
         "postgres-start",
         "terminating connection|server closed the connection|no connection to the server"},
        {"MariaDB killed", DatabaseKind::MySQL, "mariadb-kill", "mariadb-start",
         "Lost connection to|server has gone away"},
    };
    for (const Fault &fault : faults) {
        for (const bool close_window : {false, true}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, then %2")
                                         .arg(QLatin1String(fault.name),
                                              close_window ? QStringLiteral("close window")
                                                           : QStringLiteral("Disconnect"))))
                << fault.kind << QString::fromLatin1(fault.stop) << QString::fromLatin1(fault.start)
                << close_window << QString::fromLatin1(fault.library_text);
        }
    }
}

void TestFaults::server_goes_away_while_connected()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, stop);
    QFETCH(QString, start);
    QFETCH(bool, close_window);
    QFETCH(QString, library_text);
    REQUIRE_SERVER_CONTROL();
    Target target;
    target.kind = kind;
    REQUIRE_SERVER(kind, target.server);

    TestTables tables(target);
    QString table;
    DB_TRY(table = tables.scratch("fault"); auto filler = open_target(target);
           run(*filler, QStringLiteral("INSERT INTO %1 VALUES (7)").arg(table)); filler->commit();
           filler->close());
    const QString select = QStringLiteral("SELECT a FROM %1").arg(table);

    SQLManagerWindow window;
    window.connections = {profile_for(target, QStringLiteral("Server"))};
    window.update_connection_combo();
    ModalAnswerer modals;

    // Connected, with a result, a browsed table and the Query tab in front.
    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("Server"));
    const int row
        = int(list_names(window.table_list)
                  .indexOf(QRegularExpression(QRegularExpression::escape(table),
                                              QRegularExpression::CaseInsensitiveOption)));
    QVERIFY2(row >= 0, qPrintable(list_names(window.table_list).join(QLatin1Char(','))));
    window.query_edit->setPlainText(select);
    modals.press(QMessageBox::Ok);
    click(window, "execute_btn");
    QCOMPARE(modals.last().text, QStringLiteral("Query returned 1 rows"));
    modals.clear();
    emit window.table_list->cellDoubleClicked(row, 0);
    VERIFY_NO_BOX(modals);
    QCOMPARE(list_names(window.browser_table), QStringList {QStringLiteral("7")});
    window.browser_table->item(0, 0)->setText(QStringLiteral("shown before the fault"));
    window.results_table->item(0, 0)->setText(QStringLiteral("result before the fault"));
    window.tabs->setCurrentIndex(0);

    Outage outage(stop, start);
    QString output;
    QVERIFY2(outage.begin(&output), qPrintable(output));

    // The first action that meets the dead connection reports the library's text and that the
    // connection was lost, and closes it: the window is not connected any more, and the grids
    // keep what they showed.
    click(window, "execute_btn");
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error",
               QStringLiteral("^Failed to execute query:\n(?s:.*)(?i:%1)").arg(library_text),
               BoxText::Pattern);
    QVERIFY2(modals.last().text.endsWith(
                 QStringLiteral("\nThe connection to the server was lost, and what it had "
                                "not committed is gone: connect again to go on.")),
             qPrintable(modals.last().text));
    modals.clear();
    QCOMPARE(list_names(window.results_table),
             QStringList {QStringLiteral("result before the fault")});
    VERIFY_STATE(window, std::nullopt);

    // Without a connection, the table list and the browse do nothing.
    window.findChild<QPushButton *>(QStringLiteral("refresh_btn"))->click();
    window.browse_table(table);
    VERIFY_NO_BOX(modals);
    QCOMPARE(list_names(window.browser_table),
             QStringList {QStringLiteral("shown before the fault")});
    QCOMPARE(window.tabs->currentIndex(), 0);

    // Closing the window or pressing Disconnect then changes nothing more.
    if (close_window)
        QVERIFY(window.close());
    else
        window.disconnect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, std::nullopt);

    // Nothing of the old connection is left to get in the way of a new one. (The test servers
    // do not wait for their logs at commit, so what was committed just before a crash may be
    // gone: nothing here needs the table.)
    QVERIFY2(outage.end(&output), qPrintable(output));
    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("Server"));
    window.query_edit->setPlainText(QStringLiteral("SELECT 8 AS a"));
    modals.press(QMessageBox::Ok);
    click(window, "execute_btn");
    QCOMPARE(modals.last().text, QStringLiteral("Query returned 1 rows"));
    QCOMPARE(list_names(window.results_table), QStringList {QStringLiteral("8")});
    window.disconnect_btn->click();
}

// The keyring is restarted under the running program (killed, and the same keyring started
// again, unlocked): saves go on working, an edit of a profile's host moves its password to
// the new entry, and nothing is lost after a restart of the program.
void TestFaults::keyring_restarted_during_the_run()
{
    REQUIRE_KEYRING_CONTROL();
    REQUIRE_TEST_KEYRING();
    CONTROL("keyring-restart");
    const QString secret = fresh_secret();
    save_earlier_run({keyring_profile(QStringLiteral("C"), secret)});

    ModalAnswerer modals;
    SQLManagerWindow window;
    const QString old_key = key_of(window.connections, 0);
    QCOMPARE(window.connections.at(0).text("password"), secret);

    CONTROL("keyring-restart");
    edit_current(window, modals, [](ConnectionDialog *dialog) {
        dialog->host->setText(dialog->host->text() + QStringLiteral(".moved"));
    });
    VERIFY_NO_BOX(modals);
    const QString new_key = key_of(window.connections, 0);
    QVERIFY(new_key != old_key);
    QCOMPARE(keyring_entry(new_key), secret);
    QCOMPARE(keyring_entry(old_key), NO_ENTRY);

    // And every later save of the run too.
    const QString second = fresh_secret();
    edit_current(window, modals,
                 [&](ConnectionDialog *dialog) { dialog->password->setText(second); });
    VERIFY_NO_BOX(modals);
    QCOMPARE(keyring_entry(new_key), second);
    QCOMPARE(passwords_of_a_new_run(), QStringList {second});
}

// A keyring locked before the start is not a keyring without entries: the profiles come up
// without passwords, the user is told once, a save that would have to move a password it
// cannot read fails whole, and after unlocking, the same edit moves the real password.
void TestFaults::locked_keyring_is_no_empty_keyring()
{
    REQUIRE_KEYRING_CONTROL();
    REQUIRE_TEST_KEYRING();
    CONTROL("keyring-restart");
    const QString secret = fresh_secret();
    const QString other_secret = fresh_secret();
    save_earlier_run({keyring_profile(QStringLiteral("P"), secret),
                      keyring_profile(QStringLiteral("Q"), other_secret)});
    const QByteArray saved = read_file(connections_file_path());

    UnlockLater unlock_later;
    LOCK_KEYRING();
    ModalAnswerer modals;
    SQLManagerWindow window;
    VERIFY_NO_BOX(modals); // the window's constructor shows nothing
    QCOMPARE(window.connections.size(), std::size_t(2));
    QCOMPARE(window.connections[0].text("password"), QString());
    const QString old_key = key_of(window.connections, 0);

    window.report_start_up();
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Failed to read saved passwords:\nthe keyring is locked\n", BoxText::Prefix);
    modals.clear();
    window.report_start_up();
    VERIFY_NO_BOX(modals);

    // The dialog shows no password; moving the profile to another host cannot take it along.
    edit_current(window, modals, [](ConnectionDialog *dialog) {
        QCOMPARE(dialog->password->text(), QString());
        dialog->host->setText(dialog->host->text() + QStringLiteral(".moved"));
    });
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "^Failed to save connections:\n(?i:Could not read the password of \"P\" to keep "
               "it with the profile: the keyring is locked)$",
               BoxText::Pattern);
    modals.clear();
    QCOMPARE(read_file(connections_file_path()), saved);

    UNLOCK_KEYRING();
    QCOMPARE(keyring_entry(old_key), secret);
    window.connection_combo->setCurrentIndex(0);
    edit_current(window, modals, [](ConnectionDialog *dialog) {
        dialog->host->setText(dialog->host->text() + QStringLiteral(".again"));
    });
    VERIFY_NO_BOX(modals);
    QCOMPARE(keyring_entry(key_of(window.connections, 0)), secret);
    QCOMPARE(keyring_entry(old_key), NO_ENTRY);
    QCOMPARE(passwords_of_a_new_run(), (QStringList {secret, other_secret}));
}

// A keyring locked at the start and unlocked later in the run: Connect, and Edit, read the
// server profile's password then, so that it logs in and the dialog shows it. While it is
// still locked, Connect asks for the password in a password field: Cancel connects nothing,
// a wrong one fails as a wrong password does, and one that logs in serves for the run.
void TestFaults::keyring_unlocked_after_the_start_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("edit_first"); // Edit, then Connect; or Connect, then Edit
    for (const DatabaseKind kind : SERVER_KINDS) {
        for (const bool edit_first : {false, true}) {
            QTest::newRow(qPrintable(kind_name(kind)
                                     + (edit_first ? QStringLiteral(", Edit first")
                                                   : QStringLiteral(", Connect first"))))
                << kind << edit_first;
        }
    }
}

void TestFaults::keyring_unlocked_after_the_start()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, edit_first);
    REQUIRE_KEYRING_CONTROL();
    REQUIRE_TEST_KEYRING();
    Target target;
    target.kind = kind;
    REQUIRE_SERVER(kind, target.server);
    CONTROL("keyring-restart");
    const ConnectionProfile profile = profile_for(target, QStringLiteral("Server"));
    save_earlier_run({profile});
    const QByteArray saved = read_file(connections_file_path());

    UnlockLater unlock_later;
    LOCK_KEYRING();
    ModalAnswerer modals;
    SQLManagerWindow window;
    window.report_start_up();
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "Failed to read saved passwords:\n",
               BoxText::Prefix);
    modals.clear();
    const QString key = key_of(window.connections, 0);

    const auto answer_password = [&](const std::optional<QString> &typed) {
        modals.handle_dialog([typed](QDialog *shown) {
            auto *field = shown->findChild<QLineEdit *>();
            QVERIFY(field != nullptr);
            QCOMPARE(field->echoMode(), QLineEdit::Password);
            QCOMPARE(shown->windowTitle(), QStringLiteral("Password"));
            if (!typed) {
                shown->reject();
                return;
            }
            field->setText(*typed);
            shown->accept();
        });
    };
    answer_password(std::nullopt);
    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, std::nullopt);
    answer_password(QStringLiteral("not the password"));
    window.connect_btn->click();
    VERIFY_BOX(modals, QMessageBox::Critical, "Connection Error", "^Failed to connect:\n(?s:.*).",
               BoxText::Pattern);
    modals.clear();
    VERIFY_STATE(window, std::nullopt);
    answer_password(target.server.password);
    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("Server"));
    window.disconnect_btn->click();
    window.connect_btn->click(); // asks no more
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("Server"));
    window.disconnect_btn->click();

    UNLOCK_KEYRING();
    for (const bool editing : {edit_first, !edit_first}) {
        if (editing) {
            edit_current(window, modals, [&](ConnectionDialog *dialog) {
                QCOMPARE(dialog->password->text(), target.server.password);
            });
            VERIFY_NO_BOX(modals);
        } else {
            window.connect_btn->click();
            VERIFY_NO_BOX(modals);
            VERIFY_STATE(window, QStringLiteral("Server"));
            window.disconnect_btn->click();
        }
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(read_file(connections_file_path()), saved);
    QCOMPARE(keyring_entry(key), target.server.password);
    QCOMPARE(passwords_of_a_new_run(), QStringList {target.server.password});
}

// A password written in the connections file by hand, and a keyring that refuses to take it
// (locked): the save writes the file without it all the same, keeps the file as it was read
// in a copy only its owner can read, and says where. Once the keyring takes it, the password
// is in its entry.
void TestFaults::hand_written_password_kept_when_refused()
{
    REQUIRE_KEYRING_CONTROL();
    REQUIRE_TEST_KEYRING();
    CONTROL("keyring-restart");
    const QString secret = fresh_secret();
    ConnectionProfile profile = keyring_profile(QStringLiteral("M"), secret);
    profile.set_text("type", QStringLiteral("MySQL"));
    profile.set_integer("port", 3306);
    const QByteArray by_hand = QByteArray::fromStdString("[" + profile.json().dump() + "]");
    QVERIFY(write_file(connections_file_path(), by_hand));
#ifdef Q_OS_UNIX
    QVERIFY(QFile::setPermissions(connections_file_path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
#endif

    UnlockLater unlock_later;
    LOCK_KEYRING();
    ModalAnswerer modals;
    SQLManagerWindow window;
    QCOMPARE(window.connections.at(0).text("password"), secret);
    {
        auto renamed = window.connections;
        renamed[0].set_text("name", QStringLiteral("M, renamed"));
        save_as(window, renamed);
    }

    const QString copy = connections_file_path() + QStringLiteral(".bak");
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "^Saved the connections, but:\n(?i:Could not store the password of \"M, "
               "renamed\": .+\nThe connections file as it was, with the passwords written in "
               "it, is kept in "
                   + QRegularExpression::escape(copy) + ")$",
               BoxText::Pattern);
    modals.clear();
    QVERIFY(!read_file(connections_file_path()).contains("password"));
    QCOMPARE(read_file(copy), by_hand);
    QCOMPARE(files_holding({home_->path()}, secret), QStringList {copy});
#ifdef Q_OS_UNIX
    QCOMPARE(QFile::permissions(copy) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif

    UNLOCK_KEYRING();
    QCOMPARE(keyring_entry(key_of(window.connections, 0)), NO_ENTRY);
    {
        auto renamed = window.connections;
        renamed[0].set_text("name", QStringLiteral("M"));
        save_as(window, renamed);
    }
    VERIFY_NO_BOX(modals);
    QCOMPARE(keyring_entry(key_of(window.connections, 0)), secret);
    QCOMPARE(passwords_of_a_new_run(), QStringList {secret});
}

// A keyring stopped with SIGSTOP answers nothing. The start waits for it once, for the one
// time budget of the whole load, and not for each server profile; the user is told once; the
// store is not asked again in the run, so saves do not wait either; and what it holds is
// untouched when it runs again.
void TestFaults::stopped_keyring_holds_up_the_start_once()
{
    REQUIRE_KEYRING_CONTROL();
    REQUIRE_TEST_KEYRING();
    CONTROL("keyring-restart");
    QStringList secrets;
    std::vector<ConnectionProfile> profiles;
    for (const char *name : {"S1", "S2", "S3", "S4"}) {
        secrets << fresh_secret();
        profiles.push_back(keyring_profile(QString::fromLatin1(name), secrets.last()));
    }
    save_earlier_run(profiles);
    const QByteArray saved = read_file(connections_file_path());

    QString output;
    {
        Outage outage(QStringLiteral("keyring-stop"), QStringLiteral("keyring-continue"));
        QVERIFY2(outage.begin(&output), qPrintable(output));
        ModalAnswerer modals;
        SQLManagerWindow window;
        VERIFY_NO_BOX(modals);
        QCOMPARE(window.connections.size(), profiles.size());
        for (const ConnectionProfile &profile : window.connections)
            QCOMPARE(profile.text("password"), QString());
        window.report_start_up();
        VERIFY_BOX(modals, QMessageBox::Warning, "Error",
                   "^Failed to read saved passwords:\n(?i:the credential store did not answer "
                   "within 10 seconds\n)",
                   BoxText::Pattern);
        modals.clear();
        window.report_start_up();
        VERIFY_NO_BOX(modals);

        // A new SQLite profile needs nothing of the store, and saves.
        modals.handle_dialog([](QDialog *shown) {
            auto *dialog = qobject_cast<ConnectionDialog *>(shown);
            dialog->conn_name->setText(QStringLiteral("Local"));
            dialog->db_file->setText(QStringLiteral("local.db"));
            dialog->button_box->button(QDialogButtonBox::Ok)->click();
        });
        window.new_connection();
        VERIFY_NO_BOX(modals);
        QCOMPARE(window.connections.size(), profiles.size() + 1);
        // Moving a server profile would need its password: the save fails at once.
        window.connection_combo->setCurrentIndex(0);
        edit_current(window, modals, [](ConnectionDialog *dialog) {
            dialog->host->setText(dialog->host->text() + QStringLiteral(".moved"));
        });
        VERIFY_BOX(modals, QMessageBox::Warning, "Error",
                   "^Failed to save connections:\n(?s:.*)(?i:did not answer within 10 seconds)",
                   BoxText::Pattern);
        modals.clear();
        QVERIFY2(outage.end(&output), qPrintable(output));
    }
    QStringList expected = secrets;
    expected << QStringLiteral("<no password>");
    QCOMPARE(passwords_of_a_new_run(), expected);
    QVERIFY(read_file(connections_file_path()) != saved); // the SQLite profile was saved
}

void TestFaults::keyring_killed_between_saves()
{
    REQUIRE_KEYRING_CONTROL();
    REQUIRE_TEST_KEYRING();
    CONTROL("keyring-restart");
    const QString kept = fresh_secret();
    const QString refused = fresh_secret();

    SQLManagerWindow window;
    ModalAnswerer modals;
    // New, through the dialog, as the user makes a server profile.
    const auto add_profile = [&](const QString &name, const QString &password) {
        modals.handle_dialog([&](QDialog *shown) {
            auto *dialog = qobject_cast<ConnectionDialog *>(shown);
            QVERIFY(dialog != nullptr);
            dialog->db_type->setCurrentText(QStringLiteral("PostgreSQL"));
            dialog->conn_name->setText(name);
            dialog->host->setText(QStringLiteral("db.example"));
            dialog->database->setText(QStringLiteral("shop"));
            dialog->username->setText(QStringLiteral("app"));
            dialog->password->setText(password);
            dialog->button_box->button(QDialogButtonBox::Ok)->click();
        });
        window.new_connection();
    };

    add_profile(QStringLiteral("Before"), kept);
    VERIFY_NO_BOX(modals);
    QCOMPARE(window.connections.size(), std::size_t(1));
    const auto keys = credential_keys(window.connections);
    QVERIFY(keys[0].has_value());
    QCOMPARE(keyring_entry(*keys[0]), kept);

    CONTROL("keyring-kill");

    add_profile(QStringLiteral("After"), refused);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Saved the connections, but:\nCould not store the password of \"After\": ",
               BoxText::Prefix, &window);
    const QString told = modals.last().text;
    QVERIFY(!told.contains(kept) && !told.contains(refused));

    // The file is written all the same, with both profiles and neither password.
    QFile file(connections_file_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const connection_file::Content content = connection_file::decode(file.readAll());
    QVERIFY(content.used_whole);
    QCOMPARE(content.profiles.size(), std::size_t(2));
    for (const ConnectionProfile &profile : content.profiles)
        QVERIFY2(!profile.has("password"), qPrintable(profile.text("name").value_or(QString())));
    QCOMPARE(content.profiles[1].text("name"), std::optional<QString>(QStringLiteral("After")));

    // Nor does either password lie in the clear anywhere under the home directories that the
    // program or a fallback of the store could write to.
    const QStringList dirs {home_->path(), qEnvironmentVariable("XDG_CONFIG_HOME")};
    QCOMPARE(files_holding(dirs, kept), QStringList());
    QCOMPARE(files_holding(dirs, refused), QStringList());
}

QUARNVEIL_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
