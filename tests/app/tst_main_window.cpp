#include "app/dark_theme.h"
#include "app/main_window.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#include <memory>

// Qt Test runs the slots in the order of declaration and takes the rows of a test from the slot of
// the same name ending in _data. It calls init and cleanup around each row, so every theme rule
// gets a fresh home as well.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The connections file lies in the user's home, so the temporary home must stand before a
    // window is built. It keeps the profiles of whoever runs the tests out of them, and the list
    // starts empty.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void initial_state();
    void connection_bar_order_and_stretch();
    void layout_of_the_work_area();
    void splitter_takes_spare_height_and_shares_width_one_to_three();
    void dark_theme_rules_data();
    void dark_theme_rules();
    void dark_theme_set_on_window_only();
    void clear_empties_only_the_editor();
    void closing_ends_the_loop_with_status_zero();

private:
    std::unique_ptr<TempHome> home_;
};

void TestMainWindow::initial_state()
{
    SQLManagerWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Quarnveil v1.0.0"));
    QCOMPARE(window.geometry(), QRect(100, 100, 1200, 800));
    QVERIFY(window.parent() == nullptr);

    QVERIFY(window.connections.empty());
    QVERIFY(!window.current_connection);
    QCOMPARE(window.connection_combo->count(), 0);
    QCOMPARE(window.connection_combo->currentIndex(), -1);
    QVERIFY(!window.connection_combo->isEditable());

    QVERIFY(window.connect_btn->isEnabled());
    QVERIFY(!window.disconnect_btn->isEnabled());
    for (const char *name : {"new_btn", "edit_btn", "delete_btn", "refresh_btn", "execute_btn",
                             "clear_btn", "export_btn"}) {
        auto *button = window.findChild<QPushButton *>(QString::fromLatin1(name));
        QVERIFY2(button != nullptr, name);
        QVERIFY2(button->isEnabled(), name);
    }

    QCOMPARE(window.status_label->text(), QStringLiteral("Not connected"));
    QCOMPARE(window.status_label->styleSheet(),
             QStringLiteral("color: #ff6b6b; font-weight: bold;"));
    QCOMPARE(window.status_label->textFormat(), Qt::PlainText);

    QCOMPARE(window.table_list->rowCount(), 0);
    QCOMPARE(window.table_list->columnCount(), 1);
    QCOMPARE(window.table_list->horizontalHeaderItem(0)->text(), QStringLiteral("Tables"));
    QCOMPARE(window.table_list->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);

    QCOMPARE(window.tabs->count(), 3);
    QCOMPARE(window.tabs->tabText(0), QStringLiteral("Query"));
    QCOMPARE(window.tabs->tabText(1), QStringLiteral("Results"));
    QCOMPARE(window.tabs->tabText(2), QStringLiteral("Table Browser"));
    QCOMPARE(window.tabs->currentIndex(), 0);
    QVERIFY(!window.tabs->tabsClosable());
    QVERIFY(!window.tabs->isMovable());

    QVERIFY(window.query_edit->toPlainText().isEmpty());
    QCOMPARE(window.query_edit->placeholderText(), QStringLiteral("Enter your SQL query here..."));
    QCOMPARE(window.query_edit->font().family(), QStringLiteral("Courier"));
    QCOMPARE(window.query_edit->font().pointSize(), 10);
    QCOMPARE(window.query_edit->font().weight(), QFont::Normal);

    for (QTableWidget *grid : {window.results_table, window.browser_table}) {
        QCOMPARE(grid->rowCount(), 0);
        QCOMPARE(grid->columnCount(), 0);
    }

    auto *header = window.findChild<QLabel *>(QStringLiteral("header_label"));
    QVERIFY(header != nullptr);
    QCOMPARE(header->text(), QStringLiteral("\U0001F480 Quarnveil \U0001F480"));
    QCOMPARE(header->alignment(), Qt::AlignCenter);
    QCOMPARE(header->font().family(), QStringLiteral("Courier"));
    QCOMPARE(header->font().pointSize(), 16);
    QCOMPARE(header->font().weight(), QFont::Bold);

    auto *footer = window.findChild<QLabel *>(QStringLiteral("footer_label"));
    QVERIFY(footer != nullptr);
    QCOMPARE(footer->text(), QStringLiteral("Tormelind"));
    QVERIFY(!footer->styleSheet().isEmpty());
}

