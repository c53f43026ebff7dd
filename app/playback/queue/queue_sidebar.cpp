/*
 * Draws the play queue beside the page and turns clicks and drags on it into calls on
 * PlaybackState. Data flows one way: refresh() runs on PageContext::changed, copies the queue into
 * the list model, and fills the current tile, the shuffle tile and the labels from it. The mouse
 * handlers do not touch the model's rows themselves; they ask PlaybackState for the edit, and the
 * rows follow at a later refresh. Painting and hit testing share the rectangles of
 * QueueTileGeometry, so what is drawn is also what reacts.
 */
#include "playback/queue/queue_sidebar.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/cover_loader.h"
#include "playback/playback_state.h"
#include "playback/queue/queue_list_model.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// Cover, bold title (primary when current) and the small dimmed artist, from `left` on.
void paintTileTexts(QPainter& painter, const QRect& tile, int left, int right, const DesktopLibraryTrack& track,
                    bool current)
{
    const ThemeColors& colors = themeColors();
    // Centred vertically: in a tile of 56 the cover of 38 leaves 9 pixels above and below. The
    // halves stay fractional because the rectangle is a QRectF.
    const QRectF cover(left, tile.top() + (tile.height() - QueueTileGeometry::kCoverSize) / 2.0,
                       QueueTileGeometry::kCoverSize, QueueTileGeometry::kCoverSize);
    paintTrackCover(painter, cover, track.coverPath());
    const int x = left + QueueTileGeometry::kCoverSize + 10;
    // In a tile too narrow for any text this stops at 0 instead of going negative, and both lines
    // are elided to that width.
    const int width = std::max(0, right - x);
    QFont title = themeFont(TextRole::BodyMedium);
    title.setWeight(QFont::Bold);
    const QFont artist = themeFont(TextRole::BodySmall);
    const QFontMetrics titleMetrics(title);
    const QFontMetrics artistMetrics(artist);
    // Both lines and the gap of 2 between them are centred as one block, so the texts stay
    // together whatever height the theme's fonts have.
    const int block = titleMetrics.height() + 2 + artistMetrics.height();
    const int top = tile.top() + (tile.height() - block) / 2;
    painter.setFont(title);
    painter.setPen(current ? colors.primary : colors.onSurface);
    painter.drawText(QRect(x, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     titleMetrics.elidedText(track.title(), Qt::ElideRight, width));
    painter.setFont(artist);
    painter.setPen(withAlpha(colors.onSurfaceVariant, 0.8));
    painter.drawText(QRect(x, top + titleMetrics.height() + 2, width, artistMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     artistMetrics.elidedText(track.artist(), Qt::ElideRight, width));
}

} // namespace

// Spans the full tile height, so the whole left strip starts a drag, not just the glyph drawn in
// its middle.
QRect QueueTileGeometry::handleRect(const QRect& tile)
{
    return QRect(tile.left(), tile.top(), kHandleWidth, tile.height());
}

QRect QueueTileGeometry::closeRect(const QRect& tile)
{
    // QRect::right() is left + width - 1, hence the + 1. A tile at 0 with width 200 has right()
    // 199, so the button starts at 168 and ends at 195, leaving 4 pixels free at the edge.
    return QRect(tile.right() - 4 - kCloseSize + 1, tile.top() + (tile.height() - kCloseSize) / 2, kCloseSize, kCloseSize);
}

// --- upcoming tiles ---

QueueTileDelegate::QueueTileDelegate(const QueueListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

// The height has to stay kHeight: slotAt() and the drop line compute row positions from that
// constant without asking the view.
QSize QueueTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {200, QueueTileGeometry::kHeight};
}

void QueueTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    // trackAt() does not check its row, so an index outside the model's present rows has to be
    // turned away here.
    if (row < 0 || row >= model_.rowCount())
        return;
    const DesktopLibraryTrack& track = model_.trackAt(row);
    const ThemeColors& colors = themeColors();
    const QRect tile = option.rect;
    // The view paints its rows with one painter, so font, pen and render hint must be put back for
    // the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(tile, withAlpha(Qt::white, 0.04));
    painter->setFont(iconFont(18));
    painter->setPen(withAlpha(colors.onSurfaceVariant, 0.7));
    painter->drawText(QueueTileGeometry::handleRect(tile), Qt::AlignCenter, QStringLiteral("drag_indicator"));
    painter->setPen(colors.onSurfaceVariant);
    const QRect close = QueueTileGeometry::closeRect(tile);
    painter->drawText(close, Qt::AlignCenter, QStringLiteral("close"));
    // The texts get what handle and close button leave over. In a tile 200 wide that is 28 to 162;
    // after the cover and its gap the text starts at 76 and is 86 wide.
    paintTileTexts(*painter, tile, tile.left() + QueueTileGeometry::kHandleWidth + 2, close.left() - 6, track, false);
    painter->restore();
}

