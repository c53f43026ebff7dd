/*
 * Shows the library tracks as a table with its own header gestures, row selection and horizontal
 * scrollbar. LibraryTrackTable::refresh takes columns and sort from LibraryState, orders the
 * tracks either directly or in the worker pool, and hands the result to the model that the view,
 * delegate and header read. Clicks and drags change LibraryState rather than Qt's selection or
 * section order, and the delegate reads the highlight back from there when painting. Widths are
 * pushed to the header by applyColumns, except for the trailing filler column, which the view
 * sizes itself. A generation counter lets orders arriving from the pool too late be dropped.
 */
#include "library/table/library_track_table.h"

#include "context/page_context.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "library/actions/rating_stars.h"
#include "library/actions/track_context_menu.h"
#include "library/actions/track_rating.h"
#include "library/cover_loader.h"
#include "library/library_state.h"
#include "library/table/column_layout.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// A detail's name doubles as its sort key. A column without a detail yields "title", and that
// would include the filler, so the caller must rule the filler out first.
QString sortKeyOf(const LibraryTrackModel& model, int column)
{
    const std::optional<LibraryDetail> detail = model.detailAt(column);
    return detail ? QString(libraryDetailName(*detail)) : QStringLiteral("title");
}

} // namespace

// --- model ---

LibraryTrackModel::LibraryTrackModel(PageContext& page, QObject* parent) : QAbstractTableModel(parent), page_(page) {}

int LibraryTrackModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

// The two extra columns are the title in front and the filler at the end. With three details there
// are five columns: 0 is the title, 1 to 3 are details and 4 is the filler.
int LibraryTrackModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(details_.size()) + 2;
}

// Gives nothing for the title, the filler and -1, so callers can pass the result of a failed
// column lookup straight in.
std::optional<LibraryDetail> LibraryTrackModel::detailAt(int column) const
{
    if (column < 1 || column > details_.size())
        return std::nullopt;
    return details_[column - 1];
}

QVariant LibraryTrackModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || isFiller(index.column()))
        return {};
    const DesktopLibraryTrack& track = rows_.at(index.row());
    const std::optional<LibraryDetail> detail = detailAt(index.column());
    if (role == Qt::DisplayRole)
        return detail ? page_.library().detailValue(track, *detail) : track.title();
    // The stars are painted rather than written, so assistive tools get the rating as a text of
    // its own.
    if (role == Qt::AccessibleTextRole && detail == LibraryDetail::rating)
        return ratingAccessibleText(track.rating());
    return {};
}

QVariant LibraryTrackModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || isFiller(section))
        return {};
    const std::optional<LibraryDetail> detail = detailAt(section);
    return detail ? libraryDetailLabel(*detail) : QStringLiteral("Titel");
}

