#pragma once

#include "common/connection_profile.h"

#include <QtCore/QString>
#include <QtWidgets/QDialog>

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

inline constexpr int PORT_MIN = 1;
inline constexpr int PORT_MAX = 65535;

// Everything the connection form shows, one member per field.
struct ConnectionForm
{
    QString type = QStringLiteral("SQLite");
    QString name;
    QString file;
    QString host = QStringLiteral("localhost");
    int port = 3306;
    QString database;
    QString username;
    QString password;
};

// The form that a fresh dialog shows for a profile. A key that is missing or holds a value of
// the wrong JSON type gives the field's fallback: "SQLite" for a type that names no kind,
// "localhost" for the host, the kind's default port (3306 for SQLite, as the spin box starts)
// and empty text elsewhere. A whole-number port outside 1..65535 is clamped into that range.
ConnectionForm connection_form_from_profile(const ConnectionProfile &profile);

// The record that the form describes: "type" and "name" (the kind followed by " Connection"
// when the name is empty), then "file" for SQLite or the five server keys for the others.
ConnectionProfile profile_from_connection_form(const ConnectionForm &form);

// The modal form in which one profile is created or changed. It only reads the profile it is
// given; after Accepted the caller takes a new record from get_connection_data. Test
// Connection opens and closes a connection of its own.
class ConnectionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConnectionDialog(QWidget *parent = nullptr,
                              const ConnectionProfile &profile = ConnectionProfile());

    ConnectionProfile get_connection_data() const;
    // The fields' current values.
    ConnectionForm form() const;

    void init_ui();
    void load_connection_data();
    void on_type_changed(const QString &kind);
    void browse_file();
    void test_connection();

    const ConnectionProfile connection_data;

    QComboBox *db_type = nullptr;
    QLineEdit *conn_name = nullptr;
    QGroupBox *sqlite_group = nullptr;
    QLineEdit *db_file = nullptr;
    QGroupBox *server_group = nullptr;
    QLineEdit *host = nullptr;
    QSpinBox *port = nullptr;
    QLineEdit *database = nullptr;
    QLineEdit *username = nullptr;
    QLineEdit *password = nullptr;
    QDialogButtonBox *button_box = nullptr;
};