QueueUpcomingView::QueueUpcomingView(PageContext& page, QueueListModel& model, QWidget* parent)
    : QListView(parent), page_(page), model_(model)
{
    setModel(&model);
    // A view does not take ownership of its delegate; the parent passed here is what deletes it.
    setItemDelegate(new QueueTileDelegate(model, this));
    setUpQueueListView(*this, QueueTileGeometry::kHeight);
    connect(&model, &QueueListModel::aboutToChange, this, &QueueUpcomingView::cancelGesture);
}

// Tells whether the rows on screen still describe the live queue. Between an edit of the queue and
// the next refresh() they may not, and a row number would then name a different entry.
bool QueueUpcomingView::modelIsCurrent() const
{
    const PlaybackState& playback = page_.playback();
    return model_.inSync(playback.playbackQueue, playback.currentQueueIndex);
}

// Expects viewport coordinates and the row found at that position; a negative row, as in the empty
// space below the last tile, gives none. Handle and close button are tested first because they lie
// within the tile.
QueueUpcomingView::Part QueueUpcomingView::partAt(const QPoint& position, int row) const
{
    if (row < 0)
        return Part::none;
    const QRect tile = visualRect(model_.index(row));
    if (QueueTileGeometry::handleRect(tile).contains(position))
        return Part::handle;
    if (QueueTileGeometry::closeRect(tile).contains(position))
        return Part::close;
    return Part::tile;
}

// Finds the gap between rows that is nearest to the pointer, by adding half a row before dividing.
// Unscrolled, y = 70 gives (70 + 28) / 56 = 1, the gap above row 1, while y = 90 gives 2, the gap
// below it. Slot rowCount() is the end of the list. verticalOffset() can be added as it is because
// the view scrolls by pixel.
int QueueUpcomingView::slotAt(const QPoint& position) const
{
    const int y = position.y() + verticalOffset();
    const int slot = (y + QueueTileGeometry::kHeight / 2) / QueueTileGeometry::kHeight;
    // Above the first row y is negative and the result is slot 0; far below the last row it is
    // held at rowCount().
    return std::clamp(y < 0 ? 0 : slot, 0, model_.rowCount());
}

// Returns to the idle state, from a drag as well as from a plain press. Only a drag has painted
// marks to remove, so only then is a repaint requested; update() merely schedules it, so the
// fields are already cleared when painting happens.
void QueueUpcomingView::cancelGesture()
{
    if (dragged_ >= 0)
        viewport()->update();
    dragged_ = -1;
    dropSlot_ = -1;
    pressedRow_ = -1;
    pressedPart_ = Part::none;
}

void QueueUpcomingView::mousePressEvent(QMouseEvent* event)
{
    // Runs before the button is looked at, so pressing another button in the middle of a drag
    // abandons the drag.
    cancelGesture();
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    pressPosition_ = position;
    pressedRow_ = row;
    pressedPart_ = partAt(position, row);
    // The drag begins with the press itself, with the entry's own row as the slot, so the line
    // first appears at the tile's upper edge.
    if (pressedPart_ == Part::handle) {
        dragged_ = row;
        dropSlot_ = row;
        viewport()->update();
    }
}

void QueueUpcomingView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    if (dragged_ >= 0) {
        const int slot = slotAt(position);
        // The line moves only from slot to slot, so moves within the same slot need no repaint.
        if (slot != dropSlot_) {
            dropSlot_ = slot;
            viewport()->update();
        }
        return;
    }
    // Moving too far voids the click for good, even if the pointer comes back to the tile. With a
    // drag distance of 10, a move of 6 across and 5 down counts as 11 and voids it.
    if (pressedRow_ >= 0 && (position - pressPosition_).manhattanLength() >= QApplication::startDragDistance())
        pressedPart_ = Part::none;
}

