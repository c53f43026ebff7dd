/*
 * Shows the whole play queue as a list of painted rows and turns clicks on them into calls to
 * PlaybackState. The buttons are not widgets: painting, hit testing and tooltips all take their
 * places from QueueRowGeometry, so they agree on where a button is. The view acts on a release
 * only if it matches the press and the model still equals the live queue. The rows do not change
 * on a click itself; QueuePage::refresh syncs the model, and the text, visibility and list height
 * follow from that.
 */
#include "playback/queue/queue_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/cover_loader.h"
#include "playback/playback_state.h"
#include "playback/queue/queue_list_model.h"
#include "ui/card.h"
#include "ui/fitted_list_height.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// Inset of the row's content at both sides; the cover starts after it and the rightmost button
// ends before it.
constexpr int kPadding = 12;

// How one button is drawn and named. The glyph is text drawn in the icon font and must be Latin-1;
// the tooltip is read as UTF-8.
struct ButtonLook {
    QueueRowButton button;
    const char* glyph;
    const char* toolTip;
};

// Painting, hit testing and tooltips loop over this table, so a button missing here is neither
// seen nor clickable. Its place in the row comes from buttonRect, not from the order here.
constexpr ButtonLook kButtons[] = {
    {QueueRowButton::up, "arrow_upward", "Nach oben"},
    {QueueRowButton::down, "arrow_downward", "Nach unten"},
    {QueueRowButton::remove, "delete_outline", "Entfernen"},
};

} // namespace

QRect QueueRowGeometry::buttonRect(const QRect& row, QueueRowButton button)
{
    // From the right: remove, down, up.
    int slot = 0;
    switch (button) {
    case QueueRowButton::remove: slot = 0; break;
    case QueueRowButton::down: slot = 1; break;
    case QueueRowButton::up: slot = 2; break;
    case QueueRowButton::none: return {};
    }
    // QRect::right() is one less than the real edge, hence the + 1. In a row 400 wide at x 0,
    // remove starts at 356, down at 320 and up at 284, each 32 wide with a gap of 4.
    const int right = row.right() + 1 - kPadding - slot * (kButtonSize + 4);
    return QRect(right - kButtonSize, row.top() + (row.height() - kButtonSize) / 2, kButtonSize, kButtonSize);
}

// --- delegate ---

QueueRowDelegate::QueueRowDelegate(const QueueListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The height must equal the grid height given to setUpQueueListView, which is what places the
    // rows.
    return {400, QueueRowGeometry::kHeight};
}

bool QueueRowDelegate::buttonEnabled(const QueueListModel& model, int queueIndex, QueueRowButton button)
{
    // Painting and the release handler both ask here, so a dimmed button is also one that does
    // nothing. With the current entry at 2, row 3 cannot go up because it would take the current
    // place, while row 4 can.
    const int current = model.shownCurrentIndex();
    switch (button) {
    case QueueRowButton::up: return queueIndex > current + 1;
    case QueueRowButton::down: return queueIndex < model.queue().size() - 1;
    case QueueRowButton::remove: return true;
    case QueueRowButton::none: return false;
    }
    return false;
}

void QueueRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    // trackAt does not check the row itself, so an index outside the model must stop here.
    if (row < 0 || row >= model_.rowCount())
        return;
    const DesktopLibraryTrack& track = model_.trackAt(row);
    const int queueIndex = model_.queueIndex(row);
    const bool current = queueIndex == model_.shownCurrentIndex();
    const ThemeColors& colors = themeColors();
    const QRect cell = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (current) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(colors.primary, 0.16));
        painter->drawRoundedRect(QRectF(cell).adjusted(2, 2, -2, -2), 12, 12);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(cell, withAlpha(Qt::white, 0.04));
    }

    // From here on, right is the edge the text may reach. The icon or the buttons are drawn first
    // and pull it in.
    int right = cell.right() + 1 - kPadding;
    if (current) {
        constexpr int kBars = 22;
        painter->setFont(iconFont(kBars));
        painter->setPen(colors.primary);
        painter->drawText(QRect(right - kBars, cell.top(), kBars, cell.height()), Qt::AlignCenter,
                          QStringLiteral("graphic_eq"));
        right -= kBars + 10;
    } else {
        painter->setFont(iconFont(20));
        for (const ButtonLook& look : kButtons) {
            const QRect box = QueueRowGeometry::buttonRect(cell, look.button);
            painter->setPen(buttonEnabled(model_, queueIndex, look.button) ? colors.onSurface
                                                                           : withAlpha(colors.onSurface, 0.3));
            painter->drawText(box, Qt::AlignCenter, QString::fromLatin1(look.glyph));
            // The leftmost button decides, whatever the order of the table. In a row 400 wide the
            // text ends at 276.
            right = std::min(right, box.left() - 8);
        }
    }

    const int left = cell.left() + kPadding;
    const QRectF cover(left, cell.top() + (cell.height() - QueueRowGeometry::kCoverSize) / 2.0,
                       QueueRowGeometry::kCoverSize, QueueRowGeometry::kCoverSize);
    paintTrackCover(*painter, cover, track.coverPath());
    const int x = left + QueueRowGeometry::kCoverSize + 12;
    // A very narrow row would give a negative width; zero elides the text instead.
    const int width = std::max(0, right - x);
    QFont title = themeFont(TextRole::BodyLarge);
    title.setWeight(QFont::Bold);
    const QFont detail = themeFont(TextRole::BodyMedium);
    const QFontMetrics titleMetrics(title);
    const QFontMetrics detailMetrics(detail);
    // Title and detail line are centred as one block with 3 pixels between them, so the row stays
    // balanced when the theme's fonts change size.
    const int block = titleMetrics.height() + 3 + detailMetrics.height();
    const int top = cell.top() + (cell.height() - block) / 2;
    painter->setFont(title);
    painter->setPen(current ? colors.primary : colors.onSurface);
    painter->drawText(QRect(x, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      titleMetrics.elidedText(track.title(), Qt::ElideRight, width));
    painter->setFont(detail);
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(QRect(x, top + titleMetrics.height() + 3, width, detailMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      detailMetrics.elidedText(track.artist() + QStringLiteral(" · ") + track.album(), Qt::ElideRight,
                                               width));
    painter->restore();
}

// --- view ---

QueueRowView::QueueRowView(PageContext& page, QueueListModel& model, QWidget* parent)
    : QListView(parent), page_(page), model_(model)
{
    // The model is only referenced and has to outlive the view. The delegate is the view's child
    // and goes with it.
    setModel(&model);
    setItemDelegate(new QueueRowDelegate(model, this));
    setUpQueueListView(*this, QueueRowGeometry::kHeight);
}

QueueRowButton QueueRowView::buttonAt(const QPoint& position, int row) const
{
    // The row is tested first because indexAt gives -1 below the last row, which has no queue
    // index. The current row shows the equalizer icon where the buttons would be, so no hit may
    // count there.
    if (row < 0 || model_.queueIndex(row) == model_.shownCurrentIndex())
        return QueueRowButton::none;
    // visualRect is in viewport coordinates and includes the scroll offset, as do the mouse
    // positions passed in.
    const QRect cell = visualRect(model_.index(row));
    for (const ButtonLook& look : kButtons) {
        if (QueueRowGeometry::buttonRect(cell, look.button).contains(position))
            return look.button;
    }
    return QueueRowButton::none;
}

void QueueRowView::mousePressEvent(QMouseEvent* event)
{
    // The base class is not called, so its own handling of selection, current item and dragging
    // stays out. The press only records what was hit; the release decides.
    event->accept();
    const QPoint position = event->position().toPoint();
    pressPosition_ = position;
    // A press with another button starts out cancelled, so it can never become a tap.
    tapCancelled_ = event->button() != Qt::LeftButton;
    pressedRow_ = indexAt(position).row();
    pressedButton_ = buttonAt(position, pressedRow_);
}

void QueueRowView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // Once the pointer has strayed this far the tap stays cancelled, even if it comes back, until
    // the next press sets the flag anew.
    if ((event->position().toPoint() - pressPosition_).manhattanLength() >= QApplication::startDragDistance())
        tapCancelled_ = true;
}

