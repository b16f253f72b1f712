#include "profiles/connection_dialog.h"

#include "app/message_box.h"
#include "app/open_error_box.h"
#include "common/database_kind.h"
#include "db/backends/open_connection.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A whole-number "port" of any size, clamped into the spin box's range; nothing for any other
// value (text, a number with a fraction or an exponent, null, ...).
std::optional<int> port_of(const ConnectionProfile &profile)
{
    const auto &json = profile.json();
    const auto it = json.find("port");
    if (it == json.end())
        return std::nullopt;
    // Tested before the signed case because is_number_integer is true for unsigned values as well.
    // Read as signed, 9223372036854775808 would turn negative and clamp to 1; here it gives 65535.
    if (it->is_number_unsigned())
        return int(std::min<std::uint64_t>(it->get<std::uint64_t>(), PORT_MAX));
    // Takes negative numbers and ports stored through set_integer, which are signed: -5 becomes 1,
    // 3306 stays.
    if (it->is_number_integer())
        return int(std::clamp<std::int64_t>(it->get<std::int64_t>(), PORT_MIN, PORT_MAX));
    return std::nullopt;
}

// Object names let tests and style sheets find the fields.
template<typename Widget> Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The row and its label have no parent yet; adding the row to a layout that is installed on a
// widget gives them their owner. The row is returned so that a caller can append more, as the
// Browse button does.
QHBoxLayout *labelled_row(const char *label, QWidget *field)
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromUtf8(label)));
    row->addWidget(field);
    return row;
}

} // namespace

ConnectionForm connection_form_from_profile(const ConnectionProfile &profile)
{
    ConnectionForm form;
    // A type that names no kind leaves the selector, and so the whole form, at SQLite.
    const auto kind = kind_from_name(profile.text("type").value_or(QString()));
    // This port is only a fallback, which port_of replaces below when the profile has a usable
    // one. SQLite keeps the form's initial 3306.
    if (kind) {
        form.type = kind_name(*kind);
        if (*kind != DatabaseKind::SQLite)
            form.port = default_port(*kind);
    }
    form.name = profile.text("name").value_or(QString());
    form.file = profile.text("file").value_or(QString());
    // value_or steps in only for a missing or non-string value, so a host saved as empty text
    // stays empty and does not become "localhost".
    form.host = profile.text("host").value_or(form.host);
    form.port = port_of(profile).value_or(form.port);
    form.database = profile.text("database").value_or(QString());
    form.username = profile.text("username").value_or(QString());
    form.password = profile.text("password").value_or(QString());
    return form;
}

ConnectionProfile profile_from_connection_form(const ConnectionForm &form)
{
    // Starts from an empty record, so keys that the form does not show are not carried over from
    // the profile being edited. The order of the calls below is the order of the keys.
    ConnectionProfile profile;
    profile.set_text("type", form.type);
    // Only an empty name is replaced; a name of spaces is the user's choice.
    profile.set_text("name",
                     form.name.isEmpty() ? form.type + QStringLiteral(" Connection") : form.name);
    // Only the chosen kind's fields are written: a host typed before switching to SQLite is left
    // out of the record.
    if (form.type == QLatin1String("SQLite")) {
        profile.set_text("file", form.file);
    } else {
        profile.set_text("host", form.host);
        profile.set_integer("port", form.port);
        profile.set_text("database", form.database);
        profile.set_text("username", form.username);
        profile.set_text("password", form.password);
    }
    return profile;
}

ConnectionDialog::ConnectionDialog(QWidget *parent, const ConnectionProfile &profile)
    : QDialog(parent), connection_data(profile)
{
    setWindowTitle(QStringLiteral("Database Connection"));
    resize(500, 400);
    init_ui();
}

