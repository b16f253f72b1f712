/*
 * Tests the connection dialog through its widgets: what the form shows, the record it gives back,
 * its message boxes and its file browser. Modal code blocks until something closes it, so a
 * ModalAnswerer is set up before a step that opens a dialog or box, and run() acts on the form
 * from inside exec(). Profiles are given as JSON text and results compared as dumped text, which
 * makes the order of keys part of the check. The temporary home is renewed around each test, so
 * paths in it belong to one run only.
 */
#include "profiles/connection_dialog.h"
#include "support/modal_answerer.h"
#include "support/servers.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include <functional>
#include <memory>

namespace {

ConnectionProfile profile_from(const QByteArray &json)
{
    return ConnectionProfile(ConnectionProfile::Json::parse(json.toStdString()));
}

// Compact text with the keys in the order the record holds them, so a test also notices a key that
// moved.
QByteArray dump(const ConnectionProfile &profile)
{
    return QByteArray::fromStdString(profile.json().dump());
}

// A layout as text: rows and groups in order, labels and buttons by their text, other widgets
// by object name, a '*' after an item with a stretch factor.
QString describe(QLayout *layout)
{
    QStringList parts;
    // Null for a layout that is not a box; such a layout has no stretch factors to report and is
    // marked with a question mark below.
    auto *box = qobject_cast<QBoxLayout *>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        QString part;
        if (QWidget *widget = item->widget()) {
            if (auto *label = qobject_cast<QLabel *>(widget))
                part = label->text();
            else if (auto *button = qobject_cast<QPushButton *>(widget))
                part = button->text();
            else
                part = widget->objectName();
            // A group is written as name, title and inner layout, as in sqlite_group(SQLite
            // Database)V[...]. It must have a layout, since the recursion uses it without a check.
            if (auto *group = qobject_cast<QGroupBox *>(widget))
                part += QStringLiteral("(%1)").arg(group->title()) + describe(group->layout());
        } else if (QLayout *sub = item->layout()) {
            part = describe(sub);
        } else {
            part = QStringLiteral("<spacer>");
        }
        // The star makes a changed stretch factor show up in the text, although the widgets and
        // their order are the same.
        if (box != nullptr && box->stretch(i) != 0)
            part += QLatin1Char('*');
        parts << part;
    }
    const char *kind = qobject_cast<QHBoxLayout *>(layout) ? "H"
        : qobject_cast<QVBoxLayout *>(layout)              ? "V"
                                                           : "?";
    return QString::fromLatin1(kind) + QLatin1Char('[') + parts.join(QStringLiteral(" | "))
        + QLatin1Char(']');
}

QPushButton *button(QWidget *dialog, const char *name)
{
    // findChild searches nested children too, so buttons inside a group box are found from the
    // dialog. It gives null when no button has that name, and the callers click the result
    // directly.
    return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
}

// Runs the dialog modally. `while_open` acts on it while it is shown; the dialog is rejected
// afterwards unless `while_open` closed it.
int run(ConnectionDialog &dialog, ModalAnswerer &modals,
        const std::function<void(ConnectionDialog &)> &while_open)
{
    // The handler has to be in place before exec(), which does not return until the dialog is
    // closed. Another dialog that reaches it is not passed to while_open, only rejected.
    modals.handle_dialog([&](QDialog *shown) {
        if (shown == &dialog)
            while_open(dialog);
        // Accepting or rejecting hides the dialog, so a dialog closed by while_open is left alone
        // and keeps its result. One still open is rejected, as exec() would otherwise never
        // return.
        if (shown->isVisible())
            shown->reject();
    });
    return dialog.exec();
}

// A copy of the form's state, taken while the dialog is open. Visibility cannot be read
// afterwards, because a closed dialog's groups count as hidden too.
struct Shown
{
    QString type, name, file, host;
    int port = 0;
    QString database, username, password;
    bool sqlite_visible = false;
    bool server_visible = false;
};

