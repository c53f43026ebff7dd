/*
 * Lets the user tick groups or playlists of the music library and turns the ticks into profile
 * sources. The kind chosen in the drop-down decides what is offered: librarySourceChoices builds
 * the choices from the tracks and playlists the dialog holds, and the model filters them by the
 * search text and keeps the ticks by value. Changes in the model reach refresh() through signals,
 * and refresh() picks the visible page, the button text and whether confirming is possible. A
 * change of kind drops the ticks, so result() holds sources of a single kind.
 */
#include "sync/selection/library_source_dialog.h"

#include "library/table/library_group_pages.h"
#include "sync/screens/sync_list_rows.h"
#include "sync/screens/sync_widgets.h"
#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QComboBox>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The order of the drop-down. The dialog selects a row with int(kind), so the position of a kind
// in this array must equal its enum number; a kind added or moved in one place only would make the
// box show the wrong entry.
constexpr LibrarySyncSourceKind kKinds[] = {
    LibrarySyncSourceKind::all,      LibrarySyncSourceKind::artist,    LibrarySyncSourceKind::album,
    LibrarySyncSourceKind::genre,    LibrarySyncSourceKind::folder,    LibrarySyncSourceKind::composer,
    LibrarySyncSourceKind::year,     LibrarySyncSourceKind::publisher, LibrarySyncSourceKind::rating,
    LibrarySyncSourceKind::playlist,
};

// Maps a kind to the library page whose grouping supplies its values. The kinds all and playlist
// are handled before librarySourceChoices gets here, so the default only gives the switch a value
// for them.
PageId groupPage(LibrarySyncSourceKind kind)
{
    switch (kind) {
    case LibrarySyncSourceKind::artist: return PageId::Artists;
    case LibrarySyncSourceKind::album: return PageId::Albums;
    case LibrarySyncSourceKind::genre: return PageId::Genres;
    case LibrarySyncSourceKind::folder: return PageId::Folders;
    case LibrarySyncSourceKind::composer: return PageId::Composers;
    case LibrarySyncSourceKind::year: return PageId::Years;
    case LibrarySyncSourceKind::publisher: return PageId::Publishers;
    case LibrarySyncSourceKind::rating: return PageId::Ratings;
    default: return PageId::Artists;
    }
}

QString countText(qsizetype count) { return QString::number(count) + u" Titel"_s; }

} // namespace

QString librarySourceKindText(LibrarySyncSourceKind kind)
{
    switch (kind) {
    case LibrarySyncSourceKind::all: return u"Alle Titel"_s;
    case LibrarySyncSourceKind::artist: return u"Interpreten"_s;
    case LibrarySyncSourceKind::album: return u"Alben"_s;
    case LibrarySyncSourceKind::genre: return u"Genres"_s;
    case LibrarySyncSourceKind::folder: return u"Ordner"_s;
    case LibrarySyncSourceKind::composer: return u"Komponisten"_s;
    case LibrarySyncSourceKind::year: return u"Jahre"_s;
    case LibrarySyncSourceKind::publisher: return u"Verlage"_s;
    case LibrarySyncSourceKind::rating: return u"Bewertungen"_s;
    case LibrarySyncSourceKind::playlist: return u"Playlists"_s;
    }
    // Reached only by a number outside the listed kinds. Without a default in the switch, a
    // compiler can warn when a new kind has no text yet; the icon switch below works the same way.
    return {};
}

QString librarySourceKindIcon(LibrarySyncSourceKind kind)
{
    switch (kind) {
    case LibrarySyncSourceKind::all: return u"library_music"_s;
    case LibrarySyncSourceKind::artist: return u"person"_s;
    case LibrarySyncSourceKind::album: return u"album"_s;
    case LibrarySyncSourceKind::genre: return u"category"_s;
    case LibrarySyncSourceKind::folder: return u"folder"_s;
    case LibrarySyncSourceKind::composer: return u"music_note"_s;
    case LibrarySyncSourceKind::year: return u"calendar_month"_s;
    case LibrarySyncSourceKind::publisher: return u"business"_s;
    case LibrarySyncSourceKind::rating: return u"star_outline"_s;
    case LibrarySyncSourceKind::playlist: return u"playlist_play"_s;
    }
    return {};
}

