/*
 * Shows, hides and reorders the library entries of the sidebar, through a context menu that
 * toggles one entry and a dialog for the whole list. Both work on the ordered ids and the set of
 * hidden ids in LibraryState, change them inside setState and then start a background save. The
 * dialog keeps no copy to apply later: a click or drag changes the state first, and refresh then
 * brings the rows in line with it.
 */
#include "library/table/library_menu.h"

#include "context/page_context.h"
#include "document/desktop_library_data.h"
#include "library/library_state.h"
#include "library/table/library_sidebar.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/list_drag_handle.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace app {

namespace {

// Ids of the order that are not hidden.
qsizetype visibleEntryCount(const LibraryState& library)
{
    // Walks the order instead of subtracting sizes, so a hidden id outside the order does not
    // count: three ids, one of them hidden, plus one outside id give 2, not 1.
    qsizetype count = 0;
    for (PageId id : library.libraryMenuOrder) {
        if (!library.hiddenLibraryMenuItems.contains(id))
            ++count;
    }
    return count;
}

QString shownText(bool shown)
{
    return shown ? QStringLiteral("Im Hauptmenü sichtbar") : QStringLiteral("Im Hauptmenü ausgeblendet");
}


} // namespace

// --- the context menu ---

QCoro::Task<> showLibraryMenuContextMenu(PageContext& state, QPoint globalPosition)
{
    // Taken before the first suspension, because the references state and lib cannot tell whether
    // the page still exists once the menu closes.
    const QPointer<PageContext> page(&state);
    LibraryState& lib = state.library();
    // Owned here, not by a widget, so nothing else can delete it while it is awaited.
    auto* menu = new QMenu();
    menu->addAction(QStringLiteral("Mediathek-Menü anpassen …"))->setData(QStringLiteral("customize"));
    menu->addSeparator();
    for (PageId id : lib.libraryMenuOrder) {
        QAction* action = menu->addAction(libraryMenuCaption(id));
        action->setCheckable(true);
        action->setChecked(!lib.hiddenLibraryMenuItems.contains(id));
        action->setData(QStringLiteral("toggle_") + QString::number(pageNumber(id)));
    }
    auto choosing = popupMenuChoice(menu, globalPosition);
    const QString choice = co_await choosing;
    // Comes before the early returns, so the menu is released whatever was chosen.
    menu->deleteLater();
    if (choice.isEmpty() || !stillShown(page))
        co_return;
    if (choice == QLatin1String("customize")) {
        auto dialog = showLibraryMenuDialog(state, dialogParentWindow());
        co_await dialog;
        co_return;
    }
    if (!choice.startsWith(QLatin1String("toggle_")))
        co_return;
    bool parsed = false;
    // The prefix has seven characters, so "toggle_21" leaves "21". A tail that is not a number
    // leaves parsed false, and an id no longer in the order is dropped below.
    const std::optional<PageId> chosen = pageIdFromNumber(QStringView(choice).mid(7).toInt(&parsed));
    if (!parsed || !chosen || !lib.libraryMenuOrder.contains(*chosen))
        co_return;
    const PageId id = *chosen;
    // Read after the wait, since the entry may have changed while the menu was open.
    const bool hidden = lib.hiddenLibraryMenuItems.contains(id);
    if (!hidden && visibleEntryCount(lib) <= 1) {
        state.showSnackBar(QStringLiteral("Mindestens eine Musikliste bleibt sichtbar."));
        co_return;
    }
    state.setState([&lib, id, hidden] {
        if (hidden)
            lib.hiddenLibraryMenuItems.remove(id);
        else
            lib.hiddenLibraryMenuItems.insert(id);
    });
    state.saveDesktopLibraryInBackground();
}

// --- the dialog ---