Shown shown_by(const ConnectionDialog &dialog)
{
    // The values are matched to the members of Shown by position. Several neighbours are of type
    // QString, so a swap would compile and only show up as wrong results.
    return {dialog.db_type->currentText(),
            dialog.conn_name->text(),
            dialog.db_file->text(),
            dialog.host->text(),
            dialog.port->value(),
            dialog.database->text(),
            dialog.username->text(),
            dialog.password->text(),
            dialog.sqlite_group->isVisible(),
            dialog.server_group->isVisible()};
}

} // namespace

class TestConnectionDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each row of a data-driven test, not just around each
    // function, so rows do not see each other's files.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void form_fields_and_layout();
    void load_then_ok_data();
    void load_then_ok();
    void kind_switching_sets_ports_and_groups();
    void typed_form_accepted_with_return();
    void closing_without_ok_rejects_data();
    void closing_without_ok_rejects();
    void browse_file_data();
    void browse_file();
    void test_sqlite_data();
    void test_sqlite();
    void test_server_on_closed_port_data();
    void test_server_on_closed_port();
    void test_real_server_data();
    void test_real_server();

private:
    // Supplies the paths for the database files in browse_file and test_sqlite; valid only between
    // init and cleanup.
    std::unique_ptr<TempHome> home_;
};