void QueueUpcomingView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    // The gesture is copied and then cleared before playback is called, so a change of the queue
    // caused by that call finds no gesture in progress.
    const int dragged = dragged_;
    const int slot = dropSlot_;
    const int pressedRow = pressedRow_;
    const Part pressedPart = pressedPart_;
    cancelGesture();
    // Rows of an outdated copy must not be acted on, so the release is dropped when the queue has
    // changed since the last sync.
    if (event->button() != Qt::LeftButton || !modelIsCurrent())
        return;
    PlaybackState& playback = page_.playback();
    if (dragged >= 0) {
        // Row and slot both count within the upcoming entries, the slot with the dragged row still
        // in place: dropping row 0 just below row 1 passes 0 and 2.
        playback.reorderUpcomingQueue(model_.currentIndex(), dragged, slot);
        return;
    }
    const int row = indexAt(position).row();
    // A click needs press and release on the same part of the same row; pressing the close button
    // and letting go on the title does nothing.
    if (row < 0 || row != pressedRow || pressedPart == Part::none || partAt(position, row) != pressedPart)
        return;
    // Playback counts from the head of the whole queue, the view from the entry after the current
    // one: with current index 3, row 2 is queue index 6.
    const int queueIndex = model_.queueIndex(row);
    if (pressedPart == Part::close)
        playback.removeQueueIndex(queueIndex);
    else
        detach(playback.startQueueIndex(queueIndex));
}

void QueueUpcomingView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

void QueueUpcomingView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is one more press, so a quick double tap does not start twice.
    mousePressEvent(event);
}

void QueueUpcomingView::paintEvent(QPaintEvent* event)
{
    // The tiles go first, so that the line and the tint end up on top of them.
    QListView::paintEvent(event);
    if (dragged_ < 0 || dropSlot_ < 0)
        return;
    QPainter painter(viewport());
    // Slot to viewport position: slot 2 scrolled by 30 gives 112 - 30 = 82. The limits keep the 2
    // pixel line inside the viewport at the first and last slot.
    const int y = std::clamp(dropSlot_ * QueueTileGeometry::kHeight - verticalOffset(), 1, viewport()->height() - 2);
    painter.setPen(QPen(themeColors().primary, 2));
    painter.drawLine(6, y, viewport()->width() - 6, y);
    // The dragged tile stays where it is and is only tinted; the order changes on release.
    const QRect dragged = visualRect(model_.index(dragged_));
    painter.fillRect(dragged, withAlpha(themeColors().primary, 0.10));
}

