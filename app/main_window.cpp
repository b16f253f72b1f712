#include "app/main_window.h"

#include "app/constants.h"
#include "app/dark_theme.h"
#include "app/data_dir.h"
#include "app/home_dir.h"
#include "editor/paragraph_breaks.h"
#include "editor/sql_highlighter.h"
#include "profiles/store/credential_store.h"
#include "profiles/store/saved_profiles.h"

#include <QtCore/QFileInfo>
#include <QtGui/QCloseEvent>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <initializer_list>

namespace {

// The calls here pass no parent: the button gets one when its layout is installed on a widget. The
// object name lets the button be found with findChild.
QPushButton *make_button(const char *text, const char *object_name, QWidget *parent = nullptr)
{
    auto *button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(object_name));
    return button;
}

QLabel *make_label(const char *text)
{
    return new QLabel(QString::fromUtf8(text));
}

// A page of the work area: the label above the grid, which takes the object name; gives the
// page's layout for what follows the grid.
QVBoxLayout *grid_page(QWidget *page, const char *label, QTableWidget *grid, const char *name)
{
    // Giving the page to the layout installs it there, so the label and the grid added below
    // become children of the page.
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(make_label(label));
    grid->setObjectName(QString::fromLatin1(name));
    layout->addWidget(grid);
    return layout;
}

// The buttons side by side at the left of a row.
QHBoxLayout *button_row(std::initializer_list<QPushButton *> buttons)
{
    // The row has no owner yet; the caller must hand it to addLayout, which takes it over together
    // with the buttons' placement.
    auto *row = new QHBoxLayout;
    for (QPushButton *button : buttons)
        row->addWidget(button);
    // The stretch takes the spare width; without it the buttons would widen to share it.
    row->addStretch();
    return row;
}

} // namespace

// Delegates to the constructor below, so a window given its own profiles is built in exactly the
// same way as the program's.
SQLManagerWindow::SQLManagerWindow()
    : SQLManagerWindow(std::make_unique<SavedProfiles>(
        make_platform_credential_store(QString::fromUtf8(APP_NAME)), user_home_dir()))
{ }

SQLManagerWindow::SQLManagerWindow(std::unique_ptr<SavedProfiles> saved_profiles)
    : QMainWindow(nullptr), saved_profiles_(std::move(saved_profiles))
{
    setWindowTitle(
        QStringLiteral("%1 v%2").arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(VERSION)));
    setGeometry(100, 100, 1200, 800);

    const QString icon_path = program_data_file(QStringLiteral("icon.ico"));
    if (QFileInfo::exists(icon_path)) {
        // A QIcon made from any existing file is not null, whatever the file holds: only one
        // that gave a picture has a size.
        const QIcon icon(icon_path);
        if (!icon.availableSizes().isEmpty())
            setWindowIcon(icon);
    }

    current_connection.reset();
    connections = load_connections();
    init_ui();
    setStyleSheet(QString::fromUtf8(DARK_THEME));
}

// Defined here and not in the header, where SavedProfiles is only declared: destroying the
// unique_ptr needs the complete type.
SQLManagerWindow::~SQLManagerWindow() = default;

