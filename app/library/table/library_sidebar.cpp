/*
 * Supplies the library group of the sidebar: a fixed table of menu entries, the group header,
 * plain nested entries and entries that a held drag can reorder. Lookups by page id go through the
 * table, and the factories return nullptr for an id it lacks. A draggable entry handles press,
 * hold, move and release itself, and a drop on another entry ends in dropLibraryMenuItem, which
 * changes the order in LibraryState and saves it. During a drag the entry has an image in the
 * window and a marker on at most one sibling, and both must be cleared however the drag ends.
 */
#include "library/table/library_sidebar.h"

#include "context/page_context.h"
#include "core/task.h"
#include "document/desktop_library_data.h"
#include "library/library_state.h"
#include "library/table/library_menu.h"
#include "ui/group_header.h"
#include "ui/theme.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace app {

namespace {
// Built on first use and constant afterwards, so the pointers handed out by libraryMenuEntry stay
// valid while the program runs. The sequence here does not set the menu's order; that comes from
// defaultLibraryMenuOrder and the user's changes.
const QList<LibraryMenuEntry>& entries()
{
    static const QList<LibraryMenuEntry> all = {
        {PageId::AllTracks, QStringLiteral("Alle Titel"), QStringLiteral("music_note")},
        {PageId::Artists, QStringLiteral("Interpreten"), QStringLiteral("person")},
        {PageId::Albums, QStringLiteral("Alben"), QStringLiteral("album")},
        {PageId::Genres, QStringLiteral("Genres"), QStringLiteral("category")},
        {PageId::Folders, QStringLiteral("Ordner"), QStringLiteral("folder")},
        {PageId::Queue, QStringLiteral("Warteschlange"), QStringLiteral("queue_music")},
        {PageId::RecentlyPlayed, QStringLiteral("Zuletzt gespielt"), QStringLiteral("history")},
        {PageId::InternetRadio, QStringLiteral("Radio"), QStringLiteral("radio")},
        {PageId::Composers, QStringLiteral("Komponisten"), QStringLiteral("music_note")},
        {PageId::Years, QStringLiteral("Jahre"), QStringLiteral("calendar_today")},
        {PageId::Publishers, QStringLiteral("Verlage"), QStringLiteral("business")},
        {PageId::Ratings, QStringLiteral("Bewertungen"), QStringLiteral("star_outline")},
        {PageId::Audit, QStringLiteral("Zu bearbeiten"), QStringLiteral("rule_folder")},
    };
    return all;
}
} // namespace

const QList<PageId>& defaultLibraryMenuOrder()
{
    // The lambda runs once, on the first call, and turns the plain page numbers into PageId
    // values. Later calls return the same list.
    static const QList<PageId> order = [] {
        QList<PageId> pages;
        for (const int number : libraryMenuPageIds())
            pages.append(static_cast<PageId>(number));
        return pages;
    }();
    return order;
}