void TestMainWindow::connection_bar_order_and_stretch()
{
    SQLManagerWindow window;
    auto *central = qobject_cast<QVBoxLayout *>(window.centralWidget()->layout());
    QVERIFY(central != nullptr);
    // Header, connection bar, status line, splitter, footer.
    QCOMPARE(central->count(), 5);
    QVERIFY(central->itemAt(0)->widget()->objectName() == QStringLiteral("header_label"));
    QCOMPARE(central->itemAt(2)->widget(), window.status_label);
    QVERIFY(qobject_cast<QSplitter *>(central->itemAt(3)->widget()) != nullptr);
    QVERIFY(central->itemAt(4)->widget()->objectName() == QStringLiteral("footer_label"));
    for (int i = 0; i < central->count(); ++i)
        QCOMPARE(central->stretch(i), 0);

    auto *bar = qobject_cast<QHBoxLayout *>(central->itemAt(1)->layout());
    QVERIFY(bar != nullptr);
    QCOMPARE(bar->count(), 7);
    QCOMPARE(qobject_cast<QLabel *>(bar->itemAt(0)->widget())->text(),
             QStringLiteral("Connection:"));
    QCOMPARE(bar->itemAt(1)->widget(), window.connection_combo);
    const QStringList texts
        = {QStringLiteral("New"), QStringLiteral("Edit"), QStringLiteral("Delete"),
           QStringLiteral("Connect"), QStringLiteral("Disconnect")};
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(qobject_cast<QPushButton *>(bar->itemAt(i + 2)->widget())->text(), texts[i]);
    QCOMPARE(bar->itemAt(5)->widget(), window.connect_btn);
    QCOMPARE(bar->itemAt(6)->widget(), window.disconnect_btn);
    for (int i = 0; i < bar->count(); ++i)
        QCOMPARE(bar->stretch(i), i == 1 ? 1 : 0);
}

void TestMainWindow::layout_of_the_work_area()
{
    SQLManagerWindow window;
    const auto labels_of = [](QWidget *page) {
        QStringList texts;
        for (QLabel *label : page->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    };
    QCOMPARE(labels_of(window.tabs->widget(0)), QStringList {QStringLiteral("SQL Query:")});
    QCOMPARE(labels_of(window.tabs->widget(1)), QStringList {QStringLiteral("Query Results:")});
    QCOMPARE(labels_of(window.tabs->widget(2)), QStringList {QStringLiteral("Table Data:")});
    QCOMPARE(window.query_edit->parentWidget(), window.tabs->widget(0));
    QCOMPARE(window.results_table->parentWidget(), window.tabs->widget(1));
    QCOMPARE(window.browser_table->parentWidget(), window.tabs->widget(2));

    // Execute and Clear, then a stretch, so that both sit at the left.
    auto *query_layout = qobject_cast<QVBoxLayout *>(window.tabs->widget(0)->layout());
    auto *buttons = qobject_cast<QHBoxLayout *>(query_layout->itemAt(2)->layout());
    QVERIFY(buttons != nullptr);
    QCOMPARE(buttons->count(), 3);
    QCOMPARE(qobject_cast<QPushButton *>(buttons->itemAt(0)->widget())->text(),
             QStringLiteral("Execute"));
    QCOMPARE(qobject_cast<QPushButton *>(buttons->itemAt(1)->widget())->text(),
             QStringLiteral("Clear"));
    QVERIFY(buttons->itemAt(2)->spacerItem() != nullptr);

    auto *left = window.table_list->parentWidget();
    QCOMPARE(labels_of(left), QStringList {QStringLiteral("Database Structure:")});
    auto *refresh = left->findChild<QPushButton *>();
    QCOMPARE(refresh->text(), QStringLiteral("Refresh Tables"));
}

void TestMainWindow::splitter_takes_spare_height_and_shares_width_one_to_three()
{
    SQLManagerWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *splitter = window.findChild<QSplitter *>(QStringLiteral("main_splitter"));
    QVERIFY(splitter != nullptr);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->count(), 2);
    QCOMPARE(splitter->widget(1), window.tabs);
    // The splitter takes all spare height: the lines above and below it keep their own.
    for (QWidget *line :
         {static_cast<QWidget *>(window.findChild<QLabel *>(QStringLiteral("header_label"))),
          static_cast<QWidget *>(window.status_label),
          static_cast<QWidget *>(window.findChild<QLabel *>(QStringLiteral("footer_label")))})
        QCOMPARE(line->height(), line->sizeHint().height());
    const QList<int> sizes = splitter->sizes();
    QVERIFY(sizes[0] > 0);
    QVERIFY2(qAbs(sizes[1] - 3 * sizes[0]) <= 4,
             qPrintable(QStringLiteral("sizes %1, %2").arg(sizes[0]).arg(sizes[1])));
}