void LibraryTrackModel::setRows(DisplayedTracks rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Swaps the contents without a model reset, so the view keeps its scroll position. The new rows
// must be equal in number to the old, as no insertion or removal is announced; keepsOrder checks
// the size before refresh comes here.
void LibraryTrackModel::updateRows(DisplayedTracks rows)
{
    rows_ = std::move(rows);
    if (!rows_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void LibraryTrackModel::setDetails(QList<LibraryDetail> details)
{
    // The column count depends on details_, so the change is announced as a full reset.
    beginResetModel();
    details_ = std::move(details);
    endResetModel();
}

// --- delegate ---

LibraryTrackDelegate::LibraryTrackDelegate(PageContext& page, const LibraryTrackModel& model, QObject* parent)
    : QStyledItemDelegate(parent), page_(page), model_(model)
{
}

// Used for painting and for hit testing alike, so the clickable area matches the drawn stars. They
// are centred vertically: in a cell 40 px high, stars 16 px high start 12 px below its top.
QRect LibraryTrackDelegate::ratingStarsRect(const QRect& cell)
{
    const QSize size = ratingStarsSize(kStarSize);
    return QRect(QPoint(cell.left() + kPadding, cell.top() + (cell.height() - size.height()) / 2), size);
}

QSize LibraryTrackDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(165, LibraryTrackView::kRowHeight);
}

// Paints the whole cell itself and ignores the selection state in the option. Playing and selected
// are found by normalised path in the page's state, which is why a plain viewport update is enough
// to move the highlight.
void LibraryTrackDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    if (row < 0 || row >= model_.rows().size())
        return;
    const DesktopLibraryTrack& track = model_.trackAt(row);
    const ThemeColors& colors = themeColors();
    const DesktopLibraryTrack* session = page_.playbackSessionTrack();
    const bool playing = session && session->normalizedPath() == track.normalizedPath();
    const QRect cell = option.rect;

    // The selection carries the accent; a grey a few levels above the striping was lost on it.
    const bool selected = page_.library().librarySelection.contains(track.normalizedPath());
    // Playing takes precedence over selected, so a row that is both gets the stronger tint. The
    // striping shows only on odd rows that are neither.
    if (playing || selected)
        painter->fillRect(cell, withAlpha(colors.primary, playing ? 0.20 : 0.16));
    else if (row % 2 == 1)
        painter->fillRect(cell, withAlpha(Qt::white, 0.025));

    // Checked after the background is filled, so tint and striping run on to the right edge of the
    // table.
    const int column = index.column();
    if (model_.isFiller(column))
        return;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const std::optional<LibraryDetail> detail = model_.detailAt(column);
    int x = cell.left() + kPadding;
    const int right = cell.right() - kPadding;
    QString text;
    QColor textColor = colors.onSurfaceVariant;
    if (!detail) {
        if (playing) {
            constexpr int kBars = 18;
            painter->setFont(iconFont(kBars));
            painter->setPen(colors.primary);
            painter->drawText(QRect(x, cell.top(), kBars, cell.height()), Qt::AlignCenter, QStringLiteral("graphic_eq"));
            x += kBars + 8;
        }
        const QRectF cover(x, cell.top() + (cell.height() - kCoverSize) / 2.0, kCoverSize, kCoverSize);
        paintTrackCover(*painter, cover, track.coverPath());
        x += kCoverSize + 10;
        text = track.title();
        textColor = colors.onSurface;
    } else if (*detail == LibraryDetail::rating) {
        paintRatingStars(*painter, ratingStarsRect(cell).topLeft(), track.rating(), kStarSize);
        // This branch leaves early and needs its own restore to match the save above.
        painter->restore();
        return;
    } else {
        text = page_.library().detailValue(track, *detail);
    }
    const QFont font = themeFont(TextRole::BodyMedium);
    painter->setFont(font);
    painter->setPen(textColor);
    // QRect::right() is the last pixel inside the cell, hence the + 1. A cell from 0 to 99 with a
    // padding of 8 gives right = 91 and x = 8, so 84 px of text. A narrow column could make this
    // negative, so it stops at 0.
    const QRect textRect(x, cell.top(), std::max(0, right - x + 1), cell.height());
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

// --- header ---

LibraryTrackHeader::LibraryTrackHeader(PageContext& page, const LibraryTrackModel& model, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), page_(page), model_(model)
{
    setFixedHeight(kHeight);
    setSectionsClickable(true);
    // Qt's own section dragging stays off: the header runs its own hold and drag, and the order
    // comes from LibraryState. Logical and visual column numbers therefore remain the same.
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    // Lets the filler shrink to nothing when the columns need the full width.
    setMinimumSectionSize(0);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSectionResizeMode(QHeaderView::Fixed);
    // The view sizes the filler itself: a stretched last section never shrinks back, which
    // left room to scroll past the columns after the window had been wider.
    setStretchLastSection(false);
    setMouseTracking(true);
    moveHold_ = new QTimer(this);
    moveHold_->setSingleShot(true);
    moveHold_->setInterval(kMoveHoldMs);
    connect(moveHold_, &QTimer::timeout, this, &LibraryTrackHeader::startMoving);
}

// The grip is the strip just inside a column's right edge. For a column ending at x = 225 and a
// grip of 8 px, positions 217 to 224 count. The filler has none, as its width is not the user's to
// set.
int LibraryTrackHeader::gripAt(const QPoint& position) const
{
    for (int column = 0; column < count(); ++column) {
        if (model_.isFiller(column))
            continue;
        const int right = sectionViewportPosition(column) + sectionSize(column);
        if (position.x() >= right - kGripWidth && position.x() < right)
            return column;
    }
    return -1;
}

// Returns -1 for any place where a drop has no effect, including positions outside the columns,
// where logicalIndexAt gives -1 itself.
int LibraryTrackHeader::dropTargetAt(int x) const
{
    const int column = logicalIndexAt(x);
    // The title column stays first and a column is not dropped on itself.
    return column > 0 && !model_.isFiller(column) && column != moving_ ? column : -1;
}

// Runs when the hold timer fires and turns the press into a column move. From then on the release
// drops the column and no longer sorts.
void LibraryTrackHeader::startMoving()
{
    if (pressed_ <= 0 || model_.isFiller(pressed_))
        return;
    // Set before the target is looked up, because dropTargetAt leaves out the column in moving_.
    moving_ = pressed_;
    dropTarget_ = dropTargetAt(moveX_);
    viewport()->update();
}

// Begins one of two gestures: a resize when the press hits a grip, otherwise a press that can
// become a click or a move. Nothing is passed to QHeaderView, so its own press handling does not
// run beside this one.
void LibraryTrackHeader::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint position = event->position().toPoint();
    lastX_ = moveX_ = position.x();
    resizing_ = gripAt(position);
    if (resizing_ >= 0)
        return;
    pressed_ = logicalIndexAt(position.x());
    // The title can be clicked to sort but not moved, so no hold starts on it.
    if (pressed_ > 0 && !model_.isFiller(pressed_))
        moveHold_->start();
}

void LibraryTrackHeader::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    if (resizing_ >= 0) {
        // The width changes by the distance since the last event, not since the press. Going from
        // x = 300 to 307 and then to 305 passes on +7 and then -2.
        const double delta = position.x() - lastX_;
        lastX_ = position.x();
        LibraryState& lib = page_.library();
        if (const std::optional<LibraryDetail> detail = model_.detailAt(resizing_))
            lib.resizeLibraryDetail(*detail, delta);
        else
            lib.resizeTitleColumn(delta);
        return;
    }
    // Tracked during the hold as well, so that startMoving begins where the pointer is by then.
    moveX_ = position.x();
    if (moving_ >= 0) {
        dropTarget_ = dropTargetAt(moveX_);
        viewport()->update();
        return;
    }
    // With no button held, the cursor shows whether a press here would start a resize.
    if (!(event->buttons() & Qt::LeftButton))
        viewport()->setCursor(gripAt(position) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

// Ends the gesture in progress, checked in the order resize, move, click. Whatever a branch needs
// from moving_ or pressed_ is read before endGesture sets them to -1.
void LibraryTrackHeader::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    LibraryState& lib = page_.library();
    const int x = event->position().toPoint().x();
    if (resizing_ >= 0) {
        endGesture();
        // The many small steps of a resize are not saved on their own; this stores the final width
        // once. Moving and sorting save by themselves.
        page_.saveDesktopLibraryInBackground();
        return;
    }
    if (moving_ >= 0) {
        const int target = dropTargetAt(x);
        const std::optional<LibraryDetail> dragged = model_.detailAt(moving_);
        const std::optional<LibraryDetail> onto = model_.detailAt(target);
        endGesture();
        // Dropped on the title, the filler, itself or outside, the target is -1, onto stays empty
        // and the order is left as it was.
        if (dragged && onto)
            lib.moveLibraryDetail(*dragged, *onto);
        return;
    }
    const int column = pressed_;
    endGesture();
    // Counts as a click only if the button comes up over the column it went down on. A press
    // outside the columns left -1 and is ruled out here.
    if (column >= 0 && column == logicalIndexAt(x) && !model_.isFiller(column))
        lib.setLibrarySort(sortKeyOf(model_, column));
}

void LibraryTrackHeader::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a quick double click is a click of its own.
    mousePressEvent(event);
}