const LibraryMenuEntry* libraryMenuEntry(PageId id)
{
    for (const LibraryMenuEntry& entry : entries()) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

QString libraryMenuCaption(PageId id)
{
    const LibraryMenuEntry* entry = libraryMenuEntry(id);
    return entry ? entry->label : QStringLiteral("Musikliste");
}

GroupHeader* libraryMenuHeader(PageContext& page, QWidget* parent)
{
    auto* header = new GroupHeader(QStringLiteral("library_music"), QStringLiteral("Mediathek"), parent);
    // With the page as context object the connection ends when either the header or the page is
    // destroyed, so the captured reference is not used after the page is gone.
    QObject::connect(header, &GroupHeader::clicked, &page,
                     [&page] { page.setState([&page] { page.libraryMenuExpanded = !page.libraryMenuExpanded; }); });
    QObject::connect(header, &GroupHeader::contextMenuRequested, &page,
                     [&page](const QPoint& at) { detach(showLibraryMenuContextMenu(page, at)); });
    refreshLibraryMenuHeader(*header, page);
    return header;
}

// Brings an existing header up to date with the page, so it can be called again after state
// changes without building a new header.
void refreshLibraryMenuHeader(GroupHeader& header, const PageContext& page)
{
    header.setExpanded(page.libraryMenuExpanded);
    header.setCount(int(page.library().libraryTracks().size()));
    const int shown = pageNumber(page.pageId);
    // Relies on the numeric order of PageId: pages numbered from AllTracks to Folders light up the
    // group. A group opened from the playlists is left out, although its page number may lie in
    // that range.
    header.setHighlighted(shown >= pageNumber(PageId::AllTracks) && shown <= pageNumber(PageId::Folders)
                          && page.library().openedLibraryGroupOrigin != PageId::Playlists);
}

NavItem* libraryNavigationItem(PageContext& page, PageId id, QWidget* parent)
{
    const LibraryMenuEntry* entry = libraryMenuEntry(id);
    if (!entry)
        return nullptr;
    auto* item = new NavItem(entry->icon, entry->label, /*nested=*/true, parent);
    item->setTargetPage(id);
    QObject::connect(item, &NavItem::clicked, &page, [&page, id] { page.navigateTo(id); });
    item->setHighlighted(page.navItemHighlighted(id));
    item->setBadge(page.navBadge(id));
    return item;
}

// The indices refer to the whole order, hidden entries included. With A, B, C, D, dropping A on C
// moves index 0 to 2 and gives B, C, A, D; dropping C on A moves 2 to 0 and gives C, A, B, D.
void dropLibraryMenuItem(PageContext& page, PageId draggedId, PageId targetId)
{
    LibraryState& lib = page.library();
    const qsizetype from = lib.libraryMenuOrder.indexOf(draggedId);
    const qsizetype to = lib.libraryMenuOrder.indexOf(targetId);
    if (from < 0 || to < 0 || from == to)
        return;
    // Takes the target's place: above it when moved up, below it when moved down.
    page.setState([&lib, from, to] { lib.libraryMenuOrder.move(from, to); });
    page.saveDesktopLibraryInBackground();
}

DraggableLibraryNavItem::DraggableLibraryNavItem(PageContext& page, const LibraryMenuEntry& entry,
                                                 QWidget* parent)
    : NavItem(entry.icon, entry.label, /*nested=*/true, parent), page_(page), id_(entry.id), icon_(entry.icon)
{
    setTargetPage(id_);
    // Captures the page and the id instead of this, as navigation needs nothing else from the
    // entry.
    connect(this, &NavItem::clicked, &page_, [&page = page_, id = id_] { page.navigateTo(id); });
    setHighlighted(page_.navItemHighlighted(id_));
    if (id_ == PageId::Queue)
        setBadge(page_.navBadge(id_));
    // Single shot: one press starts at most one drag, and mousePressEvent arms the timer again for
    // the next.
    holdTimer_.setSingleShot(true);
    holdTimer_.setInterval(kHoldMs);
    connect(&holdTimer_, &QTimer::timeout, this, &DraggableLibraryNavItem::beginDrag);
}

// Removes what a drag cut short by destruction leaves outside this widget: the image and the
// marker on another entry. Both are held by QPointer, so one that has already been destroyed reads
// as null and is skipped.
DraggableLibraryNavItem::~DraggableLibraryNavItem()
{
    // The image lives in the window, not in this entry.
    delete dragImage_.data();
    if (target_)
        target_->setDropIndicator(false);
}

void DraggableLibraryNavItem::beginDrag()
{
    // The method is public and may be called before the hold is over; stopping the timer keeps it
    // from firing later for the same press.
    holdTimer_.stop();
    if (dragging_)
        return;
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);

    // The image shows the entry as a 220 px wide row on a panel of its own.
    NavItem copy(icon_, label(), /*nested=*/true);
    copy.setHighlighted(highlighted());
    copy.setBadge(badge());
    copy.resize(kDragImageWidth, height());
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels and then given the ratio, so painting goes on in
    // logical units. At a ratio of 2 it is 440 pixels wide but still painted as 220.
    QPixmap pixmap(QSize(kDragImageWidth, height()) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColors().surfaceContainerHigh);
        painter.drawRoundedRect(QRectF(0, 0, kDragImageWidth, height()).adjusted(4, 2, -4, -2), 12, 12);
    }
    // Draws the copy without its window background, which would otherwise cover the rounded panel
    // painted just before. The painter above is closed first, because render opens one of its own
    // on the same pixmap.
    copy.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);

    auto* image = new QLabel(window());
    image->setObjectName(QStringLiteral("libraryMenuDragImage"));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setPixmap(pixmap);
    image->resize(kDragImageWidth, height());
    dragImage_ = image;
    // No move event has arrived yet, so the image starts at the point of the press.
    moveDragImage(mapToGlobal(pressPosition_));
    image->show();
    image->raise();

    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(kDraggedOpacity);
    // The widget takes ownership of the effect; endDrag deletes it by setting a null one.
    setGraphicsEffect(fade);
}

