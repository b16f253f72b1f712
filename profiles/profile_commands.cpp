#include "app/main_window.h"

#include "app/message_box.h"
#include "profiles/connection_dialog.h"

#include <QtWidgets/QComboBox>

namespace {

// The selector's current index when it names a record of the list; -1 otherwise.
int selected_index(const QComboBox *combo, std::size_t count)
{
    const int index = combo->currentIndex();
    return index >= 0 && std::size_t(index) < count ? index : -1;
}

void warn_nothing_selected(QWidget *parent)
{
    message_box::warning(parent, QStringLiteral("Error"), QStringLiteral("No connection selected"));
}

} // namespace

// Each accepted change is written once, then the selector is rebuilt; the rebuild empties the
// selector first, which closes an open connection (on_connection_changed).

void SQLManagerWindow::new_connection()
{
    ConnectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ConnectionProfile profile = dialog.get_connection_data();
    const QString name = profile.text("name").value_or(QString());
    connections.push_back(std::move(profile));
    save_connections();
    update_connection_combo();
    connection_combo->setCurrentText(name);
}

void SQLManagerWindow::edit_connection()
{
    const int index = selected_index(connection_combo, connections.size());
    if (index < 0) {
        warn_nothing_selected(this);
        return;
    }
    ConnectionDialog dialog(this, connections[std::size_t(index)]);
    if (dialog.exec() != QDialog::Accepted)
        return;
    connections[std::size_t(index)] = dialog.get_connection_data();
    save_connections();
    update_connection_combo();
}

void SQLManagerWindow::delete_connection()
{
    const int index = selected_index(connection_combo, connections.size());
    if (index < 0) {
        warn_nothing_selected(this);
        return;
    }
    const QString name = connections[std::size_t(index)].text("name").value_or(QString());
    const auto answer = message_box::question(this, QStringLiteral("Confirm Delete"),
                                              QStringLiteral("Delete connection '%1'?").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    connections.erase(connections.begin() + index);
    save_connections();
    update_connection_combo();
}
