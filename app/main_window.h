#pragma once

#include "common/connection_profile.h"
#include "db/backends/database_backend.h"
#include "db/grid/result_grid.h"

#include <QtWidgets/QMainWindow>

#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class SavedProfiles;
class SQLHighlighter;
struct ProfileChange;

// The program's one main window. It owns the profile list, the open database connection and
// every widget. Its operations are grouped by subsystem; each group is defined in its
// subsystem's folder, and every slot catches what it calls and reports it in a message box.
class SQLManagerWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The connections file in the user's home, the passwords in the platform's store.
    SQLManagerWindow();
    // The profiles saved where saved_profiles keeps them (tests give theirs).
    explicit SQLManagerWindow(std::unique_ptr<SavedProfiles> saved_profiles);
    ~SQLManagerWindow() override;

    // --- Application shell (app/main_window.cpp)
    void init_ui();

    // --- Connection profiles: the connections file and the selector (profiles/profile_store.cpp)
    std::vector<ConnectionProfile> load_connections();
    // Applies one command to the connections file as it is now, under its lock, and writes it;
    // connections then holds the file as saved (or, when nothing could be written, keeps the
    // change for the run).
    void save_connections(const ProfileChange &change);
    void update_connection_combo();
    // Tells the user, once, why the connections file that exists could not be read as a list,
    // and why saved passwords could not be read at start-up. main calls it once the window is
    // on screen: the constructor shows no message.
    void report_start_up();

    // --- Connection profiles: the commands (profiles/profile_commands.cpp)
    void new_connection();
    void edit_connection();
    void delete_connection();

    // --- Database work: the open connection (db/connection_commands.cpp)
    void on_connection_changed(const QString &text);
    void connect_database();
    void disconnect_database();

    // --- Database work: running SQL (db/query_commands.cpp)
    void execute_query();

    // --- Database work: the table list and browser (db/table_commands.cpp)
    void refresh_tables();
    void on_table_selected(int row, int column);
    void browse_table(const QString &name);

    // --- Database work: CSV export (db/export_commands.cpp)
    void export_to_csv();

    // Fields that the operations share.
    std::vector<ConnectionProfile> connections;
    std::unique_ptr<Connection> current_connection;
    // The kind of the profile that current_connection was opened from; set exactly when it is.
    std::optional<DatabaseKind> current_kind;

    QComboBox *connection_combo = nullptr;
    QPushButton *connect_btn = nullptr;
    QPushButton *disconnect_btn = nullptr;
    QLabel *status_label = nullptr;
    QTableWidget *table_list = nullptr;
    QTabWidget *tabs = nullptr;
    QTextEdit *query_edit = nullptr;
    SQLHighlighter *highlighter = nullptr;
    ResultGrid *results_table = nullptr;
    ResultGrid *browser_table = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The index in connections of the selector's current profile; nothing, after the warning
    // "No connection selected", when no profile is selected (profiles/profile_commands.cpp).
    std::optional<std::size_t> selected_profile();

    // The connections file and the passwords' store behind load_connections and
    // save_connections.
    std::unique_ptr<SavedProfiles> saved_profiles_;
};

// The status line's two looks.
inline constexpr char STATUS_NOT_CONNECTED_STYLE[] = "color: #ff6b6b; font-weight: bold;";
inline constexpr char STATUS_CONNECTED_STYLE[] = "color: #51cf66; font-weight: bold;";