// During a resize the split cursor stays, even when the pointer strays out of the header.
void LibraryTrackHeader::leaveEvent(QEvent* event)
{
    if (resizing_ < 0)
        viewport()->unsetCursor();
    QHeaderView::leaveEvent(event);
}

// Returns to the idle state, in which all four column markers are -1. Stopping the timer matters
// for a quick click: it would otherwise fire after the release.
void LibraryTrackHeader::endGesture()
{
    moveHold_->stop();
    pressed_ = resizing_ = moving_ = dropTarget_ = -1;
    viewport()->update();
}

// Draws the drop marker and the dragged label on top of the sections the base class has just
// painted.
void LibraryTrackHeader::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    if (moving_ < 0)
        return;
    QPainter painter(viewport());
    const ThemeColors& colors = themeColors();
    if (dropTarget_ >= 0)
        painter.fillRect(QRect(sectionViewportPosition(dropTarget_), 0, 2, height()), colors.primary);
    // The dragged label in a box of the column's width, under the pointer.
    const int width = sectionSize(moving_);
    // Centred on the pointer: at x = 300 a column 120 px wide gives a box starting at 240.
    const QRect box(moveX_ - width / 2, 2, width, height() - 4);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.surfaceContainerHigh);
    painter.drawRoundedRect(box, 6, 6);
    const QFont font = themeFont(TextRole::TitleSmall);
    painter.setFont(font);
    painter.setPen(colors.onSurface);
    const QRect textRect = box.adjusted(LibraryTrackDelegate::kPadding, 0, -LibraryTrackDelegate::kPadding, 0);
    const QString label = model_.headerData(moving_, Qt::Horizontal, Qt::DisplayRole).toString();
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font).elidedText(label, Qt::ElideRight, textRect.width()));
}

void LibraryTrackHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    const ThemeColors& colors = themeColors();
    painter->fillRect(rect, colors.surfaceContainerLow);
    const QString label = model_.headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
    // The filler has no label, so it gets the background and nothing else.
    if (label.isEmpty())
        return;
    const QFont font = themeFont(TextRole::TitleSmall);
    painter->save();
    // Fades the column being moved in its old place while its label follows the pointer.
    if (logicalIndex == moving_)
        painter->setOpacity(0.35);
    painter->setFont(font);
    painter->setPen(colors.onSurfaceVariant);
    const QRect textRect = rect.adjusted(LibraryTrackDelegate::kPadding, 0, -LibraryTrackDelegate::kPadding, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(font).elidedText(label, Qt::ElideRight, textRect.width()));
    painter->restore();
}

void LibraryTrackHeader::contextMenuEvent(QContextMenuEvent* event)
{
    detach(showColumnContextMenu(page_, event->globalPos()));
    event->accept();
}

// --- view ---

LibraryTrackView::LibraryTrackView(PageContext& page, LibraryTrackModel& model, QWidget* parent)
    : QTableView(parent), page_(page), model_(model)
{
    setModel(&model);
    setItemDelegate(new LibraryTrackDelegate(page, model, this));
    setHorizontalHeader(new LibraryTrackHeader(page, model, this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    // Selection belongs to LibraryState and is painted by the delegate; a second one kept by Qt
    // would not follow it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAutoScroll(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);

    // Covers load separately from painting, so a finished one needs a repaint to appear.
    connect(&CoverLoader::instance(), &CoverLoader::coverFinished, viewport(), qOverload<>(&QWidget::update));
    horizontalScrollBar()->setValue(page.library().libraryHorizontalScrollController);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { page_.library().libraryHorizontalScrollController = value; });
}

// Gives the filler whatever width the columns leave. With 900 px of columns in a viewport of 1200
// it gets 300; with 1300 px of columns it gets 0 and the table scrolls.
void LibraryTrackView::updateGeometries()
{
    QHeaderView* header = horizontalHeader();
    const int filler = model_.columnCount() - 1;
    // Header and model must agree on the number of columns before the last section can be taken
    // for the filler.
    if (filler >= 1 && header->count() == model_.columnCount()) {
        int columns = 0;
        for (int column = 0; column < filler; ++column)
            columns += header->sectionSize(column);
        const int free = std::max(0, viewport()->width() - columns);
        if (header->sectionSize(filler) != free)
            header->resizeSection(filler, free);
    }
    // Sets the scroll range from the header's new length; the offset is clamped into it.
    QTableView::updateGeometries();
}

// Selects on the press rather than the release, so that a drag can extend the selection from this
// row. It is shared by the first press and the double click, and leaves a pending flag that
// mouseReleaseEvent consumes or clears.
void LibraryTrackView::pressRow(QMouseEvent* event, int row)
{
    // Only a real mouse with the primary button alone starts a press selection; touch and
    // pen select with their tap.
    if (event->source() != Qt::MouseEventNotSynthesized || event->button() != Qt::LeftButton
        || event->buttons() != Qt::LeftButton)
        return;
    LibraryState& lib = page_.library();
    lib.libraryMouseSelecting = true;
    lib.libraryMouseSelectionPending = true;
    // Marks the pressed row as already handled, so the first small move inside it does not add it
    // again.
    enteredRow_ = row;
    // A copy, so the track stays intact even if the selection change leads to new rows in the
    // model.
    const DesktopLibraryTrack track = model_.trackAt(row);
    lib.selectLibraryTrackForAction(track, model_.rows(), event->modifiers());
}

// Notes row and position for the tap test at the release, whichever button is pressed. A press
// below the last row stores -1, which cannot become a tap.
void LibraryTrackView::mousePressEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint().y());
    pressedRow_ = row;
    pressPosition_ = event->position().toPoint();
    tapCancelled_ = false;
    afterDoubleClick_ = false;
    if (row >= 0)
        pressRow(event, row);
    event->accept();
}

