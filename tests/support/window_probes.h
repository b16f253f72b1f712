#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtTest/QTest>

#include <optional>

class QComboBox;
class QTableWidget;
class SQLManagerWindow;

// What the tests read off the main window's widgets and do to them, as a user would.

// The cells of a grid, row by row; "<no item>" where a cell has no item.
QList<QStringList> grid_texts(const QTableWidget *grid);
// The grid's column headers; "<no header>" where a column has none.
QStringList header_texts(const QTableWidget *grid);
// The texts of the first column: the names of the table list.
QStringList list_names(const QTableWidget *list);
// The selector's items in order.
QStringList combo_items(const QComboBox *combo);

// Clicks the window's button of that object name; fails the test when there is none.
void click(SQLManagerWindow &window, const char *button);
// Puts the text in the editor and clicks Execute.
void execute(SQLManagerWindow &window, const QString &sql);

// What differs from the connected look of the window (connected to the profile of that
// name) or from the unconnected one (nothing); empty when it is in it.
QString state_problem(const SQLManagerWindow &window, const std::optional<QString> &connected);

#define VERIFY_STATE(window, connected)                                                            \
    do {                                                                                           \
        const QString problem_ = state_problem(window, connected);                                 \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));                                        \
    } while (false)