void TestConnectionDialog::form_fields_and_layout()
{
    ConnectionDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Database Connection"));
    QCOMPARE(dialog.size(), QSize(500, 400));
    // Without a profile the dialog starts from an empty record, not from one filled with the
    // defaults the form shows.
    QVERIFY(dialog.connection_data.json().empty());

    QVERIFY(!dialog.db_type->isEditable());
    QCOMPARE(dialog.db_type->count(), 3);
    const QStringList kinds
        = {QStringLiteral("SQLite"), QStringLiteral("MySQL"), QStringLiteral("PostgreSQL")};
    // The order matters as well as the names: typed_form_accepted_with_return picks PostgreSQL by
    // its index, 2.
    for (int i = 0; i < kinds.size(); ++i)
        QCOMPARE(dialog.db_type->itemText(i), kinds[i]);
    // These limits are what the rows with a port out of range rely on: 0 is shown as 1 and 70000
    // as 65535.
    QCOMPARE(dialog.port->minimum(), 1);
    QCOMPARE(dialog.port->maximum(), 65535);
    QCOMPARE(dialog.password->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // One comparison covers order, nesting and captions. The expected text holds no star and no
    // spacer, so adding a stretch factor or a spacer fails here too.
    QCOMPARE(describe(dialog.layout()),
             QStringLiteral("V[H[Database Type: | db_type] | H[Connection Name: | conn_name] | "
                            "sqlite_group(SQLite Database)"
                            "V[H[Database File: | db_file | Browse]] | "
                            "server_group(Server Connection)V[H[Host: | host] | H[Port: | port] | "
                            "H[Database: | database] | H[Username: | username] | "
                            "H[Password: | password]] | H[Test Connection | button_box]]"));
    // The layout text shows where a widget is placed, not which widget owns it. Being a child of
    // its group is what hides a field together with that group.
    QCOMPARE(dialog.db_type->parentWidget(), &dialog);
    QCOMPARE(dialog.db_file->parentWidget(), dialog.sqlite_group);
    QCOMPARE(dialog.password->parentWidget(), dialog.server_group);
}

// Each row: a profile as JSON, what the shown form holds, and the record that OK without any
// change gives back.
void TestConnectionDialog::load_then_ok_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Three fields share this column, in the order of its name; load_then_ok builds its list in
    // the same order.
    QTest::addColumn<QStringList>("database_username_password");
    QTest::addColumn<QByteArray>("result");

    const QStringList none = {QString(), QString(), QString()};
    // The name field is shown empty, and the default name appears only in the record that OK gives
    // back. The server fields hold their defaults although their group is hidden.
    QTest::newRow("new: no profile")
        << QByteArray("{}") << "SQLite"
        << ""
        << ""
        << "localhost" << 3306 << none
        << QByteArray(R"({"type":"SQLite","name":"SQLite Connection","file":""})");
    QTest::newRow("MySQL on port 3307")
        << QByteArray(R"({"type":"MySQL","name":"Shop","host":"db.example","port":3307,)"
                      R"("database":"shop","username":"app","password":"pw"})")
        << "MySQL"
        << "Shop"
        << ""
        << "db.example" << 3307 << QStringList {"shop", "app", "pw"}
        << QByteArray(R"({"type":"MySQL","name":"Shop","host":"db.example","port":3307,)"
                      R"("database":"shop","username":"app","password":"pw"})");
    // The missing port becomes the kind's default, 5432, and the missing password is written out
    // as an empty text, so the result has keys that the input lacked.
    QTest::newRow("PostgreSQL without port or password")
        << QByteArray(R"({"type":"PostgreSQL","name":"PG","host":"h","database":"d",)"
                      R"("username":"u"})")
        << "PostgreSQL"
        << "PG"
        << ""
        << "h" << 5432 << QStringList {"d", "u", ""}
        << QByteArray(R"({"type":"PostgreSQL","name":"PG","host":"h","port":5432,)"
                      R"("database":"d","username":"u","password":""})");
    QTest::newRow("MySQL without any other key")
        << QByteArray(R"({"type":"MySQL"})") << "MySQL"
        << ""
        << ""
        << "localhost" << 3306 << none
        << QByteArray(R"({"type":"MySQL","name":"MySQL Connection","host":"localhost",)"
                      R"("port":3306,"database":"","username":"","password":""})");
    // An empty name counts as no name and is replaced by the kind followed by the word Connection.
    QTest::newRow("PostgreSQL with an empty name")
        << QByteArray(R"({"type":"PostgreSQL","name":""})") << "PostgreSQL"
        << ""
        << ""
        << "localhost" << 5432 << none
        << QByteArray(R"({"type":"PostgreSQL","name":"PostgreSQL Connection","host":"localhost",)"
                      R"("port":5432,"database":"","username":"","password":""})");
    // Spaces are not trimmed, so this name is not empty and gets no default.
    QTest::newRow("name of two spaces")
        << QByteArray(R"({"type":"SQLite","name":"  ","file":"a.db"})") << "SQLite"
        << "  "
        << "a.db"
        << "localhost" << 3306 << none
        << QByteArray(R"({"type":"SQLite","name":"  ","file":"a.db"})");
    // The host and port are still loaded into the hidden server fields, but the record now follows
    // the shown kind and drops them.
    QTest::newRow("unknown type shows SQLite")
        << QByteArray(R"({"type":"Oracle","name":"Legacy","host":"ora","port":1521})") << "SQLite"
        << "Legacy"
        << ""
        << "ora" << 1521 << none << QByteArray(R"({"type":"SQLite","name":"Legacy","file":""})");
    QTest::newRow("type in other letter case")
        << QByteArray(R"({"type":"mysql","name":"m"})") << "SQLite"
        << "m"
        << ""
        << "localhost" << 3306 << none << QByteArray(R"({"type":"SQLite","name":"m","file":""})");
    // Values for the hidden group are loaded, so they would appear on a switch of kind, but OK
    // writes only the keys of the kind shown. A key the form does not know, such as extra, is lost
    // as well.
    QTest::newRow("SQLite with server keys and a key of its own")
        << QByteArray(R"({"type":"SQLite","name":"S","extra":[1,{"a":2}],"file":"C:\\d\\s.db",)"
                      R"("host":"h","port":5000,"username":"u","password":"p"})")
        << "SQLite"
        << "S"
        << "C:\\d\\s.db"
        << "h" << 5000 << QStringList {"", "u", "p"}
        << QByteArray(R"({"type":"SQLite","name":"S","file":"C:\\d\\s.db"})");
    QTest::newRow("server profile carrying a file")
        << QByteArray(R"({"type":"MySQL","name":"M","file":"x.db","comment":"dropped"})") << "MySQL"
        << "M"
        << "x.db"
        << "localhost" << 3306 << none
        << QByteArray(R"({"type":"MySQL","name":"M","host":"localhost","port":3306,)"
                      R"("database":"","username":"","password":""})");
    // An empty host differs from a missing one: only the missing one becomes localhost.
    QTest::newRow("empty host stays empty")
        << QByteArray(R"({"type":"MySQL","name":"M","host":"","port":3306})") << "MySQL"
        << "M"
        << ""
        << "" << 3306 << none
        << QByteArray(R"({"type":"MySQL","name":"M","host":"","port":3306,)"
                      R"("database":"","username":"","password":""})");

    // Values of the wrong JSON type: a whole-number port is clamped, anything else falls back.
    const auto port_row = [](const char *tag, const char *port, int shown) {
        // The port is pasted in as raw JSON, so the caller chooses its type as well as its value.
        // The shown number is expected twice, in the form and in the record from OK.
        QTest::newRow(tag) << QByteArray(R"({"type":"PostgreSQL","name":"P","port":)") + port + '}'
                           << "PostgreSQL"
                           << "P"
                           << ""
                           << "localhost" << shown << QStringList {"", "", ""}
                           << QByteArray(R"({"type":"PostgreSQL","name":"P","host":"localhost",)"
                                         R"("port":)")
                + QByteArray::number(shown) + R"(,"database":"","username":"","password":""})";
    };
    // Text is not converted even when it spells a number: 5433 in quotes gives the default 5432.
    port_row("port as text", R"("5433")", 5432);
    port_row("port with a fraction", "5433.5", 5432);
    // 5.433e3 equals 5433, but JSON parsing makes it a floating-point number, and those fall back
    // even when they are whole.
    port_row("port with an exponent", "5.433e3", 5432);
    port_row("port null", "null", 5432);
    port_row("port above the range", "70000", 65535);
    port_row("port zero", "0", 1);
    port_row("port negative", "-7", 1);
    // The range must be applied before the value is narrowed. Cut to 32 bits, 123456789012345
    // would become -2045911175 and end up as 1 instead of 65535.
    port_row("port beyond any int", "123456789012345", 65535);
    port_row("port far below any int", "-123456789012345", 1);
    port_row("port at the top", "65535", 65535);

    // A type that is not text is treated like an unknown one, so SQLite is shown, and the name 5
    // gives way to the default name.
    QTest::newRow("texts of the wrong type fall back")
        << QByteArray(R"({"type":1,"name":5,"file":false,"host":null,"database":["x"],)"
                      R"("username":{"a":1},"password":2.5})")
        << "SQLite"
        << ""
        << ""
        << "localhost" << 3306 << none
        << QByteArray(R"({"type":"SQLite","name":"SQLite Connection","file":""})");
    QTest::newRow("server texts of the wrong type fall back")
        << QByteArray(R"({"type":"MySQL","name":[],"host":7,"database":true,"username":null,)"
                      R"("password":{}})")
        << "MySQL"
        << ""
        << ""
        << "localhost" << 3306 << none
        << QByteArray(R"({"type":"MySQL","name":"MySQL Connection","host":"localhost",)"
                      R"("port":3306,"database":"","username":"","password":""})");
}

