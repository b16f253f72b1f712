#include "app/main_window.h"

#include "app/message_box.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/saved_profiles.h"

#include <QtWidgets/QComboBox>

std::optional<std::size_t> SQLManagerWindow::selected_profile()
{
    // The index is -1 when nothing is selected; the size check also covers a selector with more
    // rows than profiles.
    const int index = connection_combo->currentIndex();
    if (index >= 0 && std::size_t(index) < connections.size())
        return std::size_t(index);
    message_box::warning(this, QStringLiteral("Error"), QStringLiteral("No connection selected"));
    return std::nullopt;
}

// Each accepted change is applied to the connections file as it is then and written once, then
// the selector is rebuilt from the file as saved; the rebuild empties the selector first, which
// closes an open connection (on_connection_changed).

void SQLManagerWindow::new_connection()
{
    ConnectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ConnectionProfile profile = dialog.get_connection_data();
    const QString name = profile.text("name").value_or(QString());
    save_connections(ProfileChange::add({std::move(profile)}));
    update_connection_combo();
    connection_combo->setCurrentText(name);
}

void SQLManagerWindow::edit_connection()
{
    const std::optional<std::size_t> index = selected_profile();
    if (!index)
        return;
    saved_profiles_->read_password_again(connections, *index);
    ConnectionDialog dialog(this, connections[*index]);
    if (dialog.exec() != QDialog::Accepted)
        return;
    save_connections(ProfileChange::replace(connections, *index, dialog.get_connection_data()));
    update_connection_combo();
}

void SQLManagerWindow::delete_connection()
{
    const std::optional<std::size_t> index = selected_profile();
    if (!index)
        return;
    const QString name = connections[*index].text("name").value_or(QString());
    const auto answer = message_box::question(this, QStringLiteral("Confirm Delete"),
                                              QStringLiteral("Delete connection '%1'?").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    save_connections(ProfileChange::remove(connections, *index));
    update_connection_combo();
}