bool QueueUpcomingView::viewportEvent(QEvent* event)
{
    // Handled here because only a part of the row has a tooltip, which the model cannot tell
    // apart. Elsewhere an open tip is hidden, and returning true keeps the view from looking for
    // one itself.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = indexAt(help->pos()).row();
        if (partAt(help->pos(), row) == Part::close)
            QToolTip::showText(help->globalPos(), QStringLiteral("Aus Warteschlange entfernen"), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QListView::viewportEvent(event);
}

// --- current tile ---

QueueCurrentTile::QueueCurrentTile(PageContext& page, QWidget* parent, bool current)
    : QWidget(parent), page_(page), current_(current)
{
    // The extra 8 are the margins of 4 above and below that paintEvent() takes off again, so the
    // tile inside is as high as an upcoming one.
    setFixedHeight(QueueTileGeometry::kHeight + 8);
    // A cover may finish loading after the tile was painted, so the tile repaints whenever one
    // arrives.
    connect(&CoverLoader::instance(), &CoverLoader::coverFinished, this, qOverload<>(&QWidget::update));
}

// The index counts in the whole queue and is what a tap starts; it must belong to the same state
// of the queue as the track.
void QueueCurrentTile::setEntry(std::optional<DesktopLibraryTrack> track, int index)
{
    track_ = std::move(track);
    index_ = index;
    update();
}

void QueueCurrentTile::paintEvent(QPaintEvent*)
{
    // Without an entry the widget stays blank but keeps its fixed height.
    if (!track_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect tile = rect().adjusted(8, 4, -8, -4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(themeColors().primary, current_ ? 0.16 : 0.06));
    painter.drawRoundedRect(tile, 12, 12);
    paintTileTexts(painter, tile, tile.left() + 10, tile.right() - 10, *track_, current_);
}

void QueueCurrentTile::mousePressEvent(QMouseEvent* event)
{
    // Set afresh on each press, so pressing a second button cancels a tap begun with the left one.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void QueueCurrentTile::mouseReleaseEvent(QMouseEvent* event)
{
    // While a button is held the widget also receives a release outside its area, so the position
    // has to be checked.
    const bool tap = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (tap && track_)
        detach(page_.playback().startQueueIndex(index_));
}

// --- sidebar ---

QueueSidebar::QueueSidebar(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    const ThemeColors& colors = themeColors();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 14, 8, 10);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 0, 0, 4);
    header->setSpacing(4);
    header->addWidget(iconLabel(QStringLiteral("queue_music"), 20, colors.primary, this));
    auto* title = new QLabel(QStringLiteral("Als Nächstes"), this);
    QFont titleFont = themeFont(TextRole::TitleSmall);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    PlaybackState& playback = page_.playback();
    connect(headerButton(QStringLiteral("remove"), QStringLiteral("Warteschlange schmaler")), &QToolButton::clicked, this,
            [this] {
                // Just the stored width changes here, held at the minimum; refresh() is what
                // resizes the widget.
                page_.setState([this] {
                    PlaybackState& p = page_.playback();
                    p.queueSidebarWidth = std::max(PlaybackState::kQueueSidebarMinWidth,
                                                   p.queueSidebarWidth - PlaybackState::kQueueSidebarWidthStep);
                });
            });
    connect(headerButton(QStringLiteral("add"), QStringLiteral("Warteschlange breiter")), &QToolButton::clicked, this,
            [this] {
                page_.setState([this] {
                    PlaybackState& p = page_.playback();
                    p.queueSidebarWidth = std::min(PlaybackState::kQueueSidebarMaxWidth,
                                                   p.queueSidebarWidth + PlaybackState::kQueueSidebarWidthStep);
                });
            });
    connect(headerButton(QStringLiteral("open_in_new"), QStringLiteral("Warteschlange öffnen")), &QToolButton::clicked,
            this, [this] { page_.setState([this] { page_.pageId = PageId::Queue; }); });
    connect(headerButton(QStringLiteral("visibility_off"), QStringLiteral("Seitenleiste ausblenden")),
            &QToolButton::clicked, this,
            [this] { page_.setState([this] { page_.playback().queueSidebarVisible = false; }); });
    // headerButton() only collects the buttons; they appear in the order of the calls above.
    for (QToolButton* button : buttons_)
        header->addWidget(button);
    column->addLayout(header);

    current_ = new QueueCurrentTile(page_, this);
    column->addWidget(current_);

    shuffledCaption_ = new QLabel(QStringLiteral("Zufällig als Nächstes"), this);
    shuffledCaption_->setFont(themeFont(TextRole::BodySmall));
    shuffledCaption_->setContentsMargins(6, 0, 6, 0);
    column->addWidget(shuffledCaption_);
    shuffledNext_ = new QueueCurrentTile(page_, this, false);
    column->addWidget(shuffledNext_);
    // Both have to start hidden: a new tile already has index -1 and no track, so with nothing
    // drawn refresh() sees no difference and does not touch their visibility.
    shuffledCaption_->hide();
    shuffledNext_->hide();

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, colors.outlineVariant);
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    auto* countRow = new QHBoxLayout;
    countRow->setContentsMargins(6, 0, 0, 0);
    count_ = new QLabel(this);
    count_->setFont(themeFont(TextRole::BodyMedium));
    countRow->addWidget(count_, 1);
    clear_ = new QPushButton(QStringLiteral("Leeren"), this);
    clear_->setFlat(true);
    clear_->setCursor(Qt::PointingHandCursor);
    connect(clear_, &QPushButton::clicked, this, [this] { page_.playback().clearQueue(); });
    countRow->addWidget(clear_);
    column->addLayout(countRow);

    hint_ = new QLabel(QStringLiteral("Titel am Griff ziehen, um ihre Reihenfolge zu ändern."), this);
    hint_->setFont(themeFont(TextRole::BodySmall));
    hint_->setWordWrap(true);
    hint_->setContentsMargins(6, 0, 6, 0);
    QPalette hintPalette = hint_->palette();
    hintPalette.setColor(QPalette::WindowText, colors.onSurfaceVariant);
    hint_->setPalette(hintPalette);
    column->addWidget(hint_);

    // Created before the view, which keeps a reference to it.
    model_ = new QueueListModel(QueueListModel::Rows::upcoming, this);
    upcoming_ = new QueueUpcomingView(page_, *model_, this);
    column->addWidget(upcoming_, 1);

    empty_ = new QLabel(QStringLiteral("Füge per Rechtsklick weitere Titel hinzu."), this);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setFont(themeFont(TextRole::BodyMedium));
    empty_->setPalette(hintPalette);
    // List and hint text both have stretch 1, but refresh() shows one at a time, so the visible
    // one takes all the remaining height.
    column->addWidget(empty_, 1);

    setFixedWidth(qRound(playback.queueSidebarWidth));
    connect(&page_, &PageContext::changed, this, &QueueSidebar::refresh);
    // The first sync() of a new model always reports a change, so this call fills the labels and
    // sets their visibility even for an empty queue.
    refresh();
}

