/*
 * Picks the message box for a failed open by the error first, and by the caller's choice only when
 * support is missing.
 */
#include "app/open_error_box.h"

#include "app/message_box.h"
#include "db/backends/open_connection.h"

void show_open_error(QWidget *parent, const OpenError &error, MissingSupportBox missing_support)
{
    if (!error.missing_support()) {
        message_box::critical(parent, QStringLiteral("Connection Error"),
                              QStringLiteral("Failed to connect:\n") + error.message());
    } else if (missing_support == MissingSupportBox::Critical) {
        message_box::critical(parent, QStringLiteral("Error"), error.message());
    } else {
        // A further MissingSupportBox value would also land here, as a warning.
        message_box::warning(parent, QStringLiteral("Error"), error.message());
    }
}