void TestConnectionDialog::load_then_ok()
{
    QFETCH(QByteArray, profile);
    QFETCH(QString, type);
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QStringList, database_username_password);
    QFETCH(QByteArray, result);

    const ConnectionProfile given = profile_from(profile);
    ConnectionDialog dialog(nullptr, given);
    ModalAnswerer modals;
    Shown shown;
    // The form is read first and OK pressed second, since pressing it closes the dialog and hides
    // both groups.
    const int outcome = run(dialog, modals, [&](ConnectionDialog &open) {
        shown = shown_by(open);
        open.button_box->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(outcome, int(QDialog::Accepted));

    QCOMPARE(shown.type, type);
    QCOMPARE(shown.name, name);
    QCOMPARE(shown.file, file);
    QCOMPARE(shown.host, host);
    QCOMPARE(shown.port, port);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QStringList {shown.database, shown.username, shown.password}),
             database_username_password);
    QCOMPARE(shown.sqlite_visible, type == QLatin1String("SQLite"));
    QCOMPARE(shown.server_visible, type != QLatin1String("SQLite"));

    QCOMPARE(dump(dialog.get_connection_data()), result);
    // OK does not write to connection_data, which still equals the given profile; the edited
    // record comes from get_connection_data.
    QCOMPARE(dialog.connection_data, given);
    VERIFY_NO_BOX(modals);
}

