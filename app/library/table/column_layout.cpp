/*
 * Lets the user choose, order and size the columns of the track table, through a context menu and
 * a dialog. Both write into the LibraryState by way of PageContext::setState and then ask the page
 * to save in the background. In the dialog, sliders and dragged rows lead to a setter, the setter
 * changes the state, and refresh() copies the state back into the widgets. refresh() blocks the
 * sliders' signals, so showing a value never counts as a user's change. The page is held weakly,
 * and each step that needs it does nothing once it is gone.
 */
#include "library/table/column_layout.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "library/table/track_table_logic.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/list_drag_handle.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace app {

namespace {

// Limits in pixels. With a step of 10 the title slider runs from 15 to 48 and a column slider from
// 8 to 36.
constexpr double kTitleMin = 150;
constexpr double kTitleMax = 480;
constexpr double kColumnMin = 80;
constexpr double kColumnMax = 360;
// Not a multiple of the step: the label shows 225 px while the slider stands at 23, the rounded
// 22.5.
constexpr double kDefaultTitleWidth = 225;

// The visible columns in the order the table shows them.
QList<LibraryDetail> visibleInOrder(const LibraryState& library)
{
    // The order list leads, so a visible detail that is missing from columnOrder does not appear.
    QList<LibraryDetail> columns;
    for (LibraryDetail detail : library.columnOrder) {
        if (library.visibleDetails.contains(detail))
            columns.append(detail);
    }
    return columns;
}

QString pixelText(double width) { return QString::number(qRound(width)) + QStringLiteral(" px"); }

// Converts pixels to slider steps, rounded to the nearest: 150 gives 15, 225 gives 23.
int sliderSteps(double width) { return qRound(width / ColumnLayoutDialog::kWidthStep); }


} // namespace

// --- the column menu ---

QCoro::Task<> showColumnContextMenu(PageContext& state, QPoint globalPosition)
{
    // The page can go away while the menu is open; the weak pointer lets the code after the wait
    // find out.
    const QPointer<PageContext> page(&state);
    LibraryState& lib = state.library();
    // Owned here, not by a widget, so nothing else can delete it while it is awaited.
    auto* menu = new QMenu();
    // The data strings are what the choice is compared with below; the visible labels play no part
    // in it.
    menu->addAction(QStringLiteral("Spalten anpassen …"))->setData(QStringLiteral("layout"));
    menu->addSeparator();
    for (LibraryDetail detail : allLibraryDetails()) {
        QAction* action = menu->addAction(libraryDetailLabel(detail));
        action->setCheckable(true);
        action->setChecked(lib.visibleDetails.contains(detail));
        action->setData(QStringLiteral("toggle_") + libraryDetailName(detail));
    }
    auto choosing = popupMenuChoice(menu, globalPosition);
    const QString choice = co_await choosing;
    // Placed ahead of the first return, so the menu is released on a cancelled choice too.
    menu->deleteLater();
    // state and lib are plain references and must not be touched before this check has passed.
    if (choice.isEmpty() || !stillShown(page))
        co_return;
    if (choice == QLatin1String("layout")) {
        auto dialog = showColumnLayoutDialog(state, dialogParentWindow());
        co_await dialog;
        co_return;
    }
    if (!choice.startsWith(QLatin1String("toggle_")))
        co_return;
    // 7 is the length of "toggle_"; the rest is the detail's name, so "toggle_x" yields "x". An
    // unknown name ends the command without a change.
    const std::optional<LibraryDetail> detail = libraryDetailFromName(QStringView(choice).mid(7));
    if (!detail)
        co_return;
    // remove() tells whether the detail was in the set. If it was, it is now hidden; if not, it is
    // inserted and so shown.
    state.setState([&lib, detail] {
        if (!lib.visibleDetails.remove(*detail))
            lib.visibleDetails.insert(*detail);
    });
    state.saveDesktopLibraryInBackground();
}

// --- the layout dialog ---