// The sheet parsed into rules: selector list and declarations, in order, white space folded.
static QList<QPair<QString, QStringList>> parse_sheet(const QString &sheet)
{
    QList<QPair<QString, QStringList>> rules;
    // Group 1 is the selector list and group 2 the text between the braces. "QLabel { color:
    // #e0e0e0; }" gives the selector "QLabel" and the one declaration "color: #e0e0e0". Nested
    // braces are not handled.
    static const QRegularExpression rule(QStringLiteral(R"(([^{}]+)\{([^{}]*)\})"));
    for (auto it = rule.globalMatch(sheet); it.hasNext();) {
        const auto match = it.next();
        QStringList declarations;
        const QStringList parts = match.captured(2).split(QLatin1Char(';'));
        // After a final semicolon the last part is blank. When it is not, the marker goes in as an
        // extra declaration, so the comparison with the table fails and shows the reason.
        if (!parts.last().trimmed().isEmpty())
            declarations << QStringLiteral("<declaration without a semicolon>");
        for (const QString &part : parts)
            if (!part.trimmed().isEmpty())
                declarations << part.simplified();
        rules.append({match.captured(1).simplified(), declarations});
    }
    return rules;
}

void TestMainWindow::dark_theme_rules_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("declarations");
    const char *table[][2] = {
        {"QMainWindow, QDialog", "background-color: #1a1a1a|color: #e0e0e0"},
        {"QWidget", "background-color: #1a1a1a|color: #e0e0e0"},
        {"QPushButton",
         "background-color: #2d2d2d|color: #e0e0e0|border: 2px solid #444|"
         "border-radius: 5px|padding: 8px 16px|font-weight: bold"},
        {"QPushButton:hover", "background-color: #3d3d3d|border-color: #666"},
        {"QPushButton:pressed", "background-color: #1d1d1d"},
        {"QPushButton:disabled", "background-color: #222|color: #666|border-color: #333"},
        {"QLineEdit, QTextEdit, QSpinBox, QComboBox",
         "background-color: #2d2d2d|color: #e0e0e0|border: 2px solid #444|border-radius: "
         "4px|padding: 6px"},
        {"QLineEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus", "border-color: #666"},
        {"QTableWidget",
         "background-color: #2d2d2d|color: #e0e0e0|gridline-color: #444|border: 2px solid #444"},
        {"QTableWidget::item", "padding: 4px"},
        {"QTableWidget::item:selected", "background-color: #4d4d4d"},
        {"QHeaderView::section",
         "background-color: #1a1a1a|color: #e0e0e0|border: 1px solid #444|"
         "padding: 6px|font-weight: bold"},
        {"QTabWidget::pane", "border: 2px solid #444|background-color: #1a1a1a"},
        {"QTabBar::tab",
         "background-color: #2d2d2d|color: #e0e0e0|border: 2px solid #444|"
         "border-bottom: none|border-top-left-radius: 4px|border-top-right-radius: 4px|"
         "padding: 8px 16px|margin-right: 2px"},
        {"QTabBar::tab:selected", "background-color: #1a1a1a|border-color: #666"},
        {"QTabBar::tab:hover", "background-color: #3d3d3d"},
        {"QGroupBox",
         "border: 2px solid #444|border-radius: 5px|margin-top: 12px|font-weight: bold|"
         "color: #e0e0e0"},
        {"QGroupBox::title", "subcontrol-origin: margin|left: 10px|padding: 0 5px"},
        {"QLabel", "color: #e0e0e0"},
        {"QCheckBox", "color: #e0e0e0"},
        {"QProgressBar",
         "border: 2px solid #444|border-radius: 4px|background-color: #2d2d2d|"
         "text-align: center|color: #e0e0e0"},
        {"QProgressBar::chunk", "background-color: #4d4d4d"},
        {"QMenuBar", "background-color: #1a1a1a|color: #e0e0e0"},
        {"QMenuBar::item:selected", "background-color: #2d2d2d"},
        {"QMenu", "background-color: #2d2d2d|color: #e0e0e0|border: 2px solid #444"},
        {"QMenu::item:selected", "background-color: #3d3d3d"},
        {"QComboBox QAbstractItemView",
         "background-color: #2d2d2d|color: #e0e0e0|"
         "selection-background-color: #4d4d4d|border: 2px solid #444"},
    };
    int index = 0;
    for (const auto &row : table) {
        QTest::newRow(row[0]) << index++ << QString::fromLatin1(row[0])
                              << QString::fromLatin1(row[1]);
    }
}

