#include "app/main_window.h"

#include "app/message_box.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <exception>
#include <utility>

namespace {

// A profile that lacks a key its kind needs, or holds it in the wrong form; the text names
// the key.
class ProfileKeyError
{
public:
    explicit ProfileKeyError(QString text) : text_(std::move(text)) { }
    const QString &text() const { return text_; }

private:
    QString text_;
};

QString required_text(const ConnectionProfile &profile, const char *key)
{
    if (!profile.has(key))
        throw ProfileKeyError(QStringLiteral("Missing profile key \"%1\"").arg(QLatin1String(key)));
    if (auto value = profile.text(key))
        return *value;
    throw ProfileKeyError(
        QStringLiteral("Profile key \"%1\" does not hold a text").arg(QLatin1String(key)));
}

int required_integer(const ConnectionProfile &profile, const char *key)
{
    if (!profile.has(key))
        throw ProfileKeyError(QStringLiteral("Missing profile key \"%1\"").arg(QLatin1String(key)));
    if (auto value = profile.integer(key))
        return *value;
    throw ProfileKeyError(
        QStringLiteral("Profile key \"%1\" does not hold a whole number").arg(QLatin1String(key)));
}

ServerParams server_params(const ConnectionProfile &profile)
{
    ServerParams params;
    params.host = required_text(profile, "host");
    params.port = required_integer(profile, "port");
    params.user = required_text(profile, "username");
    params.password = required_text(profile, "password");
    params.database = required_text(profile, "database");
    return params;
}

// Opens the connection that the profile describes; the kind's support is known to be built.
std::unique_ptr<Connection> open_profile(DatabaseKind kind, const ConnectionProfile &profile)
{
    switch (kind) {
    case DatabaseKind::SQLite:
        return connect_sqlite(required_text(profile, "file"));
    case DatabaseKind::MySQL:
        return connect_mysql(server_params(profile));
    case DatabaseKind::PostgreSQL:
        return connect_postgres(server_params(profile));
    }
    return nullptr;
}

QString type_text(const ConnectionProfile &profile)
{
    if (auto text = profile.text("type"))
        return *text;
    return QString::fromStdString(profile.json().at("type").dump());
}

void close_quietly(Connection &connection)
{
    try {
        connection.close();
    } catch (const DatabaseError &) {
    }
}

} // namespace

void SQLManagerWindow::connect_database()
{
    const int index = connection_combo->currentIndex();
    if (index < 0 || std::size_t(index) >= connections.size()) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("No connection selected"));
        return;
    }
    const ConnectionProfile profile = connections[std::size_t(index)];
    const QString failed = QStringLiteral("Failed to connect:\n");
    try {
        const std::optional<DatabaseKind> kind = kind_from_name(required_text(profile, "type"));
        if (!kind) {
            message_box::critical(this, QStringLiteral("Connection Error"),
                                  failed
                                      + QStringLiteral("Unknown database type %1: expected "
                                                       "SQLite, MySQL or PostgreSQL")
                                            .arg(type_text(profile)));
            return;
        }
        if ((*kind == DatabaseKind::MySQL && !MYSQL_AVAILABLE)
            || (*kind == DatabaseKind::PostgreSQL && !POSTGRES_AVAILABLE)) {
            message_box::critical(this, QStringLiteral("Error"), missing_support_message(*kind));
            return;
        }

        std::unique_ptr<Connection> connection = open_profile(*kind, profile);
        QString name;
        try {
            name = required_text(profile, "name");
        } catch (...) {
            // Nobody would hold the open connection (and a SQLite file would stay open).
            close_quietly(*connection);
            throw;
        }
        current_connection = std::move(connection);
        current_kind = kind;
        status_label->setText(QStringLiteral("Connected to ") + name);
        status_label->setStyleSheet(QString::fromLatin1(STATUS_CONNECTED_STYLE));
        connect_btn->setEnabled(false);
        disconnect_btn->setEnabled(true);
    } catch (const DatabaseError &error) {
        message_box::critical(this, QStringLiteral("Connection Error"), failed + error.message());
        return;
    } catch (const ProfileKeyError &error) {
        message_box::critical(this, QStringLiteral("Connection Error"), failed + error.text());
        return;
    } catch (const std::exception &error) {
        message_box::critical(this, QStringLiteral("Connection Error"),
                              failed + QString::fromLocal8Bit(error.what()));
        return;
    }
    refresh_tables();
}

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
    table_list->setRowCount(0);
}

void SQLManagerWindow::on_connection_changed(const QString &)
{
    if (current_connection)
        disconnect_database();
}