void LibraryTrackView::mouseMoveEvent(QMouseEvent* event)
{
    // Once set, the flag lasts until the next press, so moving back to the start does not make the
    // gesture a tap again. With a drag distance of 10, a shift of 6 px across and 4 px down is
    // enough.
    if ((event->position().toPoint() - pressPosition_).manhattanLength() >= QApplication::startDragDistance())
        tapCancelled_ = true;
    LibraryState& lib = page_.library();
    if (lib.libraryMouseSelecting && event->buttons() == Qt::LeftButton) {
        const int row = rowAt(event->position().toPoint().y());
        // Acts once per row entered, not on every pixel moved within it.
        if (row >= 0 && row != enteredRow_) {
            enteredRow_ = row;
            const DesktopLibraryTrack track = model_.trackAt(row);
            lib.extendLibraryMouseSelection(track);
        }
    }
    event->accept();
}

// Ends the mouse selection and decides whether the gesture was a tap: left button, little
// movement, same row as the press and not the second half of a double click. A tap opens the
// rating menu on the stars; elsewhere it selects, unless the press already did.
void LibraryTrackView::mouseReleaseEvent(QMouseEvent* event)
{
    LibraryState& lib = page_.library();
    lib.libraryMouseSelecting = false;
    enteredRow_ = -1;
    const QPoint position = event->position().toPoint();
    const int row = rowAt(position.y());
    const bool tap = event->button() == Qt::LeftButton && !tapCancelled_ && !afterDoubleClick_ && row >= 0
        && row == pressedRow_;
    pressedRow_ = -1;
    event->accept();
    if (!tap) {
        // No tap follows this press (a drag, a double click), so there is nothing to consume;
        // a pending flag left over would swallow the next touch tap.
        lib.libraryMouseSelectionPending = false;
        return;
    }
    const DesktopLibraryTrack track = model_.trackAt(row);
    if (onRatingStars(position, row)) {
        // The stars are a button of their own: their tap opens the rating menu.
        lib.libraryMouseSelectionPending = false;
        detach(showRatingMenu(page_, track, event->globalPosition().toPoint()));
        return;
    }
    // For a mouse the press has done the selecting, so the tap only uses up the flag. Touch and
    // pen did not select in pressRow and go on to the line below.
    if (lib.consumeLibraryMouseSelection())
        return;
    lib.selectLibraryTrackForAction(track, model_.rows(), event->modifiers());
}

// Qt sends this in place of the second press, so the press state is set here too. The release that
// follows must not count as another tap, which afterDoubleClick_ prevents.
void LibraryTrackView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint().y());
    pressedRow_ = row;
    pressPosition_ = event->position().toPoint();
    afterDoubleClick_ = true;
    event->accept();
    if (row < 0)
        return;
    pressRow(event, row);
    if (event->button() != Qt::LeftButton)
        return;
    const DesktopLibraryTrack track = model_.trackAt(row);
    // The displayed rows go along with the track, so the start is given the list the user sees.
    page_.startLibraryTrack(track, model_.rows().toList());
}