QCoro::Task<> showLibraryMenuDialog(PageContext& page, QWidget* parent)
{
    QPointer<LibraryMenuDialog> dialog = new LibraryMenuDialog(page, parent);
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

LibraryMenuDialog::LibraryMenuDialog(PageContext& page, QWidget* parent) : QDialog(parent), page_(&page)
{
    setObjectName(QStringLiteral("libraryMenuDialog"));
    setWindowTitle(QStringLiteral("Mediathek-Menü anpassen"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    entryList_ = new QListWidget(this);
    entryList_->setObjectName(QStringLiteral("libraryMenuList"));
    entryList_->setFixedSize(470, 410);
    entryList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries move only by their handles. The list has already moved its row when this
    // arrives; the new order is read from it.
    connect(entryList_->model(), &QAbstractItemModel::rowsMoved, this, &LibraryMenuDialog::applyListOrder);
    layout->addWidget(entryList_);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    resetButton_ = new QPushButton(QStringLiteral("Standard wiederherstellen"), this);
    // Buttons in a dialog are auto-default, so without this Enter could trigger the reset.
    resetButton_->setAutoDefault(false);
    connect(resetButton_, &QPushButton::clicked, this, &LibraryMenuDialog::restoreDefaults);
    actions->addWidget(resetButton_);
    doneButton_ = new QPushButton(QStringLiteral("Fertig"), this);
    connect(doneButton_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(doneButton_);
    layout->addLayout(actions);

    // Changes made elsewhere while the dialog is open show here too.
    connect(&page, &PageContext::changed, this, &LibraryMenuDialog::refresh);
    // The list is still empty here, so a non-empty order differs from it and the rows get built.
    refresh();
}

// Null once the page is destroyed, which the QPointer notices; callers then give up.
LibraryState* LibraryMenuDialog::library() const { return page_ ? &page_->library() : nullptr; }

QList<PageId> LibraryMenuDialog::shownIds() const
{
    QList<PageId> ids;
    // Reads the ids from the items, which carry them along in a drag; rows_ keeps the order it was
    // built in.
    for (int i = 0; i < entryList_->count(); ++i)
        ids.append(static_cast<PageId>(entryList_->item(i)->data(Qt::UserRole).toInt()));
    return ids;
}

// The pointer leads into rows_ and is valid only until the next rebuildRows.
const LibraryMenuDialog::Row* LibraryMenuDialog::row(PageId id) const
{
    for (const Row& r : rows_) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

QCheckBox* LibraryMenuDialog::checkBox(PageId id) const
{
    const Row* r = row(id);
    return r ? r->box : nullptr;
}

QLabel* LibraryMenuDialog::subtitle(PageId id) const
{
    const Row* r = row(id);
    return r ? r->subtitle : nullptr;
}

void LibraryMenuDialog::refresh()
{
    const LibraryState* lib = library();
    if (!lib)
        return;
    // After a drag the stored order already equals the list, so the widgets stay; a reset rebuilds
    // them only if the order was not the default.
    if (lib->libraryMenuOrder != shownIds())
        rebuildRows(lib->libraryMenuOrder);
    for (const Row& r : rows_) {
        const bool shown = !lib->hiddenLibraryMenuItems.contains(r.id);
        // Without the blocker setChecked would emit toggled and run setEntryShown, treating a
        // display update as a click.
        const QSignalBlocker quiet(r.box);
        r.box->setChecked(shown);
        r.subtitle->setText(shownText(shown));
    }
}

void LibraryMenuDialog::rebuildRows(const QList<PageId>& order)
{
    // The rows hold bare pointers to widgets that go away with the list items, so both are emptied
    // together.
    rows_.clear();
    entryList_->clear();
    for (PageId id : order) {
        auto* item = new QListWidgetItem(entryList_);
        item->setData(Qt::UserRole, pageNumber(id));

        auto* entry = new QWidget();
        auto* line = new QHBoxLayout(entry);
        line->setContentsMargins(8, 4, 12, 4);
        line->setSpacing(12);
        auto* box = new QCheckBox(entry);
        line->addWidget(box);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        auto* caption = new QLabel(libraryMenuCaption(id), entry);
        caption->setFont(themeFont(TextRole::BodyLarge));
        texts->addWidget(caption);
        auto* subtitle = new QLabel(entry);
        subtitle->setFont(themeFont(TextRole::BodySmall));
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        line->addWidget(new ListDragHandle(entryList_, item, entry));

        // Captures the id and not the row number, which a drag would make wrong.
        connect(box, &QCheckBox::toggled, this, [this, id](bool checked) { setEntryShown(id, checked); });

        // The list does not take a row's height from its item widget, so the hint is copied once
        // the layout is filled.
        item->setSizeHint(entry->sizeHint());
        entryList_->setItemWidget(item, entry);
        rows_.append(Row{id, box, subtitle});
    }
}

void LibraryMenuDialog::setEntryShown(PageId id, bool shown)
{
    LibraryState* lib = library();
    if (!lib)
        return;
    // A real change has hidden equal to shown: a hidden entry (true) to be shown (true), or a
    // visible one (false) to be hidden (false). Unequal values mean the state already matches the
    // box.
    const bool hidden = lib->hiddenLibraryMenuItems.contains(id);
    // The last visible entry stays; its box turns back on without a word.
    if (hidden != shown || (!shown && visibleEntryCount(*lib) <= 1)) {
        refresh();
        return;
    }
    page_->setState([lib, id, shown] {
        if (shown)
            lib->hiddenLibraryMenuItems.remove(id);
        else
            lib->hiddenLibraryMenuItems.insert(id);
    });
    refresh();
    save();
}

void LibraryMenuDialog::applyListOrder()
{
    LibraryState* lib = library();
    if (!lib)
        return;
    // With C dragged to the top of A, B, C this yields C, A, B. The hidden set holds ids, so it
    // needs no change.
    const QList<PageId> order = shownIds();
    page_->setState([lib, order] { lib->libraryMenuOrder = order; });
    refresh();
    save();
}

void LibraryMenuDialog::restoreDefaults()
{
    LibraryState* lib = library();
    if (!lib)
        return;
    page_->setState([lib] {
        lib->hiddenLibraryMenuItems.clear();
        lib->libraryMenuOrder = defaultLibraryMenuOrder();
    });
    refresh();
    save();
}

void LibraryMenuDialog::save()
{
    if (page_)
        page_->saveDesktopLibraryInBackground();
}

} // namespace app

#include "moc_library_menu.cpp"
