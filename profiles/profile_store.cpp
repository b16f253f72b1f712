/*
 * Connects the window to the saved profiles: it loads and saves the list, shows what went wrong in
 * warnings, and refills the connection box from `connections`. Failures to read passwords are kept
 * by the load until report_password_store fetches them, so that must run after it.
 */
#include "app/main_window.h"

#include "app/message_box.h"
#include "profiles/saved_profiles.h"

#include <QtWidgets/QComboBox>

std::vector<ConnectionProfile> SQLManagerWindow::load_connections()
{
    return saved_profiles_->load();
}

void SQLManagerWindow::save_connections()
{
    // The list is passed to be changed: a save may fill in a password that could not be read
    // before.
    const QStringList lines = saved_profiles_->save(connections);
    if (!lines.isEmpty()) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save connections:\n")
                                 + lines.join(QLatin1Char('\n')));
    }
}

void SQLManagerWindow::report_password_store()
{
    const QStringList reasons = saved_profiles_->unread_passwords_to_tell();
    if (reasons.isEmpty())
        return;
    message_box::warning(this, QStringLiteral("Error"),
                         QStringLiteral("Failed to read saved passwords:\n%1\nServer profiles "
                                        "have no password in this run; what the credential "
                                        "store holds is left as it is.")
                             .arg(reasons.join(QLatin1Char('\n'))));
}

void SQLManagerWindow::update_connection_combo()
{
    const QString remembered = connection_combo->currentText();
    // Clearing and refilling emit currentTextChanged; once the signal is connected, each
    // emission reaches on_connection_changed, which closes an open connection.
    connection_combo->clear();
    // A profile without a name still gets an item, so box indexes match those of `connections`.
    for (const ConnectionProfile &profile : connections)
        connection_combo->addItem(profile.text("name").value_or(QString()));
    if (!remembered.isEmpty()) {
        // The first match wins: with "B" at 1 and 2, index 1 is selected whichever was current.
        const int index
            = connection_combo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            connection_combo->setCurrentIndex(index);
    }
}
