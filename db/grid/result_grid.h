#pragma once

#include "db/backends/database_backend.h"
#include "db/grid/cell_texts.h"

#include <QtCore/QStringList>

#include <optional>

#include <vector>

class QTableWidget;

// Replaces the grid's content with the result: one column per name, in order (equal names
// stay as they are), one row per row, and in every cell a new item holding cell_text of the
// value. The columns are sized to their contents once, after every item is in place.
//
// The items are QTableWidgetItems that share the grid's CellTexts for their text and stay
// editable in place; an edited cell keeps its new text like any other item.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      const std::vector<Row> &rows);
// The same, freeing each row once its text is kept, so that the fetched rows and the filled
// grid are never both whole in memory. `rows` is left with empty rows.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names, std::vector<Row> &&rows);
// The same from texts already kept compactly, which the grid takes over: its items point into
// them. Rows past texts.rows() and cells without a text get no item.
void fill_result_grid(QTableWidget *grid, const QStringList &column_names, CellTexts &&texts);

// Sizes the grid's columns to their contents, as fill_result_grid does after filling: the
// widths of QTableWidget::resizeColumnsToContents, found faster for the cells that still hold
// just the text the fill gave them.
void resize_result_columns(QTableWidget *grid);

// The texts that fill_result_grid keeps for a grid, for reading it in order without its items,
// while the grid keeps the rows and columns it filled (none added, removed or moved, no
// sorting). A cell whose item changed since (edited, set, taken, or given any other data) is
// listed in `changed`; a cell there, and a cell without a text in `texts`, is read from its
// item.
struct FilledTexts
{
    const CellTexts &texts;
    // Indexes (row * columns + column), ascending, without repeats.
    const std::vector<qsizetype> &changed;
};
// Nothing when the grid no longer holds what it was filled with, or was not filled that way.
std::optional<FilledTexts> filled_texts(const QTableWidget &grid);
