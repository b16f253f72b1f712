#include "app/main_window.h"

#include "app/message_box.h"
#include "profiles/store/saved_profiles.h"

#include <QtWidgets/QComboBox>

std::vector<ConnectionProfile> SQLManagerWindow::load_connections()
{
    return saved_profiles_->load();
}

void SQLManagerWindow::save_connections(const ProfileChange &change)
{
    const SavedProfiles::Saved saved = saved_profiles_->save(connections, change);
    if (saved.lines.isEmpty())
        return;
    // "Failed to save connections:" only when nothing was written.
    const QString prefix = saved.outcome == SavedProfiles::Saved::Written
        ? QStringLiteral("Saved the connections, but:\n")
        : QStringLiteral("Failed to save connections:\n");
    message_box::warning(this, QStringLiteral("Error"),
                         prefix + saved.lines.join(QLatin1Char('\n')));
}

void SQLManagerWindow::report_start_up()
{
    const SavedProfiles::StartUpReport report = saved_profiles_->start_up_report();
    if (!report.file_problem.isEmpty())
        message_box::warning(this, QStringLiteral("Error"), report.file_problem);
    if (report.unread_passwords.isEmpty())
        return;
    message_box::warning(this, QStringLiteral("Error"),
                         QStringLiteral("Failed to read saved passwords:\n%1\nServer profiles "
                                        "have no password in this run; what the credential "
                                        "store holds is left as it is.")
                             .arg(report.unread_passwords.join(QLatin1Char('\n'))));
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