void TestConnectionDialog::kind_switching_sets_ports_and_groups()
{
    ConnectionDialog dialog;
    dialog.show();
    // isVisible() on a group is true only when the dialog itself is shown, so the checks below
    // need the window up.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    struct Step
    {
        const char *kind;
        int typed_port; // typed before the switch
        int port_after;
    };
    // Each step starts from the kind the one before it left. Switching to a server kind replaces
    // the typed port with that kind's default, 4000 becoming 5432 for PostgreSQL, while switching
    // to SQLite leaves 4000 as it is.
    const Step steps[] = {
        {"PostgreSQL", 4000, 5432}, {"MySQL", 4000, 3306}, {"PostgreSQL", 5432, 5432},
        {"SQLite", 4000, 4000},     {"MySQL", 4000, 3306}, {"SQLite", 1234, 1234},
        {"PostgreSQL", 1234, 5432},
    };
    for (const Step &step : steps) {
        const QString kind = QString::fromLatin1(step.kind);
        // Typed before the switch, so that the step shows whether the switch overwrites it.
        dialog.port->setValue(step.typed_port);
        // Choose the kind as the user does, through the selector's list.
        dialog.db_type->setCurrentIndex(dialog.db_type->findText(kind));
        QCOMPARE(dialog.db_type->currentText(), kind);
        QCOMPARE(dialog.port->value(), step.port_after);
        QCOMPARE(dialog.sqlite_group->isVisible(), kind == QLatin1String("SQLite"));
        QCOMPARE(dialog.server_group->isVisible(), kind != QLatin1String("SQLite"));
    }
}

