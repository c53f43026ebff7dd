/*
 * Builds the playlists page: a card of four command buttons at the top, then a replaceable block
 * with one section for own playlists and one for auto playlists. refresh() compares the library's
 * track revision and both lists with the copies taken at the last build and calls
 * rebuildSections() when one differs. Rows hold an id and a position rather than a record, so a
 * click looks the playlist up again in the library at that moment. The free functions turn a
 * playlist's data into subtitle text, a row and a titled card.
 */
#include "library/playlists/playlists_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/playlists/auto_playlist_dialog.h"
#include "library/playlists/manual_playlist_dialog.h"
#include "library/playlists/playlists_page_tile.h"
#include "library/table/library_tracks_page.h"
#include "ui/card.h"
#include "ui/flow_box.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

// Rules that are not set add no part, so a list without rules shows the bare count. With 12
// tracks, the genres Rock and Pop and a yearFrom of 1990 alone, the result is "12 Titel · Rock,
// Pop · 1990–…".
QString autoPlaylistSubtitle(const AutoPlaylist& list, qsizetype trackCount)
{
    QStringList parts;
    if (!list.sourcePlaylistPath.isEmpty())
        parts << QStringLiteral("Datei-Auto-Playlist");
    if (!list.genres.isEmpty())
        parts << list.genres.items().join(QStringLiteral(", "));
    // One bound is enough to show the range; the open side becomes an ellipsis, so a yearTo of
    // 1999 alone reads "…–1999".
    if (list.yearFrom || list.yearTo) {
        const QString ellipsis = QStringLiteral("…");
        parts << (list.yearFrom ? QString::number(*list.yearFrom) : ellipsis) + QStringLiteral("–")
                     + (list.yearTo ? QString::number(*list.yearTo) : ellipsis);
    }
    if (!list.artistContains.isEmpty())
        parts << QStringLiteral("Interpret: ") + list.artistContains;
    if (list.minimumRating)
        parts << QStringLiteral("ab ") + QString::number(*list.minimumRating) + QStringLiteral(" ★");
    QString subtitle = QString::number(trackCount) + QStringLiteral(" Titel");
    if (!parts.isEmpty())
        subtitle += QStringLiteral(" · ") + parts.join(QStringLiteral(" · "));
    return subtitle;
}

QWidget* playlistSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent)
{
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (rows.isEmpty()) {
        auto* hint = new QLabel(QStringLiteral("Über die Schaltflächen oben kannst du eine neue Playlist anlegen."), body);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    // Adding a row to the layout also makes body its parent, so rows created without a parent are
    // owned from here on.
    for (QWidget* row : rows)
        layout->addWidget(row);
    // The title becomes part of the sentence: "Auto-Playlists" without rows reads "Noch keine
    // Auto-Playlists angelegt.", with three rows "3 vorhanden.".
    const QString subtitle = rows.isEmpty() ? QStringLiteral("Noch keine ") + title + QStringLiteral(" angelegt.")
                                            : QString::number(rows.size()) + QStringLiteral(" vorhanden.");
    return new Card(QStringLiteral("queue_music"), title, subtitle, body, parent);
}

QWidget* playlistTile(const QString& name, const QString& subtitle, std::function<void()> edit,
                      std::function<void()> open, std::function<void()> play, std::function<void()> remove,
                      QWidget* parent)
{
    std::vector<PlaylistTile::Button> buttons;
    // open is copied here because the tile needs it once more for clicks on the row; only that
    // last use may move it. The order of these calls is the order in which the tile draws the
    // buttons and Tab walks through them.
    buttons.push_back({QStringLiteral("playlist_play"), QStringLiteral("Playlist öffnen"), open});
    buttons.push_back({QStringLiteral("play_arrow"), QStringLiteral("Wiedergeben"), std::move(play)});
    buttons.push_back({QStringLiteral("edit"), QStringLiteral("Playlist bearbeiten"), std::move(edit)});
    buttons.push_back({QStringLiteral("delete_outline"), QStringLiteral("Playlist löschen"), std::move(remove)});
    return new PlaylistTile(name, subtitle, std::move(buttons), std::move(open), parent);
}

PlaylistsPage::PlaylistsPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(QStringLiteral("playlistsPage"));
    column_ = new QVBoxLayout(content());
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
    auto* buttons = new FlowBox();
    create_ = new QPushButton(QStringLiteral("Playlist erstellen"), buttons);
    createAuto_ = new QPushButton(QStringLiteral("Auto-Playlist erstellen"), buttons);
    import_ = new QPushButton(QStringLiteral("Playlist-Datei importieren"), buttons);
    refresh_ = new QPushButton(QStringLiteral("Auto-Playlists aktualisieren"), buttons);
    for (QPushButton* button : {create_, createAuto_, import_, refresh_})
        buttons->add(button);
    column_->addWidget(new Card(QStringLiteral("playlist_play"), QStringLiteral("Playlists"),
                                QStringLiteral("Eigene Listen enthalten von dir ausgewählte Songs. Auto-Playlists werden "
                                               "nach deinen Regeln automatisch gepflegt."),
                                buttons));
    // The stretch takes the spare height and keeps the cards at the top. rebuildSections() relies
    // on it being the last item and inserts its block before it.
    column_->addStretch(1);

    // The lambdas hold a plain pointer, so the context must outlive the page. The connections
    // themselves end with the page, their context object.
    PageContext* state = &page_;
    connect(create_, &QPushButton::clicked, this, [state] { detach(showManualPlaylistDialog(*state, std::nullopt)); });
    connect(createAuto_, &QPushButton::clicked, this, [state] { detach(showAutoPlaylistDialog(*state, std::nullopt)); });
    connect(import_, &QPushButton::clicked, this, [state] { detach(state->library().importLibraryPlaylists()); });
    connect(refresh_, &QPushButton::clicked, this, [state] { detach(state->library().refreshAutoPlaylists(true)); });
    // This comes last because refresh() uses the buttons and the column set up above.
    refresh();
}

