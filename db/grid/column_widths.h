#pragma once

#include <QtCore/QString>

#include <functional>
#include <string_view>

class KeptWidths;
class QTableView;

// Gives true and the text of the cell in `row` and `column`, in UTF-8 (read until the next
// call), when that cell's item holds a text and nothing else (no font, alignment, icon, check
// state or size hint of its own); false for any other cell.
using PlainCellText = std::function<bool(int row, int column, std::string_view &utf8)>;

// Sizes every column of the view to its contents: the same widths, to the pixel, that
// QTableView::resizeColumnsToContents gives (the rows it samples, the delegate's size for each
// of their cells, the grid line, the header's own size hint and the section limits), found
// faster for cells that `plain_text` describes: their width is worked out from the text once
// per distinct text instead of through the delegate and the style for every cell; a text
// whose bound (WidthBounds) is no more than the widest width found in its column is not laid
// out at all; and the layout widths and bounds of the texts are kept in `kept` for the next
// sizing in the same font. Every other cell is measured by the view's delegate, as Qt
// measures it; where the view's set-up is not the one this knows (a delegate of its own,
// hidden or moved sections, a stretched last section, a sampling precision other than a row
// count), Qt's own sizing runs instead.
//
// Meant for a grid that was just filled, with no editor open (Qt would also measure an open
// persistent editor).
void resize_columns_to_contents(QTableView *view, const PlainCellText &plain_text,
                                KeptWidths &kept);