void TestConnectionDialog::typed_form_accepted_with_return()
{
    ConnectionDialog dialog;
    ModalAnswerer modals;
    const int outcome = run(dialog, modals, [](ConnectionDialog &open) {
        // The kind comes first: choosing PostgreSQL sets the port to 5432, which would overwrite
        // the 6543 entered below.
        open.db_type->setCurrentIndex(2);
        QTest::keyClicks(open.conn_name, QStringLiteral("Reports"));
        // The field already holds localhost, and typed characters would be added to it.
        open.host->clear();
        QTest::keyClicks(open.host, QStringLiteral("10.0.0.5"));
        open.port->setValue(6543);
        QTest::keyClicks(open.database, QStringLiteral("stats"));
        QTest::keyClicks(open.username, QStringLiteral("reader"));
        QTest::keyClicks(open.password, QStringLiteral("s3 cr#t"));
        // Values in the hidden group are dropped.
        open.db_file->setText(QStringLiteral("hidden.db"));
        // A line edit passes Return on to the dialog, which presses its default button. The
        // accepted result shows that this is OK rather than Browse or Test Connection.
        QTest::keyClick(open.conn_name, Qt::Key_Return);
    });
    QCOMPARE(outcome, int(QDialog::Accepted));
    QCOMPARE(dump(dialog.get_connection_data()),
             QByteArray(R"({"type":"PostgreSQL","name":"Reports","host":"10.0.0.5","port":6543,)"
                        R"("database":"stats","username":"reader","password":"s3 cr#t"})"));
}

void TestConnectionDialog::closing_without_ok_rejects_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

void TestConnectionDialog::closing_without_ok_rejects()
{
    QFETCH(int, how);
    const ConnectionProfile given = profile_from(R"({"type":"MySQL","name":"M","port":3307})");
    ConnectionDialog dialog(nullptr, given);
    ModalAnswerer modals;
    bool closed = false;
    const int outcome = run(dialog, modals, [&](ConnectionDialog &open) {
        // The edit gives the rejected dialog something to lose, so the final comparison would
        // notice if it reached connection_data.
        open.conn_name->setText(QStringLiteral("changed"));
        if (how == 0)
            open.button_box->button(QDialogButtonBox::Cancel)->click();
        else if (how == 1)
            QTest::keyClick(open.conn_name, Qt::Key_Escape);
        else
            open.close();
        // Recorded here because run() rejects a dialog that is still open; afterwards a way of
        // closing that did nothing would look just like one that worked.
        closed = !open.isVisible();
    });
    QVERIFY(closed);
    QCOMPARE(outcome, int(QDialog::Rejected));
    QCOMPARE(dialog.connection_data, given);
}

void TestConnectionDialog::browse_file_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("file chosen") << true;
    QTest::newRow("browser cancelled") << false;
}

void TestConnectionDialog::browse_file()
{
    QFETCH(bool, choose);
    const QString chosen = home_->file(QStringLiteral("shop.sqlite"));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    ConnectionDialog dialog;
    // A recognisable earlier value shows that cancelling the browser keeps the field rather than
    // clearing it.
    dialog.db_file->setText(QStringLiteral("before.db"));
    ModalAnswerer modals;
    // An empty path stands for a cancelled browser. It must be set before the click, which opens
    // the browser modally.
    modals.choose_file(choose ? chosen : QString());
    button(&dialog, "browse_btn")->click();

    QCOMPARE(modals.file_dialogs().size(), 1);
    const auto browser = modals.file_dialogs().first();
    QCOMPARE(browser.caption, QStringLiteral("Select SQLite Database"));
    const QStringList filters = {QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3)"),
                                 QStringLiteral("All Files (*)")};
    QCOMPARE(browser.filters, filters);
    QCOMPARE(browser.selected_filter, browser.filters.first());
    QCOMPARE(browser.parent, &dialog);
    QCOMPARE(dialog.db_file->text(), choose ? chosen : QStringLiteral("before.db"));
}

// The saved profile names another file: the test must try what the form shows.
void TestConnectionDialog::test_sqlite_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Whether the database file exists after the test. Opening a missing SQLite file creates it,
    // provided that its folder exists.
    QTest::addColumn<bool>("created");

    QTest::newRow("no file given") << QString() << int(QMessageBox::Warning) << "Error"
                                   << "Please specify a database file" << false;
    QTest::newRow("missing file in an existing folder")
        << "new.db" << int(QMessageBox::Information) << "Success"
        << "Connection successful!" << true;
    QTest::newRow("folder does not exist")
        << "no/such/folder/x.db" << int(QMessageBox::Critical) << "Connection Error"
        << "Failed to connect:\n"
        << false;
}

void TestConnectionDialog::test_sqlite()
{
    QFETCH(QString, file);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, created);

    const QString saved = home_->file(QStringLiteral("saved.db"));
    ConnectionProfile given;
    given.set_text("type", QStringLiteral("SQLite"));
    given.set_text("name", QStringLiteral("S"));
    given.set_text("file", saved);
    // An empty name stays an empty path, so that the first row reaches the dialog with nothing in
    // the field.
    const QString path = file.isEmpty() ? QString() : home_->file(file);

    ConnectionDialog dialog(nullptr, given);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Replaces the loaded path after the dialog is built, so the form and the given profile now
    // disagree.
    dialog.db_file->setText(path);
    ModalAnswerer modals;
    button(&dialog, "test_btn")->click();

    // On a failure the library's own message follows the prefix.
    VERIFY_BOX(modals, QMessageBox::Icon(icon), title, text,
               icon == QMessageBox::Critical ? BoxText::Prefix : BoxText::Whole, &dialog);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.db_file->text(), path);
    // Had the dialog tried the profile's file instead of the field's, SQLite would have created it
    // here.
    QVERIFY(!QFileInfo::exists(saved));
    if (!path.isEmpty()) {
        QCOMPARE(QFileInfo::exists(path), created);
        // SQLite writes nothing to a new file until the first change, so a mere connection leaves
        // it at 0 bytes.
        if (created)
            QCOMPARE(QFileInfo(path).size(), 0);
    }
}

