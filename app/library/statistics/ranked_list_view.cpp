/*
 * Shows ranked entries as a plain list, label on the left and count on the right, as tall as its
 * visible rows need. setEntries() hands the list to the model, whose reset makes the view read
 * again, and the delegate fetches label and count of each row through data(). Delegate and view
 * each work out the row height from font and padding, and the two must agree or the rows would not
 * fit the widget.
 */
#include "library/statistics/ranked_list_view.h"

#include "ui/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace app {

namespace {

constexpr int kRowPadding = 6;
constexpr int kCountGap = 12;

class RankedEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ThemeColors& colors = themeColors();
        const QRect area = option.rect;
        const QString count = QString::number(index.data(RankedEntryModel::kCountRole).toLongLong());
        const QString label = index.data(Qt::DisplayRole).toString();
        // Font and pen are set on a painter shared with the other rows, so its state is put back
        // at the end.
        painter->save();
        painter->setFont(option.font);
        const QFontMetrics metrics(option.font);
        const int countWidth = metrics.horizontalAdvance(count);
        const QRect countRect(area.right() - countWidth, area.top(), countWidth, area.height());
        painter->setPen(colors.primary);
        painter->drawText(countRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
        // The count takes its full width first and the label gets the rest: with left 0, right 99
        // and a count 20 wide, the count starts at 79 and the label keeps 67. The max stops a
        // narrow row from giving a negative width.
        const QRect labelRect(area.left(), area.top(), std::max(0, countRect.left() - kCountGap - area.left()),
                              area.height());
        painter->setPen(colors.onSurface);
        painter->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(label, Qt::ElideRight, labelRect.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Width 0 keeps long labels from asking for horizontal room; they are elided instead.
        return {0, QFontMetrics(option.font).height() + 2 * kRowPadding};
    }
};

} // namespace

void RankedEntryModel::setEntries(const QList<RankedEntry>& entries)
{
    // An equal list causes no reset, so the view is not disturbed.
    if (entries == entries_)
        return;
    beginResetModel();
    entries_ = entries;
    endResetModel();
}

int RankedEntryModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: entries have no children.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant RankedEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= entries_.size())
        return {};
    const RankedEntry& entry = entries_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip carries the whole label, which the row may show cut short.
    case Qt::ToolTipRole:
        return entry.label;
    case kCountRole:
        return entry.count;
    default:
        return {};
    }
}

RankedListView::RankedListView(QWidget* parent) : QListView(parent), model_(new RankedEntryModel(this))
{
    setModel(model_);
    setItemDelegate(new RankedEntryDelegate(this));
    setFont(themeFont(TextRole::BodyMedium));
    // Holds because the delegate's height depends on the font alone.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Fixed makes the height from sizeHint() binding for the layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QPalette palette = this->palette();
    // Together with the viewport's disabled fill this lets the parent's background show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
}

void RankedListView::setEntries(const QList<RankedEntry>& entries)
{
    const qsizetype before = model_->rowCount();
    model_->setEntries(entries);
    const qsizetype after = model_->rowCount();
    // Beyond kMaxVisibleRows the height stays the same and the list scrolls, so the layout is
    // asked again only if the capped row count differs.
    if (std::min<qsizetype>(before, kMaxVisibleRows) != std::min<qsizetype>(after, kMaxVisibleRows))
        updateGeometry();
}

int RankedListView::rowHeight() const { return fontMetrics().height() + 2 * kRowPadding; }

QSize RankedListView::sizeHint() const
{
    const int rows = int(std::min<qsizetype>(model_->rowCount(), kMaxVisibleRows));
    return {200, rows * rowHeight() + 2 * frameWidth()};
}

} // namespace app

#include "moc_ranked_list_view.cpp"
