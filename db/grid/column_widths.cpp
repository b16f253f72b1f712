#include "db/grid/column_widths.h"
#include "db/grid/text_widths.h"
#include "db/grid/width_bounds.h"

#include <QtCore/QVariant>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableView>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    PlainWidths(const QTableView &view, const QStyleOptionViewItem &option,
                const DelegateAccess &delegate, KeptWidths &kept, bool bounded)
        : view_(view), option_(option), delegate_(delegate), kept_(kept),
          font_(kept.font_number(option.font)),
          bounds_(bounded ? WidthBounds::of(option.font) : nullptr)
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

    // The width of the text when it is known without a layout (a numeric text, which is its
    // own display text, or one laid out before in the font), and else its bound where it was
    // found before; UNKNOWN for each that is not known.
    KeptWidths::Kept look_up(std::string_view utf8)
    {
        if (!additive_)
            return {};
        if (numeric_ == nullptr && NumericTextWidths::covers(utf8)) {
            // The font is checked once a text needs it.
            numeric_ = &NumericTextWidths::of(option_.font);
        }
        if (numeric_ != nullptr) {
            if (const int width = numeric_->width(utf8); width >= 0)
                return {width + extra_, KeptWidths::UNKNOWN};
        }
        KeptWidths::Kept kept = kept_.find(font_, utf8);
        if (kept.width >= 0)
            kept.width += extra_;
        if (kept.bound >= 0)
            kept.bound += extra_;
        return kept;
    }

    // A width that the text's cannot exceed (WidthBounds), which is kept; -1 where none is
    // known.
    int bound(std::string_view utf8)
    {
        if (!bounded())
            return -1;
        const int bound = bounds_->bound(utf8);
        kept_.keep_bound(font_, utf8, bound < 0 ? KeptWidths::NONE : bound);
        return bound < 0 ? -1 : bound + extra_;
    }

    // Whether bounds, new or kept before, may be used.
    bool bounded() const { return additive_ && bounds_ && bounds_->holds(); }

    // The width found through the layout of the display text (or the style), which is kept.
    // Gives false where the width broke the text's bound, and the font gives no bounds then.
    bool laid_out_width(std::string_view utf8, int &width)
    {
        const QString shown = delegate_.displayText(
            QVariant(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))), option_.locale);
        if (!additive_) {
            width = style_width(shown);
            return true;
        }
        const int laid_out = layout_width(shown, option_.font);
        kept_.keep_width(font_, utf8, laid_out);
        width = laid_out + extra_;
        return !bounds_ || bounds_->holds_for(utf8, laid_out);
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
    const DelegateAccess &delegate_;
    KeptWidths &kept_;
    const int font_;
    const std::shared_ptr<WidthBounds> bounds_;
    int extra_ = 0;
    bool additive_ = true;
    const NumericTextWidths *numeric_ = nullptr;
};

} // namespace

void resize_columns_to_contents(QTableView *view, const PlainCellText &plain_text, KeptWidths &kept)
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
    // Plain variables rather than a structured binding, which the lambda below may not capture
    // (before C++20's rules reached every compiler).
    const std::pair<int, int> sampled
        = sampled_rows(*view, rows, header->resizeContentsPrecision());
    const int first = sampled.first;
    const int last = sampled.second;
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
    const int grid_line = view->showGrid() ? 1 : 0;
    // The columns' sizes; false, when a font broke a bound, so that they are found again
    // without bounds.
    const auto find_sizes = [&](bool bounded) {
        std::string_view utf8;
        // The texts whose widths are not known yet, with their bounds where those are.
        std::vector<std::pair<std::string, int>> unknown;
        std::vector<std::pair<int, std::size_t>> by_bound;
        for (int c = 0; c < columns; ++c) {
            std::optional<PlainWidths> plain;
            int hint = 0;
            unknown.clear();
            for (int r = first; r <= last; ++r) {
                if (!plain_text(r, c, utf8)) {
                    hint = std::max(hint,
                                    delegate->sizeHint(option, model->index(r, c, root)).width());
                    continue;
                }
                if (!plain) {
                    QStyleOptionViewItem cell = option;
                    (item_options.*init_style_option)(&cell, model->index(r, c, root));
                    plain.emplace(*view, cell, item_options, kept, bounded);
                }
                const KeptWidths::Kept known = plain->look_up(utf8);
                if (known.width >= 0)
                    hint = std::max(hint, known.width);
                else
                    unknown.emplace_back(utf8, known.bound);
            }
            // The texts not known yet, those of the highest bound first (none: first of all):
            // once a text's bound is no more than the widest width found so far, or than what
            // the header asks for, neither it nor any after it can widen the column.
            const int header_hint = header->sectionSizeHint(c);
            by_bound.clear();
            for (std::size_t i = 0; i < unknown.size(); ++i) {
                int bound = plain->bounded() ? unknown[i].second : -1;
                if (bound == KeptWidths::UNKNOWN)
                    bound = plain->bound(unknown[i].first);
                by_bound.emplace_back(bound < 0 ? std::numeric_limits<int>::max() : bound, i);
            }
            std::sort(by_bound.begin(), by_bound.end(), std::greater<>());
            for (const auto &[bound, i] : by_bound) {
                if (bound <= std::max(hint, header_hint - grid_line))
                    break;
                // Laid out just before as another cell of the column, maybe.
                int width = plain->look_up(unknown[i].first).width;
                if (width < 0 && !plain->laid_out_width(unknown[i].first, width))
                    return false;
                hint = std::max(hint, width);
            }
            sizes[std::size_t(c)]
                = std::clamp(std::max(hint + grid_line, header_hint), header->minimumSectionSize(),
                             std::max(header->minimumSectionSize(), header->maximumSectionSize()));
        }
        return true;
    };
    if (!find_sizes(true))
        find_sizes(false);
    for (int c = 0; c < columns; ++c)
        header->resizeSection(c, sizes[std::size_t(c)]);
}