void ConnectionDialog::init_ui()
{
    // Passing the dialog installs the layout on it, so the widgets added below become its children
    // and are deleted with it.
    auto *layout = new QVBoxLayout(this);

    db_type = named(new QComboBox, "db_type");
    db_type->setEditable(false);
    db_type->addItems(
        {QStringLiteral("SQLite"), QStringLiteral("MySQL"), QStringLiteral("PostgreSQL")});
    // Connected after the items exist, so that selecting the first one runs no handler.
    connect(db_type, &QComboBox::currentTextChanged, this, &ConnectionDialog::on_type_changed);
    layout->addLayout(labelled_row("Database Type:", db_type));

    conn_name = named(new QLineEdit, "conn_name");
    layout->addLayout(labelled_row("Connection Name:", conn_name));

    sqlite_group = named(new QGroupBox(QStringLiteral("SQLite Database")), "sqlite_group");
    auto *sqlite_layout = new QVBoxLayout(sqlite_group);
    db_file = named(new QLineEdit, "db_file");
    auto *file_row = labelled_row("Database File:", db_file);
    auto *browse_btn = named(new QPushButton(QStringLiteral("Browse")), "browse_btn");
    file_row->addWidget(browse_btn);
    sqlite_layout->addLayout(file_row);
    layout->addWidget(sqlite_group);

    server_group = named(new QGroupBox(QStringLiteral("Server Connection")), "server_group");
    auto *server_layout = new QVBoxLayout(server_group);
    host = named(new QLineEdit(QStringLiteral("localhost")), "host");
    port = named(new QSpinBox, "port");
    // The range must come before the value: a spin box starts with a maximum of 99 and would cut
    // 3306 down to that.
    port->setRange(PORT_MIN, PORT_MAX);
    port->setValue(3306);
    database = named(new QLineEdit, "database");
    username = named(new QLineEdit, "username");
    password = named(new QLineEdit, "password");
    password->setEchoMode(QLineEdit::Password);
    server_layout->addLayout(labelled_row("Host:", host));
    server_layout->addLayout(labelled_row("Port:", port));
    server_layout->addLayout(labelled_row("Database:", database));
    server_layout->addLayout(labelled_row("Username:", username));
    server_layout->addLayout(labelled_row("Password:", password));
    layout->addWidget(server_group);

    auto *buttons = new QHBoxLayout;
    auto *test_btn = named(new QPushButton(QStringLiteral("Test Connection")), "test_btn");
    buttons->addWidget(test_btn);
    button_box = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel),
                       "button_box");
    buttons->addWidget(button_box);
    layout->addLayout(buttons);

    connect(browse_btn, &QPushButton::clicked, this, &ConnectionDialog::browse_file);
    connect(test_btn, &QPushButton::clicked, this, &ConnectionDialog::test_connection);
    connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A line edit keeps at most 32767 characters by default; a longer value from the file
    // would be cut short, and saved so, by an edit that changed nothing.
    for (QLineEdit *edit : {conn_name, db_file, host, database, username, password})
        edit->setMaxLength(std::numeric_limits<int>::max());

    // Loading has to wait until the length limits are raised, since setText cuts to the limit in
    // force, and until every widget that on_type_changed touches exists. An empty record leaves
    // the starting values in place.
    if (!connection_data.json().empty())
        load_connection_data();

    // Needed even after loading: a SQLite profile leaves the first item selected, so no change
    // signal fires and on_type_changed never sets the visibility.
    const bool sqlite = db_type->currentText() == QLatin1String("SQLite");
    sqlite_group->setVisible(sqlite);
    server_group->setVisible(!sqlite);
}

void ConnectionDialog::load_connection_data()
{
    const ConnectionForm values = connection_form_from_profile(connection_data);
    // A change of kind runs on_type_changed, which sets the kind's default port; the profile's
    // own port, where it has one, is set afterwards.
    db_type->setCurrentText(values.type);
    conn_name->setText(values.name);
    db_file->setText(values.file);
    host->setText(values.host);
    port->setValue(values.port);
    database->setText(values.database);
    username->setText(values.username);
    password->setText(values.password);
}

// Overwrites the port on a switch to a server kind, even one typed by hand: 3307 under MySQL is
// lost after going to SQLite and back. The text fields keep their contents while hidden.
void ConnectionDialog::on_type_changed(const QString &kind)
{
    const bool sqlite = kind == QLatin1String("SQLite");
    sqlite_group->setVisible(sqlite);
    server_group->setVisible(!sqlite);
    if (kind == QLatin1String("MySQL"))
        port->setValue(default_port(DatabaseKind::MySQL));
    else if (kind == QLatin1String("PostgreSQL"))
        port->setValue(default_port(DatabaseKind::PostgreSQL));
}

// Reads the hidden group's fields too; choosing between them is left to
// profile_from_connection_form.
ConnectionForm ConnectionDialog::form() const
{
    ConnectionForm values;
    values.type = db_type->currentText();
    values.name = conn_name->text();
    values.file = db_file->text();
    values.host = host->text();
    values.port = port->value();
    values.database = database->text();
    values.username = username->text();
    values.password = password->text();
    return values;
}

ConnectionProfile ConnectionDialog::get_connection_data() const
{
    return profile_from_connection_form(form());
}

void ConnectionDialog::browse_file()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Select SQLite Database"), QString(),
        QStringLiteral("SQLite Database (*.db *.sqlite *.sqlite3);;All Files (*)"));
    // A cancelled file dialog returns an empty path, and the field then keeps its text.
    if (!path.isEmpty())
        db_file->setText(path);
}

void ConnectionDialog::test_connection()
{
    // One snapshot serves both the check and the attempt. Nothing is written back to the widgets
    // or to connection_data, so the test can be repeated after each edit.
    const ConnectionForm values = form();
    if (values.type == QLatin1String("SQLite") && values.file.isEmpty()) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Please specify a database file"));
        return;
    }
    // The form as the record it would save: the connection it describes now.
    try {
        try_connection(profile_from_connection_form(values));
    } catch (const OpenError &error) {
        show_open_error(this, error, MissingSupportBox::Warning);
        return;
    }
    // Reached only when try_connection returned without throwing, since both failure paths return
    // earlier.
    message_box::information(this, QStringLiteral("Success"),
                             QStringLiteral("Connection successful!"));
}