QCoro::Task<> showColumnLayoutDialog(PageContext& page, QWidget* parent)
{
    QPointer<ColumnLayoutDialog> dialog = new ColumnLayoutDialog(page, parent);
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

ColumnLayoutDialog::ColumnLayoutDialog(PageContext& page, QWidget* parent) : QDialog(parent), page_(&page)
{
    setObjectName(QStringLiteral("columnLayoutDialog"));
    setWindowTitle(QStringLiteral("Spalten dieser Musikliste anpassen"));
    resize(680, 520);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* intro = new QLabel(
        QStringLiteral("Die Auswahl, Reihenfolge und Breite gelten nur für die gerade geöffnete Musikliste."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    titleLabel_ = new QLabel(this);
    titleLabel_->setFont(themeFont(TextRole::TitleSmall));
    layout->addWidget(titleLabel_);
    titleSlider_ = new QSlider(Qt::Horizontal, this);
    titleSlider_->setObjectName(QStringLiteral("titleWidthSlider"));
    // The range is set before valueChanged is connected. Setting it lifts the slider's initial 0
    // to the minimum, and a connected slot would write that into the state as the user's width.
    titleSlider_->setRange(sliderSteps(kTitleMin), sliderSteps(kTitleMax));
    titleSlider_->setPageStep(1);
    // During a drag each step changes the state at once, but saving waits for sliderReleased, so
    // one drag leads to one save.
    connect(titleSlider_, &QSlider::valueChanged, this, [this](int steps) {
        setTitleWidth(steps);
        // A change without a drag (keys, wheel) has no release to wait for.
        if (!titleSlider_->isSliderDown())
            save();
    });
    connect(titleSlider_, &QSlider::sliderReleased, this, &ColumnLayoutDialog::save);
    layout->addWidget(titleSlider_);

    auto* section = new QLabel(QStringLiteral("Reihenfolge und Breite der sichtbaren Details"), this);
    section->setFont(themeFont(TextRole::TitleSmall));
    layout->addWidget(section);

    columnList_ = new QListWidget(this);
    columnList_->setObjectName(QStringLiteral("columnList"));
    columnList_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries move only by their handles. The list has already moved its row when this
    // arrives; the new order is read from it.
    connect(columnList_->model(), &QAbstractItemModel::rowsMoved, this, &ColumnLayoutDialog::applyListOrder);
    layout->addWidget(columnList_, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    resetButton_ = new QPushButton(QStringLiteral("Standard wiederherstellen"), this);
    // Keeps Enter from reaching this button through the dialog's auto-default handling.
    resetButton_->setAutoDefault(false);
    connect(resetButton_, &QPushButton::clicked, this, &ColumnLayoutDialog::restoreDefaults);
    actions->addWidget(resetButton_);
    doneButton_ = new QPushButton(QStringLiteral("Fertig"), this);
    connect(doneButton_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(doneButton_);
    layout->addLayout(actions);

    // Changes made elsewhere while the dialog is open show here too.
    connect(&page, &PageContext::changed, this, &ColumnLayoutDialog::refresh);
    // Fills the title width and builds the first rows; until here the list is empty.
    refresh();
}

// Null once the page is destroyed; callers check the result before they use page_.
LibraryState* ColumnLayoutDialog::library() const { return page_ ? &page_->library() : nullptr; }

// Reads the order from the list items rather than from rows_, which keeps the order of the last
// rebuild after a drag. Items whose name is not recognised are skipped.
QList<LibraryDetail> ColumnLayoutDialog::shownColumns() const
{
    QList<LibraryDetail> columns;
    for (int i = 0; i < columnList_->count(); ++i) {
        if (const auto detail = libraryDetailFromName(columnList_->item(i)->data(Qt::UserRole).toString()))
            columns.append(*detail);
    }
    return columns;
}

// The pointer refers into rows_ and is invalid after the next rebuildRows().
const ColumnLayoutDialog::Row* ColumnLayoutDialog::row(LibraryDetail detail) const
{
    for (const Row& r : rows_) {
        if (r.detail == detail)
            return &r;
    }
    return nullptr;
}

QSlider* ColumnLayoutDialog::widthSlider(LibraryDetail detail) const
{
    const Row* r = row(detail);
    return r ? r->slider : nullptr;
}

QLabel* ColumnLayoutDialog::widthLabel(LibraryDetail detail) const
{
    const Row* r = row(detail);
    return r ? r->value : nullptr;
}

void ColumnLayoutDialog::refresh()
{
    const LibraryState* lib = library();
    if (!lib)
        return;
    titleLabel_->setText(QStringLiteral("Titelbreite: ") + pixelText(lib->titleColumnWidth));
    {
        // Without the blocker, showing a width of 225 would set the slider to 23, and its signal
        // would store 230 through setTitleWidth().
        const QSignalBlocker quiet(titleSlider_);
        titleSlider_->setValue(sliderSteps(lib->titleColumnWidth));
    }
    const QList<LibraryDetail> columns = visibleInOrder(*lib);
    // Has to come before the loop below, which needs a row for each visible column.
    if (columns != shownColumns())
        rebuildRows(columns);
    for (const Row& r : rows_) {
        const double width = lib->libraryDetailWidth(r.detail);
        // Blocked for the same reason as the title slider: a shown width must not be rounded to a
        // step and written back.
        const QSignalBlocker quiet(r.slider);
        r.slider->setValue(sliderSteps(width));
        r.slider->setToolTip(pixelText(width));
        r.value->setText(pixelText(width));
    }
}

void ColumnLayoutDialog::rebuildRows(const QList<LibraryDetail>& columns)
{
    // rows_ points at widgets that the list drops with its items, so both are emptied together.
    // Clearing and inserting do not emit rowsMoved, so a rebuild does not run applyListOrder().
    rows_.clear();
    columnList_->clear();
    for (LibraryDetail detail : columns) {
        auto* item = new QListWidgetItem(columnList_);
        // The name stored here is what shownColumns() turns back into a detail.
        item->setData(Qt::UserRole, QString(libraryDetailName(detail)));

        auto* entry = new QWidget();
        auto* line = new QHBoxLayout(entry);
        line->setContentsMargins(8, 4, 12, 4);
        line->setSpacing(12);
        auto* handle = new ListDragHandle(columnList_, item, entry);
        line->addWidget(handle);
        auto* label = new QLabel(libraryDetailLabel(detail), entry);
        label->setMinimumWidth(130);
        line->addWidget(label);
        auto* slider = new QSlider(Qt::Horizontal, entry);
        slider->setObjectName(QStringLiteral("columnWidthSlider"));
        // As with the title, the range comes before the connection, so the jump to the minimum is
        // not stored as a width.
        slider->setRange(sliderSteps(kColumnMin), sliderSteps(kColumnMax));
        slider->setPageStep(1);
        line->addWidget(slider, 1);
        auto* value = new QLabel(entry);
        value->setMinimumWidth(56);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(value);

        connect(slider, &QSlider::valueChanged, this, [this, slider, detail](int steps) {
            setColumnWidth(detail, steps);
            if (!slider->isSliderDown())
                save();
        });
        connect(slider, &QSlider::sliderReleased, this, &ColumnLayoutDialog::save);

        // The list does not size a row by its widget, so the hint is passed on, after the line has
        // all its parts. setItemWidget() then hands the entry to the list.
        item->setSizeHint(entry->sizeHint());
        columnList_->setItemWidget(item, entry);
        rows_.append(Row{detail, slider, value});
    }
}

void ColumnLayoutDialog::setTitleWidth(int steps)
{
    LibraryState* lib = library();
    if (!lib)
        return;
    // Turns steps back into pixels, so 23 becomes 230. The clamp keeps the stored width within the
    // limits whatever steps are passed.
    const double width = std::clamp(double(steps * kWidthStep), kTitleMin, kTitleMax);
    page_->setState([lib, width] { lib->titleColumnWidth = width; });
    refresh();
}

void ColumnLayoutDialog::setColumnWidth(LibraryDetail detail, int steps)
{
    LibraryState* lib = library();
    if (!lib)
        return;
    const double width = std::clamp(double(steps * kWidthStep), kColumnMin, kColumnMax);
    // Widths are stored under the detail's name. The rows stay in place during refresh(), as
    // neither order nor visibility changes.
    page_->setState([lib, detail, width] { lib->columnWidths.insert(QString(libraryDetailName(detail)), width); });
    refresh();
}

void ColumnLayoutDialog::applyListOrder()
{
    LibraryState* lib = library();
    if (!lib)
        return;
    // The list's columns in their new order, then every other column in its previous order.
    QList<LibraryDetail> order = shownColumns();
    // With the order A, B, C, D and only A and C visible, dragging C above A gives C, A, B, D:
    // hidden columns end up behind the shown ones.
    for (LibraryDetail detail : lib->columnOrder) {
        if (!order.contains(detail))
            order.append(detail);
    }
    page_->setState([lib, order] { lib->columnOrder = order; });
    // The list already has the new order, so refresh() finds no difference and keeps the moved
    // row's widgets.
    refresh();
    save();
}

void ColumnLayoutDialog::restoreDefaults()
{
    LibraryState* lib = library();
    if (!lib)
        return;
    // Resets widths and order together in one state change. Which columns are visible is left as
    // it is.
    page_->setState([lib] {
        lib->titleColumnWidth = kDefaultTitleWidth;
        lib->columnWidths.clear();
        lib->columnOrder = allLibraryDetails();
    });
    refresh();
    save();
}

void ColumnLayoutDialog::save()
{
    // A release or click that arrives after the page is gone saves nothing.
    if (page_)
        page_->saveDesktopLibraryInBackground();
}

} // namespace app

#include "moc_column_layout.cpp"
