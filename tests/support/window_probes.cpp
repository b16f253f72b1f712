/*
 * Reads table and combo contents out of widgets as plain strings, so that tests can compare them
 * whole, and drives the window by clicking its buttons. Running a query goes through the same
 * click helper as any other button. The state check compares labels, buttons and connection
 * members with one of two fixed looks, and returns its findings as text instead of failing the
 * test itself.
 */
#include "support/window_probes.h"

#include "app/main_window.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

QList<QStringList> grid_texts(const QTableWidget *grid)
{
    QList<QStringList> rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem *item = grid->item(r, c);
            // A cell that was never given an item yields a null pointer; the marker keeps it apart
            // from a cell with empty text.
            row.append(item ? item->text() : QStringLiteral("<no item>"));
        }
        rows.append(row);
    }
    return rows;
}

QStringList header_texts(const QTableWidget *grid)
{
    QStringList texts;
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem *item = grid->horizontalHeaderItem(c);
        texts.append(item ? item->text() : QStringLiteral("<no header>"));
    }
    return texts;
}

QStringList list_names(const QTableWidget *list)
{
    QStringList names;
    for (int r = 0; r < list->rowCount(); ++r)
        names.append(list->item(r, 0) ? list->item(r, 0)->text() : QStringLiteral("<no item>"));
    return names;
}

QStringList combo_items(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

void click(SQLManagerWindow &window, const char *button)
{
    auto *widget = window.findChild<QPushButton *>(QString::fromLatin1(button));
    // On failure QVERIFY2 returns from this function only, so the caller runs on after the failure
    // is recorded.
    QVERIFY2(widget != nullptr, button);
    // A disabled button ignores click(), with no failure here.
    widget->click();
}

void execute(SQLManagerWindow &window, const QString &sql)
{
    window.query_edit->setPlainText(sql);
    click(window, "execute_btn");
}

QString state_problem(const SQLManagerWindow &window, const std::optional<QString> &connected)
{
    QStringList problems;
    // Notes a mismatch and goes on, so that one run reports them all.
    const auto expect = [&problems](bool ok, const char *what) {
        if (!ok)
            problems.append(QString::fromLatin1(what));
    };
    if (connected) {
        expect(window.status_label->text() == QStringLiteral("Connected to ") + *connected,
               "status text");
        expect(window.status_label->styleSheet()
                   == QLatin1String("color: #51cf66; font-weight: bold;"),
               "status style");
        expect(!window.connect_btn->isEnabled(), "Connect disabled");
        expect(window.disconnect_btn->isEnabled(), "Disconnect enabled");
        expect(window.current_connection != nullptr, "connection held");
        expect(window.current_kind.has_value(), "kind held");
    } else {
        expect(window.status_label->text() == QLatin1String("Not connected"), "status text");
        expect(window.status_label->styleSheet()
                   == QLatin1String("color: #ff6b6b; font-weight: bold;"),
               "status style");
        expect(window.connect_btn->isEnabled(), "Connect enabled");
        expect(!window.disconnect_btn->isEnabled(), "Disconnect disabled");
        expect(window.current_connection == nullptr, "no connection");
        expect(!window.current_kind.has_value(), "no kind");
        // Checked only when unconnected, as a connected database may have any number of tables.
        expect(window.table_list->rowCount() == 0, "empty table list");
    }
    if (problems.isEmpty())
        return {};
    // Expecting "Dev" while the label reads Connected to Prod, with all else right, gives: wrong:
    // status text (status "Connected to Prod").
    return QStringLiteral("wrong: %1 (status \"%2\")")
        .arg(problems.join(QStringLiteral(", ")), window.status_label->text());
}
