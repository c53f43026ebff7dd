/*
 * Builds the page on which the music for the next sync is chosen and keeps it in step with the
 * sync state. The buttons only call operations of SyncState; the selection itself is not edited
 * here. Changes become visible when SourcesPage::refresh reads the state again, refreshes the list
 * card and then writes the counter chips. The list card passes the songs to a model that resets
 * only for a different list, and it adds up the bytes at that same moment. The card must therefore
 * be refreshed before the size chip asks it for the total.
 */
#include "sync/screens/sources_page.h"

#include "context/page_context.h"
#include "core/release_in_pool.h"
#include "core/task.h"
#include "sync/screens/profile_sources_card.h"
#include "sync/screens/sync_list_rows.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/flow_box.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QPushButton* tonalButton(const QString& iconName, const QString& text, QWidget* parent)
{
    const ThemeColors& colors = themeColors();
    auto* button = new QPushButton(icon(iconName, 18, colors.onSecondaryContainer), literalButtonText(text), parent);
    // The disabled colours go in as #AARRGGBB: a plain name() leaves the alpha out, so 0.12 and
    // 0.38 would come out as opaque colours.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; padding: 8px "
                                         "16px; } QPushButton:disabled { background: %3; color: %4; }")
                              .arg(colors.secondaryContainer.name(), colors.onSecondaryContainer.name(),
                                   withAlpha(colors.onSurface, 0.12).name(QColor::HexArgb),
                                   withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb)));
    return button;
}

} // namespace

// ---- selected songs ----------------------------------------------------------------------

bool SelectedSongsModel::setSongs(const QList<SyncSong>& songs)
{
    // Compares length and buffer, not the songs. The model holds a share of the list, so a write
    // to the state's list detaches it and gives it another buffer, even when the length stays the
    // same. A list built anew from equal songs also causes a reset, which costs a little time but
    // shows the right rows.
    if (songs.size() == songs_.size() && songs.constData() == songs_.constData())
        return false;
    // The exchange has to lie between begin and end: the views drop their indexes and ask for the
    // rows again once the reset ends.
    beginResetModel();
    // The old list may be the last holder of tens of thousands of songs.
    releaseInPool(std::exchange(songs_, songs));
    endResetModel();
    return true;
}

int SelectedSongsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this flat list, and rows have no children; returning the size
    // there too would describe an endless tree.
    return parent.isValid() ? 0 : int(songs_.size());
}

QVariant SelectedSongsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= songs_.size())
        return {};
    const SyncSong& song = songs_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return song.title;
    // A missing artist and an empty one are the same case here, and both show the file name. The
    // dereference is reached only when the artist holds text.
    case SyncRowSubtitleRole: return song.artist.value_or(QString()).isEmpty() ? song.fileName : *song.artist;
    case SyncRowTrailingRole: return formatBytes(song.sizeBytes);
    case SyncRowIconRole: return u"music_note"_s;
    case Qt::ToolTipRole: return song.sourcePath;
    default: return {};
    }
}

SelectedSourcesList::SelectedSourcesList(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    empty_ = new QLabel(u"Nutze oben „Aus Mediathek auswählen“ oder füge Songs, Ordner und Playlists hinzu."_s, body);
    empty_->setObjectName(u"selectedSourcesEmpty"_s);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(0, 14, 0, 14);
    QPalette palette = empty_->palette();
    palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    empty_->setPalette(palette);
    layout->addWidget(empty_);
    list_ = syncRowList(new SyncRowDelegate(SyncRowDelegate::Kind::plain), body);
    list_->setObjectName(u"selectedSourcesList"_s);
    // The height is the same for one song and for thousands; longer lists scroll inside it, and
    // the page does not grow.
    list_->setFixedHeight(280);
    // The model is a child of the view because setModel takes no ownership; this way the two are
    // destroyed together.
    model_ = new SelectedSongsModel(list_);
    list_->setModel(model_);
    layout->addWidget(list_);
    // The blank subtitle only holds the place until refresh() sets the real texts through
    // setCardTexts.
    card_ = new Card(u"queue_music"_s, u"Ausgewählte Inhalte"_s, u" "_s, body, this);
    card_->setObjectName(u"selectedSourcesCard"_s);
    outer->addWidget(card_);
    // Has to come last, since it uses card_, empty_, list_ and model_, which have no initial
    // values in the class.
    refresh();
}

void SelectedSourcesList::refresh()
{
    const QList<SyncSong>& songs = page_.sync().syncSongs;
    // The sum is taken again only when the model took over a new list: songs of 3,000,000 and
    // 4,500,000 bytes give 7,500,000. Otherwise the old total still fits, and for a selection that
    // is empty from the start it is the initial 0.
    if (model_->setSongs(songs)) {
        bytes_ = 0;
        for (const SyncSong& song : songs)
            bytes_ += song.sizeBytes;
    }
    const bool empty = songs.isEmpty();
    setCardTexts(*card_, u"Ausgewählte Inhalte"_s,
                 empty ? u"Noch keine Musik ausgewählt."_s
                       : u"Diese Dateien werden beim nächsten Abgleich berücksichtigt."_s);
    empty_->setVisible(empty);
    list_->setVisible(!empty);
}