void TestMainWindow::dark_theme_rules()
{
    QFETCH(int, index);
    QFETCH(QString, selector);
    QFETCH(QString, declarations);
    const auto rules = parse_sheet(QString::fromUtf8(DARK_THEME));
    // A failed QCOMPARE leaves the function, so the index below stays within the list. The count
    // also catches a rule added at the end of the sheet, which no row would look at; it has to
    // change together with the table.
    QCOMPARE(rules.size(), 27);
    QCOMPARE(rules[index].first, selector);
    QCOMPARE(rules[index].second, declarations.split(QLatin1Char('|')));
}

void TestMainWindow::dark_theme_set_on_window_only()
{
    SQLManagerWindow window;
    QCOMPARE(window.styleSheet(), QString::fromUtf8(DARK_THEME));
    // The application's own sheet stays empty, so the theme reaches only the window and the
    // widgets below it.
    QVERIFY(qApp->styleSheet().isEmpty());
    // The sheet reaches the widgets: a disabled button takes the disabled look.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The disconnect button is disabled from the start, so it shows the disabled look without any
    // preparation.
    const QImage shot = window.disconnect_btn->grab().toImage();
    // Row 4 lies below the 2px border and above the text, which the padding of 8px keeps away
    // until row 10, so the pixel is plain background. Disabled it is #222, which is 0x22 in each
    // channel; enabled it would be #2d2d2d.
    const QColor centre = shot.pixelColor(shot.width() / 2, 4);
    QCOMPARE(centre, QColor(0x22, 0x22, 0x22));
}

void TestMainWindow::clear_empties_only_the_editor()
{
    SQLManagerWindow window;
    // The cell must exist before setItem, which otherwise does not place the item. Once placed,
    // the item belongs to the table.
    window.results_table->setRowCount(1);
    window.results_table->setColumnCount(1);
    window.results_table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("kept")));
    window.browser_table->setRowCount(2);
    window.query_edit->setPlainText(QStringLiteral("SELECT 1"));
    // click() emits its signal before it returns, so the result can be checked without running the
    // event loop.
    window.findChild<QPushButton *>(QStringLiteral("clear_btn"))->click();
    QVERIFY(window.query_edit->toPlainText().isEmpty());
    QCOMPARE(window.results_table->item(0, 0)->text(), QStringLiteral("kept"));
    QCOMPARE(window.browser_table->rowCount(), 2);
}

// Relies on Qt's default of quitting when the last visible window closes, so no other window may
// be open here.
void TestMainWindow::closing_ends_the_loop_with_status_zero()
{
    SQLManagerWindow window;
    window.show();
    // exec() blocks, so the close has to be queued before it; a timer of 0 fires once the loop
    // runs.
    QTimer::singleShot(0, &window, &QWidget::close);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.status_label->text(), QStringLiteral("Not connected"));
}

// The class with Q_OBJECT is declared in a .cpp, so its generated moc code has to be included at
// the end, after the class is known.
QUARNVEIL_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
