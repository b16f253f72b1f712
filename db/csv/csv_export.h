#pragma once

#include <QtCore/QString>

#include <optional>

class QTableWidget;
class ResultGrid;

// Writes the grid as CSV to the file at `path`, exactly as given, replacing any content: one
// record of the horizontal header texts, then one record per row of the item texts. Gives
// nothing on success, otherwise a description of what went wrong (for a file error the
// system's reason and the path). What was written before an error stays in the file; the file
// is closed by the time this returns.
//
// A result grid's cells are read where it keeps their texts (ResultGrid::kept_texts), as long
// as it does; only the cells that changed since its fill are read from their items, as every
// cell of any other grid is.
std::optional<QString> write_grid_csv(const ResultGrid &grid, const QString &path);
std::optional<QString> write_grid_csv(const QTableWidget &grid, const QString &path);
