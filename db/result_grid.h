#pragma once

#include "db/database_backend.h"

#include <QtCore/QStringList>

#include <functional>
#include <vector>

class QTableWidget;

// Replaces the grid's content with the result: one column per name, in order (equal names
// stay as they are), one row per row, and in every cell a new item holding cell_text of the
// value. The columns are sized to their contents once, after every item is in place.
//
// The items are QTableWidgetItems that keep their text compactly (as the CSV that the export
// writes) and stay editable in place; an edited cell keeps its new text like any other item.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      const std::vector<Row> &rows);
// The same, freeing each row once its items exist, so that the fetched rows and the filled
// grid are never both whole in memory. `rows` is left with empty rows.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names, std::vector<Row> &&rows);

// Hands the CSV records of the grid's rows (as the export writes them, CR LF after each) to
// `visit` in pieces, in order, straight from where fill_result_grid keeps the texts; `visit`
// may stop the walk by giving false. That works as long as the grid holds exactly what it
// filled: every cell an item, none edited, set, taken or moved and no row or column added or
// removed since. Gives false at once, calling nothing, when that is not so; the items are then
// the way to read the grid.
bool visit_filled_csv(const QTableWidget &grid,
                      const std::function<bool(const char *data, qsizetype size)> &visit);