// Builds the rows from one of three origins: a single fixed row for all, one row per playlist, or
// one row per group of the tracks. Each row carries its label in lower case as well, so a search
// need not fold the labels again at every key press.
std::vector<LibrarySourceChoice> librarySourceChoices(LibrarySyncSourceKind kind,
                                                      const QList<DesktopLibraryTrack>& tracks,
                                                      const QList<LibraryPlaylistChoice>& playlists)
{
    std::vector<LibrarySourceChoice> choices;
    if (kind == LibrarySyncSourceKind::all) {
        const QString label = u"Alle Titel"_s;
        // This row only keeps the model filled: for this kind the dialog shows a text instead of
        // the list, and result() does not read the model.
        choices.push_back({tracks.size(), label, label, label.toLower()});
    } else if (kind == LibrarySyncSourceKind::playlist) {
        choices.reserve(size_t(playlists.size()));
        // The first choice with a key names it, as a lookup by key would.
        QHash<QString, qsizetype> firstWithKey;
        for (qsizetype i = 0; i < playlists.size(); ++i)
            if (!firstWithKey.contains(playlists[i].key))
                firstWithKey.insert(playlists[i].key, i);
        for (const LibraryPlaylistChoice& playlist : playlists) {
            // The lookup finds an entry for every playlist, as the loop above has stored each key.
            // With two playlists of key "k" named "A" and "B", both rows are labelled "A", while
            // each keeps its own track count.
            const LibraryPlaylistChoice& named = playlists[firstWithKey.value(playlist.key)];
            // The suffix becomes part of the folded label too, so searching for "auto" also finds
            // the automatic playlists.
            QString label = named.automatic ? named.name + u" (Auto-Playlist)"_s : named.name;
            QString folded = label.toLower();
            choices.push_back({playlist.trackCount, playlist.key, std::move(label), std::move(folded)});
        }
    } else {
        // Exact values in the groups' own order: by lower case, code unit by code unit.
        const LibraryGrouping grouping = groupLibraryTracks(groupPage(kind), tracks);
        choices.reserve(grouping.groups.size());
        for (const LibraryGrouping::Group& group : grouping.groups) {
            // Only the label goes through shownGroupTitle; the value stays the exact group key.
            // The search therefore works on the text the user sees, while the source made from a
            // tick holds the key.
            QString label = shownGroupTitle(groupPage(kind), group.key);
            QString folded = label.toLower();
            choices.push_back({group.count, group.key, std::move(label), std::move(folded)});
        }
    }
    return choices;
}

// ---- the model ---------------------------------------------------------------------------

void LibrarySourceChoiceModel::setChoices(std::vector<LibrarySourceChoice> choices)
{
    // Choices, search and ticks change together inside one reset, because the numbers in shown_
    // are positions in choices_ and would point at wrong entries if the list were replaced alone.
    // selectionChanged follows after the reset, so listeners read the emptied selection.
    beginResetModel();
    choices_ = std::move(choices);
    search_.clear();
    selected_.clear();
    selectedSet_.clear();
    shown_.clear();
    filter();
    endResetModel();
    emit selectionChanged();
}

void LibrarySourceChoiceModel::setSearch(const QString& text)
{
    // Spaces at the ends and upper case do not count: " Rock " becomes "rock". If the folded text
    // stays the same, no reset happens and the view keeps its scroll position. The ticks are left
    // alone, so values hidden by the search stay selected.
    const QString folded = text.trimmed().toLower();
    if (folded == search_)
        return;
    beginResetModel();
    search_ = folded;
    filter();
    endResetModel();
}

// Rebuilds the map from shown rows to positions in choices_. With the labels "Abba", "Blur" and
// "Black" and the search "bl", shown_ becomes {1, 2}, so row 0 stands for "Blur". Callers must
// wrap it in a model reset, since it announces nothing itself.
void LibrarySourceChoiceModel::filter()
{
    shown_.clear();
    shown_.reserve(choices_.size());
    for (size_t i = 0; i < choices_.size(); ++i) {
        if (search_.isEmpty() || choices_[i].foldedLabel.contains(search_))
            shown_.push_back(int(i));
    }
}

void LibrarySourceChoiceModel::toggle(int row)
{
    // A row outside the shown ones is ignored, which also covers -1 from an invalid index.
    if (row < 0 || size_t(row) >= shown_.size())
        return;
    const QString& value = choices_[size_t(shown_[size_t(row)])].value;
    // selected_ keeps the order of ticking and selectedSet_ answers quickly whether a value is
    // ticked; both must always hold the same values. Ticking a, b, a, c leaves {b, c}, and ticking
    // a again puts it at the end.
    if (selectedSet_.remove(value))
        selected_.removeOne(value);
    else {
        selectedSet_.insert(value);
        selected_.append(value);
    }
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::CheckStateRole});
    emit selectionChanged();
}

QString LibrarySourceChoiceModel::valueAt(int row) const
{
    if (row < 0 || size_t(row) >= shown_.size())
        return {};
    return choices_[size_t(shown_[size_t(row)])].value;
}

int LibrarySourceChoiceModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so a valid parent gets 0, as Qt expects of flat models.
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant LibrarySourceChoiceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= shown_.size())
        return {};
    const LibrarySourceChoice& choice = choices_[size_t(shown_[size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return choice.label;
    case SyncRowSubtitleRole: return countText(choice.count);
    // The tick belongs to the value and not to the row, so it survives a search that moves the
    // row, and rows with equal values show the same state.
    case Qt::CheckStateRole: return selectedSet_.contains(choice.value) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

Qt::ItemFlags LibrarySourceChoiceModel::flags(const QModelIndex& index) const
{
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
}

bool LibrarySourceChoiceModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    // The wanted state is compared with the present one because toggle() only flips: setting
    // Checked on a ticked row must not untick it. Anything but Checked, partly checked included,
    // counts as unticked. An unchanged state still returns true.
    const bool wanted = value.toInt() == Qt::Checked;
    if (wanted != (data(index, Qt::CheckStateRole).toInt() == Qt::Checked))
        toggle(index.row());
    return true;
}

// ---- the dialog --------------------------------------------------------------------------

namespace {

// Space ticks the current row, as a click does.
class ChoiceList : public QListView {
public:
    using QListView::QListView;
    // Called with the current row. While it is empty, the keys go to the base class as usual.
    std::function<void(int)> onToggle;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && currentIndex().isValid()
            && onToggle) {
            onToggle(currentIndex().row());
            // The key ends here; passed on, QListView would also apply its own handling of the
            // space key.
            return;
        }
        QListView::keyPressEvent(event);
    }
};

QLabel* centredText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from reading characters such as "<" in a text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    label->setPalette(palette);
    return label;
}

} // namespace