void LibraryTrackView::contextMenuEvent(QContextMenuEvent* event)
{
    const int row = rowAt(event->pos().y());
    event->accept();
    // Opens for the mouse alone: the view takes no focus and has no current row for a menu key to
    // refer to. The event is accepted beforehand, so it does not travel on to the parent.
    if (row < 0 || event->reason() != QContextMenuEvent::Mouse)
        return;
    const DesktopLibraryTrack track = model_.trackAt(row);
    detach(showTrackContextMenu(page_, track, event->globalPos()));
}

// The position is in viewport coordinates, like the rectangle from visualRect. Hits beside the
// stars in the rating column do not count and select the row as usual.
bool LibraryTrackView::onRatingStars(const QPoint& position, int row) const
{
    const int column = columnAt(position.x());
    if (model_.detailAt(column) != LibraryDetail::rating)
        return false;
    const QRect cell = visualRect(model_.index(row, column));
    return LibraryTrackDelegate::ratingStarsRect(cell).contains(position);
}

bool LibraryTrackView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos().y());
        if (row >= 0 && onRatingStars(help->pos(), row))
            QToolTip::showText(help->globalPos(), QStringLiteral("Bewertung bearbeiten"), viewport());
        else
            QToolTip::hideText();
        // Handled here in either case, so the base class does not look for a tooltip in the model.
        return true;
    }
    return QTableView::viewportEvent(event);
}

// --- horizontal scrollbar ---

LibraryHorizontalScrollbar::LibraryHorizontalScrollbar(QTableView& view, QWidget* parent)
    : QWidget(parent), view_(view)
{
    setFixedHeight(kHeight);
    setToolTip(QStringLiteral("Seitlich scrollen – klicken oder ziehen"));
    // The view's own bar is hidden but still holds range and value. This widget stores no
    // position: it reads that bar and repaints when either changes.
    QScrollBar* bar = view.horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    connect(bar, &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
}

double LibraryHorizontalScrollbar::tableWidth() const
{
    // Never less than the widget's own width, so a table that fits counts as exactly filling it.
    return std::max<double>(width(), view_.horizontalHeader()->length());
}

ScrollThumb LibraryHorizontalScrollbar::thumb() const
{
    const QScrollBar* bar = view_.horizontalScrollBar();
    return horizontalScrollThumb(width(), tableWidth(), bar->maximum(), bar->value());
}

void LibraryHorizontalScrollbar::scrollTo(double x)
{
    QScrollBar* bar = view_.horizontalScrollBar();
    // With no range there is nothing to scroll, and the offset is not computed at all.
    if (bar->maximum() <= 0)
        return;
    // Moving the hidden bar scrolls the view, and its valueChanged signal repaints this widget
    // with the new thumb.
    bar->setValue(int(std::lround(horizontalScrollOffsetAt(x, width(), thumb().width, bar->maximum()))));
}

void LibraryHorizontalScrollbar::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        scrollTo(event->position().x());
}

void LibraryHorizontalScrollbar::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (event->buttons() & Qt::LeftButton)
        scrollTo(event->position().x());
}

void LibraryHorizontalScrollbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The groove is 8 px high and centred: a widget 16 px high would have it from 4 to 12.
    const QRectF track(0, kHeight / 2.0 - 4, width(), 8);
    painter.setBrush(withAlpha(Qt::white, 0.06));
    painter.drawRoundedRect(track, 4, 4);
    const ScrollThumb t = thumb();
    painter.setBrush(withAlpha(Qt::white, 0.28));
    painter.drawRoundedRect(QRectF(t.left, track.top(), t.width, track.height()), 4, 4);
}

// --- table ---

