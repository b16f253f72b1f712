#include "app/main_window.h"

#include <QtWidgets/QComboBox>

void SQLManagerWindow::update_connection_combo()
{
    const QString remembered = connection_combo->currentText();
    // Clearing and refilling emit currentTextChanged; once connected, each emission reaches
    // on_connection_changed, which closes an open connection.
    connection_combo->clear();
    for (const ConnectionProfile &profile : connections)
        connection_combo->addItem(profile.text("name").value_or(QString()));
    if (!remembered.isEmpty()) {
        const int index = connection_combo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            connection_combo->setCurrentIndex(index);
    }
}
