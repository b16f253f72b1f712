#pragma once

#include <QtCore/QString>

#include <optional>

class QTableWidget;

// Writes the grid as CSV to the file at `path`, exactly as given, replacing any content: one
// record of the horizontal header texts, then one record per row of the item texts. Gives
// nothing on success, otherwise a description of what went wrong (for a file error the
// system's reason and the path). What was written before an error stays in the file; the file
// is closed by the time this returns.
std::optional<QString> write_grid_csv(const QTableWidget &grid, const QString &path);