void PlaylistsPage::refresh()
{
    const LibraryState& lib = page_.library();
    const bool hasTracks = !lib.libraryTracks().isEmpty();
    // The buttons are updated ahead of the early return, so they follow the library on each call,
    // even when the sections stay as they are.
    create_->setEnabled(hasTracks);
    createAuto_->setEnabled(hasTracks);
    import_->setEnabled(hasTracks);
    // built_ forces the first build. Without it, an empty library at revision 0 would equal the
    // members' initial values, and the hints for empty sections would not appear.
    if (built_ && shownRevision_ == lib.libraryTracksRevision() && shownOwn_ == lib.musicPlaylists
        && shownAuto_ == lib.autoPlaylists)
        return;
    built_ = true;
    shownRevision_ = lib.libraryTracksRevision();
    // QList shares its data until one side changes, so these copies cost little, and a later edit
    // in the library leaves them as they were shown.
    shownOwn_ = lib.musicPlaylists;
    shownAuto_ = lib.autoPlaylists;
    rebuildSections();
}

void PlaylistsPage::rebuildSections()
{
    // Deleting the block removes it from the column and destroys the cards and rows inside it. On
    // the first build the pointer is null and nothing happens.
    delete sections_;
    sections_ = new QWidget();
    auto* layout = new QVBoxLayout(sections_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    LibraryState& lib = page_.library();
    // The row actions check this guarded pointer, which becomes null when the context is
    // destroyed.
    const QPointer<PageContext> state(&page_);

    // Tracks are resolved when a row is used; building the page only counts them.
    const std::vector<qsizetype> counts = lib.playlistTrackCounts();
    QList<QWidget*> own;
    for (qsizetype i = 0; i < lib.musicPlaylists.size(); ++i) {
        const MusicPlaylist& playlist = lib.musicPlaylists[i];
        // The id is copied for the lambdas, since the reference above may no longer be valid by
        // the time of a click.
        const QString id = playlist.id;
        // Each action takes the record at this position if it still has the id.
        const auto current = [state, id, i]() -> const MusicPlaylist* {
            if (!state)
                return nullptr;
            // A negative index means that the record was not found; the action then does nothing.
            // The pointer leads into the live list, so it is used at once and not kept.
            const qsizetype at = playlistIndex(state->library().musicPlaylists, i, id);
            return at < 0 ? nullptr : &state->library().musicPlaylists[at];
        };
        own << playlistTile(
            playlist.name, QString::number(counts[size_t(i)]) + QStringLiteral(" Titel"),
            [state, id, i] { if (state) state->library().editMusicPlaylist(id, i); },
            [state, current] {
                if (const MusicPlaylist* p = current())
                    state->library().openPlaylistTracks(p->name, state->library().tracksForPaths(p->trackPaths));
            },
            [state, current] {
                if (const MusicPlaylist* p = current())
                    state->playPlaylistTracks(state->library().tracksForPaths(p->trackPaths));
            },
            [state, id, i] { if (state) state->library().askRemoveMusicPlaylist(id, i); });
    }
    layout->addWidget(playlistSection(QStringLiteral("Eigene Playlists"), own));

    QList<QWidget*> autos;
    for (qsizetype i = 0; i < lib.autoPlaylists.size(); ++i) {
        const AutoPlaylist& list = lib.autoPlaylists[i];
        const QString id = list.id;
        const auto current = [state, id, i]() -> const AutoPlaylist* {
            if (!state)
                return nullptr;
            const qsizetype at = playlistIndex(state->library().autoPlaylists, i, id);
            return at < 0 ? nullptr : &state->library().autoPlaylists[at];
        };
        // counts holds the own playlists first and the auto playlists after them: with 3 own
        // lists, the first auto list reads counts[3]. Both loops must keep this order.
        autos << playlistTile(
            list.name, autoPlaylistSubtitle(list, counts[size_t(lib.musicPlaylists.size() + i)]),
            [state, id, i] { if (state) state->library().editAutoPlaylist(id, i); },
            [state, current] {
                if (const AutoPlaylist* p = current())
                    detach(state->library().openAutoPlaylist(*p));
            },
            [state, current] {
                if (const AutoPlaylist* p = current())
                    state->playPlaylistTracks(state->library().tracksForPaths(p->trackPaths));
            },
            [state, id, i] { if (state) state->library().askRemoveAutoPlaylist(id, i); });
    }
    layout->addWidget(playlistSection(QStringLiteral("Auto-Playlists"), autos));
    // Index 1 is the place between the button card and the stretch.
    column_->insertWidget(1, sections_);
}

QWidget* playlistsPage(PageContext& page) { return new PlaylistsPage(page); }

} // namespace app

#include "moc_playlists_page.cpp"