void SQLManagerWindow::init_ui()
{
    auto *central = new QWidget;
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);

    auto *header
        = new QLabel(QStringLiteral("\U0001F480 %1 \U0001F480").arg(QString::fromUtf8(APP_NAME)));
    header->setObjectName(QStringLiteral("header_label"));
    header->setAlignment(Qt::AlignCenter);
    header->setFont(QFont(QStringLiteral("Courier"), 16, QFont::Bold));
    layout->addWidget(header);

    // Connection bar.
    auto *bar = new QHBoxLayout;
    bar->addWidget(make_label("Connection:"));
    connection_combo = new QComboBox;
    connection_combo->setObjectName(QStringLiteral("connection_combo"));
    connection_combo->setEditable(false);
    update_connection_combo();
    // Connected only after the first fill, so that filling it reaches no operation.
    bar->addWidget(connection_combo, 1);
    auto *new_btn = make_button("New", "new_btn");
    auto *edit_btn = make_button("Edit", "edit_btn");
    auto *delete_btn = make_button("Delete", "delete_btn");
    bar->addWidget(new_btn);
    bar->addWidget(edit_btn);
    bar->addWidget(delete_btn);
    connect_btn = make_button("Connect", "connect_btn");
    disconnect_btn = make_button("Disconnect", "disconnect_btn");
    disconnect_btn->setEnabled(false);
    bar->addWidget(connect_btn);
    bar->addWidget(disconnect_btn);
    layout->addLayout(bar);

    status_label = new QLabel(QStringLiteral("Not connected"));
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setTextFormat(Qt::PlainText);
    status_label->setStyleSheet(QString::fromLatin1(STATUS_NOT_CONNECTED_STYLE));
    layout->addWidget(status_label);

    // Splitter: the table list on the left, the work area on the right.
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("main_splitter"));
    // A horizontal splitter only prefers its height, which would share the spare height with
    // the labels above and below it; the work area is what should grow.
    splitter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *left = new QWidget;
    auto *left_layout = new QVBoxLayout(left);
    left_layout->addWidget(make_label("Database Structure:"));
    table_list = new QTableWidget(0, 1);
    table_list->setObjectName(QStringLiteral("table_list"));
    table_list->setHorizontalHeaderLabels({QStringLiteral("Tables")});
    table_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    left_layout->addWidget(table_list);
    auto *refresh_btn = make_button("Refresh Tables", "refresh_btn");
    left_layout->addWidget(refresh_btn);
    splitter->addWidget(left);

    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabs"));

    auto *query_page = new QWidget;
    auto *query_layout = new QVBoxLayout(query_page);
    query_layout->addWidget(make_label("SQL Query:"));
    query_edit = new QTextEdit;
    query_edit->setObjectName(QStringLiteral("query_edit"));
    query_edit->setFont(QFont(QStringLiteral("Courier"), 10));
    query_edit->setPlaceholderText(QStringLiteral("Enter your SQL query here..."));
    // Pasted markup would bring fonts and colours that the colouring does not show.
    query_edit->setAcceptRichText(false);
    // A line wider than the editor breaks at the last character that fits. Breaking at word
    // boundaries, Qt's default, scans to the end of the word again for each screen line: a
    // literal of 1 MiB without a space (a hex or base64 value) would take over a minute.
    query_edit->setWordWrapMode(QTextOption::WrapAnywhere);
    break_paragraphs_on_shift_return(query_edit);
    highlighter = new SQLHighlighter(query_edit->document());
    query_layout->addWidget(query_edit);
    auto *execute_btn = make_button("Execute", "execute_btn");
    auto *clear_btn = make_button("Clear", "clear_btn");
    query_layout->addLayout(button_row({execute_btn, clear_btn}));
    tabs->addTab(query_page, QStringLiteral("Query"));

    auto *results_page = new QWidget;
    results_table = new ResultGrid;
    auto *results_layout
        = grid_page(results_page, "Query Results:", results_table, "results_table");
    auto *export_btn = make_button("Export to CSV", "export_btn");
    results_layout->addLayout(button_row({export_btn}));
    tabs->addTab(results_page, QStringLiteral("Results"));

    auto *browser_page = new QWidget;
    browser_table = new ResultGrid;
    // A table browsed and then queried, or queried again, lays out no text twice.
    browser_table->share_kept_widths(*results_table);
    grid_page(browser_page, "Table Data:", browser_table, "browser_table");
    tabs->addTab(browser_page, QStringLiteral("Table Browser"));

    splitter->addWidget(tabs);
    splitter->setSizes({300, 900});
    layout->addWidget(splitter);

    auto *footer = new QLabel(QString::fromUtf8(ORG_NAME));
    footer->setObjectName(QStringLiteral("footer_label"));
    footer->setAlignment(Qt::AlignCenter);
    footer->setStyleSheet(QStringLiteral("color: #888888;"));
    layout->addWidget(footer);

    // Signal connections, each to the operation of its subsystem.
    connect(new_btn, &QPushButton::clicked, this, &SQLManagerWindow::new_connection);
    connect(edit_btn, &QPushButton::clicked, this, &SQLManagerWindow::edit_connection);
    connect(delete_btn, &QPushButton::clicked, this, &SQLManagerWindow::delete_connection);
    connect(connect_btn, &QPushButton::clicked, this, &SQLManagerWindow::connect_database);
    connect(disconnect_btn, &QPushButton::clicked, this, &SQLManagerWindow::disconnect_database);
    connect(connection_combo, &QComboBox::currentTextChanged, this,
            &SQLManagerWindow::on_connection_changed);
    // Moving between two profiles of the same name changes no text, only the index.
    connect(connection_combo, &QComboBox::currentIndexChanged, this,
            [this] { on_connection_changed(connection_combo->currentText()); });
    connect(clear_btn, &QPushButton::clicked, query_edit, &QTextEdit::clear);
    connect(execute_btn, &QPushButton::clicked, this, &SQLManagerWindow::execute_query);
    connect(export_btn, &QPushButton::clicked, this, &SQLManagerWindow::export_to_csv);
    connect(refresh_btn, &QPushButton::clicked, this, &SQLManagerWindow::refresh_tables);
    connect(table_list, &QTableWidget::cellDoubleClicked, this,
            &SQLManagerWindow::on_table_selected);
}

// Runs disconnect_database whether or not a connection is open, then accepts the event, so closing
// is not refused here.
void SQLManagerWindow::closeEvent(QCloseEvent *event)
{
    disconnect_database();
    event->accept();
}
