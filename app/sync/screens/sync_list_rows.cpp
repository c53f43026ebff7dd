/*
 * Draws the two-line rows of a list view and reacts to their remove button, which is painted into
 * the row and is no widget of its own. Texts, icon name and check state come from the model's
 * roles, and the kind given at construction decides which extras a row gets. Painting, clicks and
 * tooltips take the button's place from the same rectangle, so they agree on where it is. A helper
 * sets up the list view around such a delegate and makes the view its owner.
 */
#include "sync/screens/sync_list_rows.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace app {

namespace {
constexpr int kPad = 10;
constexpr int kIcon = 20;
constexpr int kRemove = 32;
} // namespace

// The surrounding paragraph makes Qt read the string as rich text, and the escaping keeps markup
// inside the text visible as typed. pre-wrap preserves line breaks and runs of spaces, which rich
// text would otherwise fold.
QString plainToolTip(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

SyncRowDelegate::SyncRowDelegate(Kind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}

QRect SyncRowDelegate::removeRect(const QRect& row)
{
    // QRect::right() is the last pixel inside the row, hence the + 1. A row from 0 to 299 gives x
    // = 299 - 10 - 32 + 1 = 258, so the button covers 258 to 289 and kPad pixels stay free.
    return QRect(row.right() - kPad - kRemove + 1, row.center().y() - kRemove / 2, kRemove, kRemove);
}

void SyncRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemeColors& colors = themeColors();
    const QRect row = option.rect;
    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, QColor(255, 255, 255, 10));
    int x = row.left() + kPad;
    if (kind_ == Kind::checkable) {
        QStyleOptionButton box;
        box.rect = QRect(x, row.center().y() - 9, 18, 18);
        box.state = QStyle::State_Enabled
            | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        box.palette = option.palette;
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
        x += 18 + kPad;
    }
    const QString iconName = index.data(SyncRowIconRole).toString();
    if (!iconName.isEmpty()) {
        icon(iconName, kIcon, colors.primary)
            .paint(painter, QRect(x, row.center().y() - kIcon / 2, kIcon, kIcon));
        x += kIcon + kPad + 2;
    }
    int right = row.right() - kPad;
    if (kind_ == Kind::removable) {
        const QRect button = removeRect(row);
        icon(QStringLiteral("delete_outline"), 20,
             removeEnabled_ ? colors.onSurfaceVariant : withAlpha(colors.onSurface, 0.30))
            .paint(painter, button.adjusted(6, 6, -6, -6));
        right = button.left() - kPad;
    }
    const QString trailing = index.data(SyncRowTrailingRole).toString();
    if (!trailing.isEmpty()) {
        const QFont font = themeFont(TextRole::BodySmall);
        painter->setFont(font);
        painter->setPen(colors.onSurfaceVariant);
        const int width = QFontMetrics(font).horizontalAdvance(trailing);
        painter->drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight,
                          trailing);
        // The trailing text is drawn in full; the title and subtitle give up the space and are
        // elided instead.
        right -= width + kPad;
    }
    // The extras can use up a narrow row, so the width is kept from going negative.
    const int textWidth = std::max(0, right - x);
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(SyncRowSubtitleRole).toString();
    // A kind text sits above the title of removable rows, a detail below the title elsewhere.
    const bool subtitleFirst = kind_ == Kind::removable;
    const QFont titleFont = themeFont(TextRole::BodyLarge);
    const QFont smallFont = themeFont(TextRole::BodySmall);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int smallHeight = QFontMetrics(smallFont).height();
    const int top = row.top() + (row.height() - titleHeight - smallHeight - 2) / 2;
    const QRect first(x, top, textWidth, subtitleFirst ? smallHeight : titleHeight);
    // bottom() is the last pixel of the first line, so + 3 leaves the 2 pixel gap that top allows
    // for. With heights 20 and 16 in a 52 pixel row, top is 7, the first line covers 7 to 26 and
    // the second starts at 29.
    const QRect second(x, first.bottom() + 3, textWidth, subtitleFirst ? titleHeight : smallHeight);
    const auto draw = [&](const QRect& place, const QString& text, const QFont& font, const QColor& color) {
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(place, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(text, Qt::ElideRight, place.width()));
    };
    draw(subtitleFirst ? second : first, title, titleFont, colors.onSurface);
    draw(subtitleFirst ? first : second, subtitle, smallFont, colors.onSurfaceVariant);
    if (index.row() + 1 < index.model()->rowCount(index.parent())) {
        painter->setPen(QColor(255, 255, 255, 20));
        painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    }
    painter->restore();
}

QSize SyncRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {200, kRowHeight};
}

// True marks the release as handled. That includes a disabled button, where the click is swallowed
// without a signal. Other kinds get false, so the check box is only drawn here and not toggled.
bool SyncRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (kind_ != Kind::removable || event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !removeRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    if (removeEnabled_)
        emit removeClicked(index);
    return true;
}

bool SyncRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    // Tested before the row's own tip, because the button lies inside the row.
    if (kind_ == Kind::removable && event->type() == QEvent::ToolTip && removeRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), removeToolTip_, view);
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        // Titles and paths come from files: shown as plain text, never as markup.
        const QString text = index.data(Qt::ToolTipRole).toString();
        // Removes a tip that may still show from another row.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPos(), plainToolTip(text), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QListView* syncRowList(SyncRowDelegate* delegate, QWidget* parent)
{
    auto* list = new QListView(parent);
    // setItemDelegate() does not take ownership, so the list becomes the parent and deletes the
    // delegate with itself.
    delegate->setParent(list);
    list->setItemDelegate(delegate);
    // Valid because sizeHint() gives the same size for each index.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // Only keeps editors from opening; the delegate's editorEvent() still receives the mouse
    // events.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setMouseTracking(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    list->setPalette(palette);
    list->viewport()->setAutoFillBackground(false);
    return list;
}

} // namespace app

#include "moc_sync_list_rows.cpp"