void QueueRowView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // The press is copied and cleared before the checks, so that a release which returns early
    // leaves nothing behind for the next one.
    const int pressedRow = pressedRow_;
    const QueueRowButton pressedButton = pressedButton_;
    pressedRow_ = -1;
    pressedButton_ = QueueRowButton::none;
    PlaybackState& playback = page_.playback();
    // Rows name queue indices of the last refresh; after an edit not yet shown they may not.
    if (event->button() != Qt::LeftButton || tapCancelled_ || row < 0 || row != pressedRow
        || buttonAt(position, row) != pressedButton
        || !model_.inSync(playback.playbackQueue, playback.currentQueueIndex))
        return;
    const int queueIndex = model_.queueIndex(row);
    if (pressedButton == QueueRowButton::none) {
        // Starting is a coroutine and an event handler cannot await it, so it runs on by itself.
        detach(playback.startQueueIndex(queueIndex));
        return;
    }
    // A disabled button takes the click and does nothing.
    if (!QueueRowDelegate::buttonEnabled(model_, queueIndex, pressedButton))
        return;
    switch (pressedButton) {
    case QueueRowButton::up: playback.moveQueueIndex(queueIndex, -1); break;
    case QueueRowButton::down: playback.moveQueueIndex(queueIndex, 1); break;
    case QueueRowButton::remove: playback.removeQueueIndex(queueIndex); break;
    case QueueRowButton::none: break;
    }
}

void QueueRowView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Skips QListView's own version on purpose. Rows of differing heights would need that one
    // back.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void QueueRowView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a quick pair as a double click. Treated as a press, it lets
    // rapid clicks on a button each count.
    mousePressEvent(event);
}

bool QueueRowView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Off the buttons this is none, which the table does not contain, so the text stays empty
        // and a tooltip still showing is hidden.
        const QueueRowButton button = buttonAt(help->pos(), indexAt(help->pos()).row());
        QString text;
        for (const ButtonLook& look : kButtons) {
            if (look.button == button)
                text = QString::fromUtf8(look.toolTip);
        }
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        // Handled here, so the base class does not go on to ask the delegate for a tooltip.
        return true;
    }
    return QListView::viewportEvent(event);
}

// --- page ---

QueuePage::QueuePage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(10);

    // Stands in for the list while the queue is empty; refresh() shows either this label or the
    // list with its clear button.
    empty_ = new QLabel(QStringLiteral("Die Warteschlange ist leer. Füge Titel per Rechtsklick aus einer Musikliste hinzu."),
                        body);
    empty_->setWordWrap(true);
    empty_->setFont(themeFont(TextRole::BodyLarge));
    bodyLayout->addWidget(empty_);

    clearRow_ = new QWidget(body);
    auto* clearLayout = new QHBoxLayout(clearRow_);
    clearLayout->setContentsMargins(0, 0, 0, 0);
    clearLayout->addStretch(1);
    clear_ = new QPushButton(icon(QStringLiteral("clear_all"), 18, themeColors().primary),
                             QStringLiteral("Warteschlange leeren"), clearRow_);
    clear_->setCursor(Qt::PointingHandCursor);
    connect(clear_, &QPushButton::clicked, this, [this] { page_.playback().clearQueue(); });
    clearLayout->addWidget(clear_);
    bodyLayout->addWidget(clearRow_);

    model_ = new QueueListModel(QueueListModel::Rows::all, this);
    view_ = new QueueRowView(page_, *model_, body);
    bodyLayout->addWidget(view_);
    viewHeight_ = new FittedListHeight(*scrollArea(), *view_, QueueRowGeometry::kHeight);

    // The subtitle follows the queue; a blank placeholder makes the card create its label.
    auto* card = new Card(QStringLiteral("queue_music"), QStringLiteral("Warteschlange"), QStringLiteral(" "), body);
    // Found by its object name, which must stay the same as the one Card gives its subtitle label.
    subtitle_ = card->findChild<QLabel*>(QStringLiteral("cardSubtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    column->addWidget(card);
    column->addStretch(1);
    // Has to come last, since it uses the model, view, height helper and labels made above.
    refresh();
}

void QueuePage::refresh()
{
    const PlaybackState& playback = page_.playback();
    // An unchanged queue ends here. The first call always goes on, even for an empty queue,
    // because a new model is not yet synced; that is how the empty text first appears.
    if (!model_->sync(playback.playbackQueue, playback.currentQueueIndex))
        return;
    const qsizetype length = model_->queue().size();
    const bool empty = length == 0;
    subtitle_->setText(empty ? QStringLiteral("Plane hier deine nächste Musikwiedergabe.")
                             : QString::number(length)
                                   + QStringLiteral(" Titel · Der aktuelle Titel bleibt oben, kommende Titel können "
                                                    "direkt gestartet, entfernt oder sortiert werden."));
    empty_->setVisible(empty);
    clearRow_->setVisible(!empty);
    view_->setVisible(!empty);
    // Fitted after the sync and the visibility changes, so that it works from the new rows.
    viewHeight_->refit();
}

} // namespace app

#include "moc_queue_page.cpp"