LibraryTrackTable::LibraryTrackTable(PageContext& page, const QList<DesktopLibraryTrack>& tracks, QWidget* parent)
    : QWidget(parent), page_(page), model_(new LibraryTrackModel(page, this))
{
    // The view and its scrollbar share one container, so the stack swaps both for the empty text
    // together.
    rows_ = new QWidget(this);
    view_ = new LibraryTrackView(page, *model_, rows_);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollbar_ = new LibraryHorizontalScrollbar(*view_, rows_);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    rowsLayout->addWidget(view_, 1);
    rowsLayout->addWidget(scrollbar_);
    emptyText_ = new QLabel(QString::fromUtf8(kEmptyText), this);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setFont(themeFont(TextRole::BodyLarge));
    QPalette palette = emptyText_->palette();
    palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    emptyText_->setPalette(palette);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(rows_);
    stack_->addWidget(emptyText_);
    // Comes last, since the refresh it triggers uses the model, the view and the stack.
    setTracks(tracks);
}

bool LibraryTrackTable::showsEmptyText() const { return stack_->currentWidget() == emptyText_; }

// Gathers what the shown order depends on, so refresh can tell by a cheap comparison whether
// sorting is needed. The list is represented by its buffer address and size, not by its contents.
LibraryTrackTable::SortInputs LibraryTrackTable::sortInputs(const QList<DesktopLibraryTrack>& tracks) const
{
    const LibraryState& lib = page_.library();
    SortInputs inputs;
    inputs.data = tracks.constData();
    inputs.size = tracks.size();
    inputs.sort = lib.librarySort();
    // The revision counts only for a sort that reads the last-played times. For others it is 0, so
    // playing a track does not cause a new sort.
    inputs.lastPlayedRevision = sortReadsLastPlayed(inputs.sort.key) ? lib.lastPlayedAtIso.revision() : 0;
    return inputs;
}

void LibraryTrackTable::setTracks(const QList<DesktopLibraryTrack>& tracks)
{
    // Holding a copy keeps the list's buffer alive, so an unchanged buffer means an unchanged list.
    tracks_ = tracks;
    refresh();
}

// Brings the table in line with the state and may be called at any time. Unchanged inputs cost a
// comparison and a repaint. Changed ones take the cheapest path that fits: keep the order and swap
// the contents, sort in the pool from poolSortFrom_ tracks on, or sort here at once.
void LibraryTrackTable::refresh()
{
    applyColumns();
    const SortInputs inputs = sortInputs(tracks_);
    if (!sortedFor_ || !(*sortedFor_ == inputs)) {
        const LibraryState& lib = page_.library();
        if (keepsOrder(inputs)) {
            model_->updateRows(model_->rows().withSource(tracks_));
            sortedFor_ = inputs;
            sortingFor_.reset();
            // Raising the generation makes an order still being computed stale, so it cannot
            // overwrite these newer rows when it arrives.
            ++sortGeneration_;
        } else if (tracks_.size() >= poolSortFrom_) {
            // A job for these very inputs may already be running; starting it again on every
            // refresh would only delay the result.
            if (!sortingFor_ || !(*sortingFor_ == inputs))
                startPoolSort(inputs);
        } else {
            model_->setRows(DisplayedTracks(tracks_, sortedTrackOrder(tracks_, inputs.sort, *lib.lastPlayedAtIso)));
            ++sortRuns_;
            sortedFor_ = inputs;
            sortingFor_.reset();
            ++sortGeneration_;
        }
    } else if (sortingFor_) {
        // Back to the shown inputs: an order still under way is stale.
        sortingFor_.reset();
        ++sortGeneration_;
    }
    showRowsOrEmptyText();
    // Needed even when nothing was sorted: the playing track and the selection are read while
    // painting and do not pass through the model.
    view_->viewport()->update();
}

void LibraryTrackTable::showRowsOrEmptyText()
{
    // While the first order of a list is under way the (empty) rows show, not "no matches".
    const bool empty = tracks_.isEmpty() && !sortingFor_;
    stack_->setCurrentWidget(empty ? static_cast<QWidget*>(emptyText_) : rows_);
}

