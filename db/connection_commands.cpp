/*
 * Opens and closes the window's one database connection and keeps the status label, the two
 * buttons and the table list in step with it. Connecting works on a copy of the selected profile
 * and changes the window only once the connection is open; disconnecting undoes those changes, and
 * a changed selection disconnects first if anything is open.
 */
#include "app/main_window.h"

#include "app/open_error_box.h"
#include "db/backends/open_connection.h"
#include "profiles/store/saved_profiles.h"

#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <utility>

namespace {

// Swallows only DatabaseError; any other exception still reaches the caller.
void close_quietly(Connection &connection)
{
    try {
        connection.close();
    } catch (const DatabaseError &) { }
}

} // namespace

void SQLManagerWindow::connect_database()
{
    const std::optional<std::size_t> index = selected_profile();
    if (!index)
        return;
    // Comes before the copy below, so that the copy sees whatever this call changes in
    // connections.
    saved_profiles_->read_password_again(connections, *index);
    ConnectionProfile profile = connections[*index];
    const bool ask = saved_profiles_->password_unknown(connections, *index);
    if (ask) {
        // The store could not give it in this run: the user gives it, and one that logs in
        // serves for the rest of the run.
        bool given = false;
        const QString password = QInputDialog::getText(
            this, QStringLiteral("Password"),
            QStringLiteral("The credential store could not give the saved password of \"%1\".\n"
                           "Password:")
                .arg(profile.text("name").value_or(QString())),
            QLineEdit::Password, QString(), &given);
        // False when the dialog was cancelled; an empty password that was confirmed goes on.
        if (!given)
            return;
        // Set in the copy only, until a login has shown that it works.
        profile.set_text("password", password);
    }
    try {
        std::unique_ptr<Connection> connection = open_connection(profile);
        // Reached only if open_connection() did not throw, so a refused password is never kept.
        if (ask)
            connections[*index].set_text("password", *profile.text("password"));
        QString name;
        try {
            name = required_text(profile, "name");
        } catch (...) {
            // Nobody would hold the open connection (and a SQLite file would stay open).
            close_quietly(*connection);
            throw;
        }
        current_kind = kind_from_name(required_text(profile, "type"));
        current_connection = std::move(connection);
        status_label->setText(QStringLiteral("Connected to ") + name);
        status_label->setStyleSheet(QString::fromLatin1(STATUS_CONNECTED_STYLE));
        connect_btn->setEnabled(false);
        disconnect_btn->setEnabled(true);
    } catch (const OpenError &error) {
        show_open_error(this, error, MissingSupportBox::Critical);
        // The label and buttons still show the state from before the attempt, and no tables are
        // listed.
        return;
    }
    // Stands outside the try, so an error while listing tables is not shown as a failure to
    // connect.
    refresh_tables();
}

// Also works with nothing open: the display is then simply reset.
void SQLManagerWindow::disconnect_database()
{
    if (current_connection) {
        // A connection that fails to close is gone all the same.
        close_quietly(*current_connection);
        current_connection.reset();
    }
    current_kind.reset();
    status_label->setText(QStringLiteral("Not connected"));
    status_label->setStyleSheet(QString::fromLatin1(STATUS_NOT_CONNECTED_STYLE));
    connect_btn->setEnabled(true);
    disconnect_btn->setEnabled(false);
    // Removes the rows but keeps the columns and their headers.
    table_list->setRowCount(0);
}

void SQLManagerWindow::on_connection_changed(const QString &)
{
    if (current_connection)
        disconnect_database();
}
