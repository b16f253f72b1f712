#include "db/grid/column_widths.h"
#include "db/grid/text_widths.h"

#include <QtCore/QHash>
#include <QtCore/QVariant>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <vector>

namespace {

// Reaches the two protected steps that Qt's own sizing takes: the view's options for its items
// and the delegate's options for one item. Member pointers taken through a subclass are
// pointers to the base's members, so they apply to any view and delegate.
struct ViewAccess : QTableView
{
    using QTableView::initViewItemOption;
};
struct DelegateAccess : QStyledItemDelegate
{
    using QStyledItemDelegate::initStyleOption;
};

void view_item_option(const QTableView &view, QStyleOptionViewItem &option)
{
    constexpr auto init = &ViewAccess::initViewItemOption;
    (view.*init)(&option);
}

// The rows that QTableView::sizeHintForColumn looks at: the visible ones first (all rows when
// the view is hidden or they do not fill it), then one above and one below in turn, up to
// `precision` rows in all. They always form one run of rows.
std::pair<int, int> sampled_rows(const QTableView &view, int rows, int precision)
{
    const QHeaderView *header = view.verticalHeader();
    const int top = std::max(0, header->visualIndexAt(0));
    int bottom = header->visualIndexAt(view.viewport()->height());
    if (!view.isVisible() || bottom == -1)
        bottom = rows - 1;
    int first = top;
    int last = top - 1;
    int processed = 0;
    for (int row = top; row <= bottom && processed < precision; ++row) {
        last = row;
        ++processed;
    }
    while (processed != precision && (first > 0 || last < rows - 1)) {
        if ((processed % 2 != 0 && first > 0) || last >= rows - 1)
            --first;
        else
            ++last;
        ++processed;
    }
    return {first, last};
}

bool knows_setup(const QTableView &view)
{
    const QHeaderView *columns = view.horizontalHeader();
    const QHeaderView *rows = view.verticalHeader();
    const QAbstractItemDelegate *delegate = view.itemDelegate();
    // A subclass without Q_OBJECT has the base's meta-object; only the type tells.
    if (view.model() == nullptr || delegate == nullptr
        || typeid(*delegate) != typeid(QStyledItemDelegate))
        return false;
    if (columns->resizeContentsPrecision() <= 0 || columns->stretchLastSection()
        || columns->hiddenSectionCount() != 0 || rows->hiddenSectionCount() != 0
        || columns->sectionsMoved() || rows->sectionsMoved())
        return false;
    for (int c = 0; c < columns->count(); ++c) {
        if (view.itemDelegateForColumn(c) != nullptr)
            return false;
    }
    return true;
}

// Widths of plain texts in one view: the style's width for an item of that text, which is the
// text's layout width plus what the style adds around it. That sum is checked on a few texts
// first; a style that does not add a fixed amount is asked for every text.
class PlainWidths
{
public:
    // `layout_widths` is shared by the columns that have the same font.
    PlainWidths(const QTableView &view, const QStyleOptionViewItem &option,
                QHash<QString, int> &layout_widths)
        : view_(view), option_(option), layout_widths_(layout_widths)
    {
        extra_ = style_width(QString());
        const QString probes[]
            = {QStringLiteral("x"), QStringLiteral("WWWWWWWWWWWWWWWW"),
               QStringLiteral("a") + QChar::LineSeparator + QStringLiteral("bbbb")};
        for (const QString &probe : probes) {
            if (style_width(probe) != layout_width(probe, option_.font) + extra_)
                additive_ = false;
        }
    }

    // The width of a numeric text, which is its own display text, without a layout; -1 for
    // any other text, or where the font or the style do not allow it.
    int numeric_width(const QString &text)
    {
        if (!additive_)
            return -1;
        if (numeric_ == nullptr) {
            // The font is checked once a text needs it.
            if (!NumericTextWidths::covers(text))
                return -1;
            numeric_ = &NumericTextWidths::of(option_.font);
        }
        const int width = numeric_->width(text);
        return width < 0 ? -1 : width + extra_;
    }

    int width(const QString &shown)
    {
        QHash<QString, int> &widths = additive_ ? layout_widths_ : style_widths_;
        auto it = widths.constFind(shown);
        if (it == widths.constEnd())
            it = widths.insert(shown,
                               additive_ ? layout_width(shown, option_.font) : style_width(shown));
        return additive_ ? *it + extra_ : *it;
    }

private:
    int style_width(const QString &shown)
    {
        option_.text = shown;
        return view_.style()
            ->sizeFromContents(QStyle::CT_ItemViewItem, &option_, QSize(), &view_)
            .width();
    }

    const QTableView &view_;
    QStyleOptionViewItem option_;
    int extra_ = 0;
    bool additive_ = true;
    const NumericTextWidths *numeric_ = nullptr;
    QHash<QString, int> &layout_widths_;
    QHash<QString, int> style_widths_;
};

} // namespace

void resize_columns_to_contents(QTableView *view, const PlainCellText &plain_text)
{
    if (!knows_setup(*view)) {
        view->resizeColumnsToContents();
        return;
    }
    view->ensurePolished();
    QAbstractItemModel *model = view->model();
    QHeaderView *header = view->horizontalHeader();
    const QModelIndex root = view->rootIndex();
    const int rows = model->rowCount(root);
    const int columns = header->count();
    const auto [first, last] = sampled_rows(*view, rows, header->resizeContentsPrecision());
    for (int r = first; r <= last; ++r) {
        if (view->itemDelegateForRow(r) != nullptr) {
            view->resizeColumnsToContents();
            return;
        }
    }

    QStyleOptionViewItem option;
    view_item_option(*view, option);
    QAbstractItemDelegate *delegate = view->itemDelegate();
    // Does what the view's delegate does to an item's options: it is a plain one too.
    DelegateAccess item_options;
    constexpr auto init_style_option = &DelegateAccess::initStyleOption;

    std::vector<int> sizes(std::size_t(columns), 0);
    QString text;
    // Layout widths by text, for the columns whose items use the view's font.
    QHash<QString, int> view_font_widths;
    QHash<QString, int> other_font_widths;
    for (int c = 0; c < columns; ++c) {
        std::optional<PlainWidths> plain;
        int hint = 0;
        for (int r = first; r <= last; ++r) {
            if (!plain_text(r, c, text)) {
                hint = std::max(hint, delegate->sizeHint(option, model->index(r, c, root)).width());
                continue;
            }
            if (!plain) {
                QStyleOptionViewItem cell = option;
                (item_options.*init_style_option)(&cell, model->index(r, c, root));
                const bool view_font = cell.font == option.font;
                if (!view_font)
                    other_font_widths.clear();
                plain.emplace(*view, cell, view_font ? view_font_widths : other_font_widths);
            }
            int width = plain->numeric_width(text);
            if (width < 0)
                width = plain->width(item_options.displayText(QVariant(text), option.locale));
            hint = std::max(hint, width);
        }
        if (view->showGrid())
            ++hint;
        sizes[std::size_t(c)]
            = std::clamp(std::max(hint, header->sectionSizeHint(c)), header->minimumSectionSize(),
                         std::max(header->minimumSectionSize(), header->maximumSectionSize()));
    }
    for (int c = 0; c < columns; ++c)
        header->resizeSection(c, sizes[std::size_t(c)]);
}