// Sorts away from the UI thread while the previous rows stay on screen. Each job remembers its
// generation: if job 5 is still running when job 6 starts, the result of 5 no longer matches the
// counter and is discarded.
void LibraryTrackTable::startPoolSort(const SortInputs& inputs)
{
    sortingFor_ = inputs;
    const quint64 generation = ++sortGeneration_;
    // The job reads its own copies: the list shares its buffer, the last-played times are
    // copied only for the sort that reads them.
    QList<DesktopLibraryTrack> snapshot = tracks_;
    LastPlayedMap lastPlayed = sortReadsLastPlayed(inputs.sort.key) ? *page_.library().lastPlayedAtIso : LastPlayedMap{};
    auto job = [snapshot, sort = inputs.sort, lastPlayed = std::move(lastPlayed)]() mutable {
        std::vector<qsizetype> order = sortedTrackOrder(snapshot, sort, lastPlayed);
        DisplayedTracks rows(std::move(snapshot), std::move(order));
        lastPlayed = {}; // freed here rather than on the UI thread
        return rows;
    };
    // The watcher is a child: a table gone before the order arrives never hears of it.
    auto* watcher = new QFutureWatcher<DisplayedTracks>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        DisplayedTracks rows = watcher->future().takeResult();
        // The second condition also guards the dereference of sortingFor_ below.
        if (generation != sortGeneration_ || !sortingFor_) {
            // A stale order may hold the last copy of an old list: freed in the pool.
            auto drop = [stale = std::move(rows)]() mutable { stale = {}; };
            workPool().start(std::move(drop));
            return;
        }
        model_->setRows(std::move(rows));
        ++sortRuns_;
        // Records the inputs this order was made for, so that the next refresh compares against
        // what is really shown.
        sortedFor_ = *sortingFor_;
        sortingFor_.reset();
        showRowsOrEmptyText();
        view_->viewport()->update();
    });
    watcher->setFuture(QtConcurrent::run(&workPool(), std::move(job)));
}

// Decides whether edited tracks can take over their old positions. Size, sort and last-played
// revision must match; the buffer address may differ, as that is the case of interest. A changed
// rating passes while the title decides the order, but forces a new sort once it changes the
// compared value.
bool LibraryTrackTable::keepsOrder(const SortInputs& inputs) const
{
    // Edits of a few tracks (a rating, a counted play) whose sort values stay keep every row
    // in place: the sort is stable, so equal values at the same positions sort alike.
    constexpr qsizetype kMostCompared = 32;
    if (!sortedFor_ || sortedFor_->size != inputs.size || sortedFor_->sort.key != inputs.sort.key
        || sortedFor_->sort.ascending != inputs.sort.ascending
        || sortedFor_->lastPlayedRevision != inputs.lastPlayedRevision)
        return false;
    const QList<DesktopLibraryTrack>& sorted = model_->rows().source();
    const std::optional<std::vector<qsizetype>> changed = changedTrackPositions(sorted, tracks_, kMostCompared);
    // Without a list of changed positions there is nothing to check one by one, so a full sort
    // follows.
    if (!changed)
        return false;
    const LastPlayedMap& lastPlayed = *page_.library().lastPlayedAtIso;
    return std::all_of(changed->begin(), changed->end(), [&](qsizetype i) {
        return compareLibraryTracks(sorted[i], tracks_[i], inputs.sort, lastPlayed) == 0;
    });
}

// Takes over the visible details in the user's order together with their widths, rounded to whole
// pixels.
void LibraryTrackTable::applyColumns()
{
    const LibraryState& lib = page_.library();
    QList<LibraryDetail> details;
    for (const LibraryDetail detail : lib.columnOrder) {
        if (lib.visibleDetails.contains(detail))
            details.append(detail);
    }
    // The first width belongs to the title and the rest follow the details. Two details give three
    // widths for columns 0 to 2; column 3, the filler, is left to updateGeometries.
    QList<int> widths{int(std::lround(lib.titleColumnWidth))};
    for (const LibraryDetail detail : details)
        widths.append(int(std::lround(lib.libraryDetailWidth(detail))));
    // Most refreshes leave the columns alone, and returning here spares them a model reset.
    if (details == shownDetails_ && widths == shownWidths_)
        return;
    // Must come before the widths, since the sections to be resized exist only once the model has
    // the new columns. A change of widths alone needs no reset.
    if (details != shownDetails_)
        model_->setDetails(details);
    QHeaderView* header = view_->horizontalHeader();
    for (int column = 0; column < widths.size(); ++column)
        header->resizeSection(column, widths[column]);
    shownDetails_ = details;
    shownWidths_ = widths;
}

} // namespace app

#include "moc_library_track_table.cpp"