// ---- the page ----------------------------------------------------------------------------

SourcesPage::SourcesPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(u"sourcesPage"_s);
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(18);
    auto* buttons = new FlowBox(body);
    addSongs_ = tonalButton(u"audio_file"_s, u"Songs hinzufügen"_s, buttons);
    addFolder_ = tonalButton(u"create_new_folder"_s, u"Ordner hinzufügen"_s, buttons);
    addPlaylists_ = tonalButton(u"playlist_add"_s, u"Playlist hinzufügen"_s, buttons);
    fromLibrary_ = filledButton(u"library_music"_s, u"Aus Mediathek auswählen"_s, buttons);
    playerPlaylists_ = filledButton(u"playlist_add_check"_s, u"Player-Playlist hinzufügen"_s, buttons);
    clear_ = outlinedButton(u"cleaning_services"_s, u"Auswahl leeren"_s, buttons);
    addSongs_->setObjectName(u"addSongsButton"_s);
    addFolder_->setObjectName(u"addFolderButton"_s);
    addPlaylists_->setObjectName(u"addPlaylistsButton"_s);
    fromLibrary_->setObjectName(u"addFromLibraryButton"_s);
    playerPlaylists_->setObjectName(u"addPlayerPlaylistsButton"_s);
    clear_->setObjectName(u"clearSourcesButton"_s);
    // With page_ as context object the connections end when the page context is destroyed, so no
    // later click calls into it. The handler is no coroutine and cannot wait for the task, so it
    // detaches it and returns at once.
    connect(addSongs_, &QPushButton::clicked, &page_, [this] { detach(page_.sync().addSongs()); });
    connect(addFolder_, &QPushButton::clicked, &page_, [this] { detach(page_.sync().addFolder()); });
    connect(addPlaylists_, &QPushButton::clicked, &page_, [this] { detach(page_.sync().addPlaylists()); });
    connect(fromLibrary_, &QPushButton::clicked, &page_,
            [this] { detach(page_.sync().addFromMusicLibrary(LibrarySyncSourceKind::all)); });
    connect(playerPlaylists_, &QPushButton::clicked, &page_,
            [this] { detach(page_.sync().addPlayerPlaylistsToSync()); });
    connect(clear_, &QPushButton::clicked, &page_, [this] { page_.sync().clearSources(); });
    for (QPushButton* button : {addSongs_, addFolder_, addPlaylists_, fromLibrary_, playerPlaylists_, clear_})
        buttons->add(button);
    bodyColumn->addWidget(buttons);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    songsChip_ = new SyncChip(u"library_music"_s, QString(), body);
    songsChip_->setObjectName(u"sourcesChipSongs"_s);
    playlistsChip_ = new SyncChip(u"queue_music"_s, QString(), body);
    playlistsChip_->setObjectName(u"sourcesChipPlaylists"_s);
    sizeChip_ = new SyncChip(u"storage"_s, QString(), body);
    sizeChip_->setObjectName(u"sourcesChipSize"_s);
    chips->addWidget(songsChip_);
    chips->addWidget(playlistsChip_);
    chips->addWidget(sizeChip_);
    chips->addStretch();
    bodyColumn->addLayout(chips);
    auto* sourcesCard = new Card(
        u"folder_copy"_s, u"Musikquellen für den nächsten Sync"_s,
        u"Wähle Musik direkt aus deiner Mediathek – einschließlich deiner im Player gespeicherten Playlists – oder "
        "füge weiterhin einzelne Songs, Ordner und Playlist-Dateien hinzu. Doppelte Dateien werden automatisch nur "
        "einmal berücksichtigt."_s,
        body, content());
    sourcesCard->setObjectName(u"sourcesCard"_s);
    column->addWidget(sourcesCard);
    // No member keeps this card, and refresh() does not reach it.
    column->addWidget(profileSourcesCard(page_, content()));
    selected_ = new SelectedSourcesList(page_, content());
    column->addWidget(selected_);
    column->addStretch();
    refresh();
}

void SourcesPage::refresh()
{
    const SyncState& sync = page_.sync();
    // Adding is barred while the phone is busy and during a sync, clearing only during a sync.
    // With phoneBusy set and no sync running, the five add buttons are grey while "Auswahl leeren"
    // still works.
    const bool adding = !sync.phoneBusy && !sync.syncRunning;
    for (QPushButton* button : {addSongs_, addFolder_, addPlaylists_, fromLibrary_, playerPlaylists_})
        button->setEnabled(adding);
    clear_->setEnabled(!sync.syncRunning);
    selected_->refresh();
    songsChip_->setText(QString::number(sync.syncSongs.size()) + u" Songs"_s);
    playlistsChip_->setText(QString::number(sync.syncPlaylists.size()) + u" Playlists"_s);
    sizeChip_->setText(formatBytes(selected_->selectedBytes()));
}

} // namespace app

#include "moc_sources_page.cpp"