void DraggableLibraryNavItem::paintEvent(QPaintEvent* event)
{
    NavItem::paintEvent(event);
    if (!dropIndicator_)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 2), themeColors().primary);
}

void DraggableLibraryNavItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        NavItem::mousePressEvent(event);
        return;
    }
    // Kept for the whole drag, as moveDragImage uses it as the grab point. The press is not passed
    // on to NavItem.
    pressPosition_ = event->position().toPoint();
    holdTimer_.start();
    event->accept();
}

void DraggableLibraryNavItem::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        // Leaving the entry before the hold is over gives up the drag.
        if (holdTimer_.isActive() && !rect().contains(event->position().toPoint()))
            holdTimer_.stop();
        NavItem::mouseMoveEvent(event);
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    moveDragImage(global);
    // Sets the marker anew on each move; over empty space targetAt gives null and the old marker
    // goes away.
    setTarget(targetAt(global));
    event->accept();
}

void DraggableLibraryNavItem::mouseReleaseEvent(QMouseEvent* event)
{
    holdTimer_.stop();
    if (!dragging_ || event->button() != Qt::LeftButton) {
        NavItem::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The target is looked up again at the release point, before endDrag clears the drag state.
    // The drop comes last, so the state change finds the image, the marker and the fade already
    // gone.
    const QPointer<DraggableLibraryNavItem> target = targetAt(event->globalPosition().toPoint());
    endDrag();
    // A drag never counts as a click, wherever it ends.
    if (target)
        dropLibraryMenuItem(page_, id_, target->menuId());
}

// An entry hidden in mid-drag gives up without a drop, so no image or marker stays behind.
void DraggableLibraryNavItem::hideEvent(QHideEvent* event)
{
    holdTimer_.stop();
    if (dragging_)
        endDrag();
    NavItem::hideEvent(event);
}

// Tests geometry among the direct children of the same parent, so entries can be dropped on each
// other only when they are siblings. Hidden ones are passed over, though they still count in the
// menu order.
DraggableLibraryNavItem* DraggableLibraryNavItem::targetAt(const QPoint& globalPosition) const
{
    QWidget* group = parentWidget();
    if (!group)
        return nullptr;
    const auto entries = group->findChildren<DraggableLibraryNavItem*>(Qt::FindDirectChildrenOnly);
    for (DraggableLibraryNavItem* entry : entries) {
        if (entry != this && entry->isVisible() && entry->rect().contains(entry->mapFromGlobal(globalPosition)))
            return entry;
    }
    return nullptr;
}

// Keeps at most one entry marked: the old marker is cleared before the new one is set, and moves
// within the same target return early.
void DraggableLibraryNavItem::setTarget(DraggableLibraryNavItem* target)
{
    if (target_ == target)
        return;
    if (target_)
        target_->setDropIndicator(false);
    target_ = target;
    if (target_)
        target_->setDropIndicator(true);
}

void DraggableLibraryNavItem::setDropIndicator(bool shown)
{
    if (dropIndicator_ == shown)
        return;
    dropIndicator_ = shown;
    update();
}

void DraggableLibraryNavItem::moveDragImage(const QPoint& globalPosition)
{
    if (!dragImage_)
        return;
    // The image keeps the point where the entry was grabbed under the pointer.
    const QPoint grab(qMin(pressPosition_.x(), kDragImageWidth - 1), pressPosition_.y());
    dragImage_->move(dragImage_->parentWidget()->mapFromGlobal(globalPosition) - grab);
}

void DraggableLibraryNavItem::endDrag()
{
    dragging_ = false;
    setTarget(nullptr);
    delete dragImage_.data();
    setGraphicsEffect(nullptr);
    setCursor(Qt::PointingHandCursor);
}

DraggableLibraryNavItem* draggableLibraryNavigationItem(PageContext& page, PageId id, QWidget* parent)
{
    const LibraryMenuEntry* entry = libraryMenuEntry(id);
    if (!entry)
        return nullptr;
    return new DraggableLibraryNavItem(page, *entry, parent);
}

} // namespace app

#include "moc_library_sidebar.cpp"