void TestConnectionDialog::test_server_on_closed_port_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("MySQL") << int(DatabaseKind::MySQL);
    QTest::newRow("PostgreSQL") << int(DatabaseKind::PostgreSQL);
}

// Nothing listens on port 1; without the kind's support the dialog says so and tries nothing.
void TestConnectionDialog::test_server_on_closed_port()
{
    QFETCH(int, kind);
    const auto database_kind = DatabaseKind(kind);
    const bool available
        = database_kind == DatabaseKind::MySQL ? MYSQL_AVAILABLE : POSTGRES_AVAILABLE;
    ConnectionDialog dialog;
    // Selecting the kind also sets its default port, so the port has to be set after this line.
    dialog.db_type->setCurrentText(kind_name(database_kind));
    dialog.host->setText(QStringLiteral("127.0.0.1"));
    dialog.port->setValue(1);
    dialog.username->setText(QStringLiteral("nobody"));

    ModalAnswerer modals;
    button(&dialog, "test_btn")->click();
    if (available) {
        VERIFY_BOX(modals, QMessageBox::Critical, "Connection Error", "Failed to connect:\n",
                   BoxText::Prefix, &dialog);
    } else {
        VERIFY_BOX(modals, QMessageBox::Warning, "Error", missing_support_message(database_kind),
                   BoxText::Whole, &dialog);
        // The expected text comes from missing_support_message itself, so an empty message could
        // match; this check rules that out.
        QVERIFY(!modals.last().text.isEmpty());
    }
    QCOMPARE(dialog.port->value(), 1);
}

void TestConnectionDialog::test_real_server_data()
{
    // Shares the two rows, so a kind added there is also tried against a real server.
    test_server_on_closed_port_data();
}

void TestConnectionDialog::test_real_server()
{
    QFETCH(int, kind);
    const auto database_kind = DatabaseKind(kind);
    ServerParams params;
    REQUIRE_SERVER(database_kind, params);

    ConnectionDialog dialog;
    dialog.db_type->setCurrentText(kind_name(database_kind));
    dialog.host->setText(params.host);
    dialog.port->setValue(params.port);
    dialog.database->setText(params.database);
    dialog.username->setText(params.user);
    dialog.password->setText(params.password);

    ModalAnswerer modals;
    button(&dialog, "test_btn")->click();
    // The same dialog is tried again with only the password changed, so the second try must read
    // the field anew and not reuse the connection or the values of the first.
    dialog.password->setText(params.password + QStringLiteral("-wrong"));
    button(&dialog, "test_btn")->click();

    // The boxes are expected in the order of the clicks, success and then failure. The server's
    // own wording follows the prefix, so only the prefix is compared for the second.
    VERIFY_BOXES(
        modals,
        {QMessageBox::Information, "Success", "Connection successful!", BoxText::Whole, &dialog},
        {QMessageBox::Critical, "Connection Error", "Failed to connect:\n", BoxText::Prefix});
    // The field still holds the wrong password that was just tried, and the server's message must
    // not repeat it to the user.
    QVERIFY2(!modals.last().text.contains(dialog.password->text()), qPrintable(modals.last().text));
}

QUARNVEIL_TEST_MAIN(TestConnectionDialog)
#include "tst_dialog.moc"