LibrarySyncSourceDialog::LibrarySyncSourceDialog(QList<DesktopLibraryTrack> tracks,
                                                 QList<LibraryPlaylistChoice> playlists,
                                                 LibrarySyncSourceKind initialKind, QWidget* parent)
    : QDialog(parent), tracks_(std::move(tracks)), playlists_(std::move(playlists)), kind_(initialKind)
{
    setObjectName(u"librarySyncSourceDialog"_s);
    setWindowTitle(u"Aus Mediathek auswählen"_s);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setObjectName(u"librarySourceKindIcon"_s);
    head->addWidget(icon_);
    auto* heading = new QLabel(u"Aus Mediathek auswählen"_s, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    head->addWidget(heading, 1);
    layout->addLayout(head);

    auto* content = new QWidget(this);
    content->setFixedSize(560, 510);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* intro = new QLabel(u"Diese Auswahl wird im Geräteprofil gespeichert und bei jedem Sync erneut aus deiner "
                             "aktuellen Mediathek zusammengestellt. Auto-Playlists werden dabei auf dem Handy als "
                             "normale Playlist mit den aktuell passenden Titeln angelegt."_s,
                             content);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addSpacing(16);
    auto* kindLabel = new QLabel(u"Musikliste"_s, content);
    kindLabel->setTextFormat(Qt::PlainText);
    kindLabel->setFont(themeFont(TextRole::BodySmall));
    column->addWidget(kindLabel);
    kindBox_ = new QComboBox(content);
    kindBox_->setObjectName(u"librarySourceKind"_s);
    kindBox_->setAccessibleName(u"Musikliste"_s);
    // Each entry carries its kind as an int, which the activated handler turns back into the enum.
    for (LibrarySyncSourceKind kind : kKinds)
        kindBox_->addItem(icon(librarySourceKindIcon(kind), 18, colors.primary), librarySourceKindText(kind),
                          int(kind));
    kindLabel->setBuddy(kindBox_);
    column->addWidget(kindBox_);
    column->addSpacing(12);
    search_ = new QLineEdit(content);
    search_->setObjectName(u"librarySourceSearch"_s);
    search_->setPlaceholderText(u"Liste durchsuchen"_s);
    search_->setAccessibleName(u"Liste durchsuchen"_s);
    search_->setClearButtonEnabled(true);
    search_->addAction(icon(u"search"_s, 18, colors.onSurfaceVariant), QLineEdit::LeadingPosition);
    column->addWidget(search_);
    column->addSpacing(10);

    area_ = new QStackedWidget(content);
    allText_ = centredText(QString(), area_);
    allText_->setObjectName(u"librarySourceAllText"_s);
    empty_ = centredText(u"Keine passenden Einträge."_s, area_);
    empty_->setObjectName(u"librarySourceEmpty"_s);
    model_ = new LibrarySourceChoiceModel(this);
    auto* list = new ChoiceList(area_);
    auto* delegate = new SyncRowDelegate(SyncRowDelegate::Kind::checkable);
    // A view does not take ownership of its delegate, so the parent is what deletes it along with
    // the list.
    delegate->setParent(list);
    list->setItemDelegate(delegate);
    // Lets the view measure one row and use that size for all, which keeps long lists quick but
    // requires rows of equal height.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    // The ticks live in the model, so the view's own selection is switched off. The current row
    // still moves with the arrow keys, and the space key acts on it.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setModel(model_);
    list->onToggle = [this](int row) { model_->toggle(row); };
    list_ = list;
    list_->setObjectName(u"librarySourceList"_s);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { model_->toggle(index.row()); });
    area_->addWidget(allText_);
    area_->addWidget(list_);
    area_->addWidget(empty_);
    column->addWidget(area_, 1);
    layout->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancel_ = new QPushButton(literalButtonText(u"Abbrechen"_s), this);
    cancel_->setObjectName(u"librarySourceCancel"_s);
    // With autoDefault off on both buttons, QDialog does not pick one of them by itself for Enter,
    // for instance while the user types in the search field.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    // Created without text; refresh() fills it in, since the text depends on the kind and the
    // number of ticks.
    confirm_ = filledButton(u"check"_s, QString(), this);
    confirm_->setObjectName(u"librarySourceConfirm"_s);
    confirm_->setAutoDefault(false);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (confirm_->isEnabled())
            confirmDialog(this);
    });
    actions->addWidget(confirm_);
    layout->addLayout(actions);

    // Connected only now because refresh() uses the icon, the search field, the stack and the
    // confirm button, which must all exist by the time the first setChoices() below sends its
    // signals.
    connect(model_, &LibrarySourceChoiceModel::selectionChanged, this, [this] { refresh(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { refresh(); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setSearch(text); });
    connect(kindBox_, &QComboBox::activated, this,
            [this](int row) { setKind(LibrarySyncSourceKind(kindBox_->itemData(row).toInt())); });

    // activated fires only for a choice by the user, so setting the index here does not run
    // setKind().
    kindBox_->setCurrentIndex(int(kind_));
    model_->setChoices(librarySourceChoices(kind_, tracks_, playlists_));
    refresh();
}

void LibrarySyncSourceDialog::setKind(LibrarySyncSourceKind kind)
{
    kind_ = kind;
    if (kindBox_->currentIndex() != int(kind))
        kindBox_->setCurrentIndex(int(kind));
    {
        // Without the blocker, clearing the field would call setSearch() and filter the old
        // choices once more just before they are replaced. setChoices() empties the model's own
        // search text, so field and model still agree.
        const QSignalBlocker quiet(search_);
        search_->clear();
    }
    model_->setChoices(librarySourceChoices(kind_, tracks_, playlists_));
    refresh();
}

void LibrarySyncSourceDialog::refresh()
{
    const bool all = kind_ == LibrarySyncSourceKind::all;
    icon_->setPixmap(icon(librarySourceKindIcon(kind_), 24, themeColors().primary).pixmap(24, 24));
    search_->setVisible(!all);
    if (all) {
        allText_->setText(QString::number(tracks_.size()) + u" Titel werden bei jedem Sync berücksichtigt."_s);
        area_->setCurrentWidget(allText_);
    } else {
        // The cast gives both branches a common type, as QListView and QLabel pointers do not
        // convert to each other. No rows means either that the library has no values of this kind
        // or that the search matches none.
        area_->setCurrentWidget(model_->rowCount() > 0 ? static_cast<QWidget*>(list_) : empty_);
    }
    // The number counts every ticked value, including those the search hides: with three ticks and
    // a search that shows one of them, the button still starts with "3".
    const QString confirmText = literalButtonText(
        all ? u"Alle Titel übernehmen"_s : QString::number(model_->selected().size()) + u" Auswahl übernehmen"_s);
    if (confirm_->text() != confirmText)
        confirm_->setText(confirmText);
    // Taking all tracks needs no tick; the other kinds need at least one, so an empty choice
    // cannot be confirmed by the button.
    confirm_->setEnabled(all || !model_->selected().isEmpty());
}

QList<ProfileSource> LibrarySyncSourceDialog::result() const
{
    // The whole library is one source with the key "*", whatever the model holds. For other kinds
    // each ticked value gives one source in the order of ticking, and no ticks give an empty list.
    if (kind_ == LibrarySyncSourceKind::all)
        return {ProfileSource::libraryGroup(ProfileSourceType::libraryAll, u"*"_s)};
    QList<ProfileSource> sources;
    const ProfileSourceType type = librarySourceType(kind_);
    for (const QString& value : model_->selected())
        sources.append(ProfileSource::libraryGroup(type, value));
    return sources;
}

} // namespace app

#include "moc_library_source_dialog.cpp"
