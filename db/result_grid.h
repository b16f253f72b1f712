#pragma once

#include "db/database_backend.h"

#include <QtCore/QStringList>

#include <vector>

class QTableWidget;
class QTableWidgetItem;

// Replaces the grid's content with the result: one column per name, in order (equal names
// stay as they are), one row per row, and in every cell a new item holding cell_text of the
// value. The columns are sized to their contents once, after every item is in place.
//
// The items are QTableWidgetItems that keep their text compactly and stay editable in place;
// an edited cell keeps its new text like any other item.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      const std::vector<Row> &rows);
// The same, freeing each row once its items exist, so that the fetched rows and the filled
// grid are never both whole in memory. `rows` is left with empty rows.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      std::vector<Row> &&rows);

// The characters of an item that fill_result_grid made and nobody has edited since: either
// Latin-1 bytes (wide == false) or aligned UTF-16 code units (wide == true).
// Gives false for any other item; its text() is then the way to read it.
struct CellChars
{
    const char *data = nullptr;
    qsizetype length = 0; // in characters
    bool wide = false;
};
bool compact_cell_chars(const QTableWidgetItem *item, CellChars &chars);
