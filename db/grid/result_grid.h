#pragma once

#include "db/backends/database_backend.h"
#include "db/grid/cell_texts.h"

#include <QtCore/QStringList>
#include <QtWidgets/QTableWidget>

#include <memory>
#include <optional>
#include <vector>

class KeptWidths;

// The texts that a grid's last fill kept, read in order without the grid's items, and the
// cells whose items changed since: a cell listed in `changed`, and a cell without a text in
// `texts`, is to be read from its item.
struct KeptTexts
{
    const CellTexts &texts;
    // Indexes (row * columns + column), ascending, without repeats.
    const std::vector<qsizetype> &changed;
};

// A grid that shows a result: a QTableWidget (the style sheet's QTableWidget selectors match
// it, and its items behave as Qt's own) that owns the texts its last fill gave its cells.
// Its items point into those texts, so it keeps one copy of them; and it notes which cells
// change afterwards, so that a reader that goes through every cell in order (the CSV export)
// can take the texts as they are kept.
class ResultGrid : public QTableWidget
{
    Q_OBJECT

public:
    explicit ResultGrid(QWidget *parent = nullptr);
    ResultGrid(int rows, int columns, QWidget *parent = nullptr);
    ~ResultGrid() override;

    // Replaces the content: one column per name, in order (equal names stay as they are), one
    // row per row of `texts` and in every cell an item of its text; rows past texts.rows()
    // and cells without a text get no item, but a text that UTF-8 cannot hold gets an item
    // of its own. The columns are sized to their contents once, after every item is in place.
    void fill(const QStringList &column_names, CellTexts texts);

    // Sizes the columns to their contents, as fill does after filling: the widths of
    // QTableWidget::resizeColumnsToContents, found faster for the cells that still hold just
    // the text the fill gave them. The layout widths of their texts are kept for the next
    // sizing (KeptWidths), of this grid and of those that share them.
    void resize_columns();
    // From now on, sizes with the widths kept for `other` and keeps its widths there.
    void share_kept_widths(const ResultGrid &other);

    // The texts of the last fill, while the grid keeps the rows and columns it filled (none
    // added, removed or moved, no sorting, no reset); nothing otherwise.
    std::optional<KeptTexts> kept_texts() const;

private:
    void cells_changed(const QModelIndex &top_left, const QModelIndex &bottom_right);
    void forget_texts();

    CellTexts texts_;
    // Kept unsorted as the changes come, sorted when asked for.
    mutable std::vector<qsizetype> changed_;
    int rows_ = 0;
    int columns_ = 0;
    bool kept_ = false;
    std::shared_ptr<KeptWidths> kept_widths_;
};

// fill_result_grid(grid, column names, rows): ResultGrid::fill with the texts of the values
// (cell_text of each; the first column-count values of each row).
void fill_result_grid(ResultGrid *grid, const QStringList &column_names,
                      const std::vector<Row> &rows);
// The same, freeing each row once its texts are kept, so that the fetched rows and the filled
// grid are never both whole in memory. `rows` is left with empty rows.
void fill_result_grid(ResultGrid *grid, const QStringList &column_names, std::vector<Row> &&rows);
// The same from the rows as a cursor hands them over, used up as their texts are kept.
void fill_result_grid(ResultGrid *grid, const QStringList &column_names, CompactRows &&rows);
// The same from texts already kept compactly, which the grid takes over.
void fill_result_grid(ResultGrid *grid, const QStringList &column_names, CellTexts &&texts);