QToolButton* QueueSidebar::headerButton(const QString& glyph, const QString& toolTip)
{
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setIcon(icon(glyph, 18, themeColors().onSurfaceVariant));
    button->setIconSize(QSize(18, 18));
    button->setToolTip(toolTip);
    buttons_ << button;
    return button;
}

// Finds a header button by its exact tooltip text; nullptr when none matches.
QToolButton* QueueSidebar::button(const QString& toolTip) const
{
    for (QToolButton* button : buttons_) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

// Works in two independent steps. The shuffle tile is compared on its own first, because the draw
// can change while the queue does not, and the rest is skipped when sync() finds nothing new.
void QueueSidebar::refresh()
{
    const PlaybackState& playback = page_.playback();
    const int width = qRound(playback.queueSidebarWidth);
    // Runs on every page change, so the width is set only when it differs, which spares a new
    // layout.
    if (minimumWidth() != width || maximumWidth() != width)
        setFixedWidth(width);
    // The draw changes without an edit of the queue (shuffle switched, a new track).
    const int drawn = playback.shuffledNextIndex();
    const std::optional<DesktopLibraryTrack> next =
        drawn >= 0 ? std::optional(playback.playbackQueue.at(drawn)) : std::nullopt;
    // Both are compared: after an edit the same index can hold another track, and the same track
    // can sit at another index.
    if (shuffledNext_->index() != drawn || shuffledNext_->track() != next) {
        shuffledNext_->setEntry(next, drawn);
        shuffledCaption_->setVisible(drawn >= 0);
        shuffledNext_->setVisible(drawn >= 0);
    }
    // Leaving here keeps unrelated page changes from resetting the list.
    if (!model_->sync(playback.playbackQueue, playback.currentQueueIndex))
        return;
    const int shown = model_->shownCurrentIndex();
    current_->setEntry(shown >= 0 ? std::optional(model_->queue().at(shown)) : std::nullopt, shown);
    const int upcoming = model_->rowCount();
    count_->setText(upcoming > 0 ? QString::number(upcoming) + QStringLiteral(" weitere Titel")
                                 : QStringLiteral("Keine weiteren Titel"));
    hint_->setVisible(upcoming > 0);
    upcoming_->setVisible(upcoming > 0);
    empty_->setVisible(upcoming == 0);
}

void QueueSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor panel = themeColors().surface;
    // Slightly translucent, so what lies behind the panel shines through; the faint line marks its
    // left edge.
    panel.setAlphaF(0.85f);
    painter.fillRect(rect(), panel);
    painter.setPen(QColor(255, 255, 255, 20));
    painter.drawLine(0, 0, 0, height());
}

} // namespace app

#include "moc_queue_sidebar.cpp"
