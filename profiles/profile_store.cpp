#include "app/main_window.h"

#include "app/message_box.h"
#include "profiles/connection_file.h"
#include "profiles/profile_list_store.h"
#include "profiles/profile_passwords.h"

#include <QtWidgets/QComboBox>

namespace {

void ensure_passwords(std::unique_ptr<ProfilePasswords> &passwords)
{
    if (!passwords)
        passwords = std::make_unique<ProfilePasswords>(make_platform_credential_store());
}

} // namespace

std::vector<ConnectionProfile> SQLManagerWindow::load_connections()
{
    ensure_passwords(passwords);
    LoadedList loaded = load_profile_list(connection_file::path(), *passwords);
    password_read_failures = std::move(loaded.store_failures);
    return std::move(loaded.profiles);
}

void SQLManagerWindow::save_connections()
{
    ensure_passwords(passwords);
    const SaveOutcome outcome = save_profile_list(connection_file::path(), connections, *passwords);
    const QStringList lines = outcome.failures + passwords->once(outcome.store_problems);
    if (!lines.isEmpty()) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save connections:\n")
                                 + lines.join(QLatin1Char('\n')));
    }
}

void SQLManagerWindow::report_password_store()
{
    ensure_passwords(passwords);
    const QStringList reasons = passwords->once(password_read_failures);
    password_read_failures.clear();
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
    for (const ConnectionProfile &profile : connections)
        connection_combo->addItem(profile.text("name").value_or(QString()));
    if (!remembered.isEmpty()) {
        const int index
            = connection_combo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            connection_combo->setCurrentIndex(index);
    }
}
