/*
 * Builds the playlists page from ordinary child widgets: a card of command buttons, then one
 * section each for own and auto playlists, whose rows consist of labels and tool buttons.
 * refresh() is the entry point for changes; it sets the command buttons and has the sections
 * rebuilt when the track revision or one of the lists differs from what was last shown. A rebuild
 * throws away the old rows and counts the tracks of each list anew. The row actions keep an id and
 * a position and go through the library when clicked, so they work on its present records.
 */
#include "library/playlists_page.h"

#include "core/task.h"
#include "library/auto_playlist_dialog.h"
#include "library/library_state.h"
#include "library/library_tracks_page.h"
#include "library/manual_playlist_dialog.h"
#include "shell/sync_page_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/flow_box.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

namespace {

// A row that opens on a click of its own surface.
class PlaylistTile : public QFrame {
public:
    // open_ is called without a check, so it must hold a function.
    PlaylistTile(std::function<void()> open, QWidget* parent) : QFrame(parent), open_(std::move(open))
    {
        setObjectName(QStringLiteral("playlistTile"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tool buttons handle their own clicks, while the name label passes its mouse events on to
    // the tile. The rectangle test drops a press that was dragged off the row before the release.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            open_();
    }

private:
    std::function<void()> open_;
};

QToolButton* tileButton(const QString& glyph, const QString& tooltip, std::function<void()> action, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(icon(glyph, 20, themeColors().onSurfaceVariant));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    // The button is also the context object, so the connection and the action stored in it end
    // with the button.
    QObject::connect(button, &QToolButton::clicked, button, std::move(action));
    return button;
}

} // namespace

// The parts have a fixed order: source file, genres, years, artist, rating. With 40 tracks, the
// artist text "Trio" and a minimum rating of 4, the result is "40 Titel · Interpret: Trio · ab 4
// ★".
QString autoPlaylistSubtitle(const AutoPlaylist& list, qsizetype trackCount)
{
    QStringList parts;
    // The row says only that a source file is set; its path is not shown.
    if (!list.sourcePlaylistPath.isEmpty())
        parts << QStringLiteral("Datei-Auto-Playlist");
    if (!list.genres.isEmpty())
        parts << list.genres.items().join(QStringLiteral(", "));
    // Both bounds give "1990–1999"; with yearFrom alone the end is left open as "1990–…".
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
    // body is created without a parent and handed to the card at the end, together with all that
    // was laid out in it.
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (rows.isEmpty()) {
        auto* hint = new QLabel(QStringLiteral("Über die Schaltflächen oben kannst du eine neue Playlist anlegen."), body);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    // The layout makes body the parent of each row, which is how rows passed without a parent get
    // an owner.
    for (QWidget* row : rows)
        layout->addWidget(row);
    // The title is built into the text for an empty section, so it has to be a plural that fits
    // after "Noch keine"; otherwise the number of rows is shown, such as "5 vorhanden.".
    const QString subtitle = rows.isEmpty() ? QStringLiteral("Noch keine ") + title + QStringLiteral(" angelegt.")
                                            : QString::number(rows.size()) + QStringLiteral(" vorhanden.");
    return new Card(QStringLiteral("queue_music"), title, subtitle, body, parent);
}

QWidget* playlistTile(const QString& name, const QString& subtitle, std::function<void()> edit,
                      std::function<void()> open, std::function<void()> play, std::function<void()> remove,
                      QWidget* parent)
{
    // The tile receives a copy of open, because the first button below runs the same action. The
    // other three actions have a single user and are moved.
    auto* tile = new PlaylistTile(open, parent);
    auto* layout = new QHBoxLayout(tile);
    layout->setContentsMargins(8, 6, 4, 6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(name, tile);
    title->setObjectName(QStringLiteral("playlistTileName"));
    // Names are shown as typed. With automatic detection, a name containing markup could be read
    // as rich text and lose characters.
    title->setTextFormat(Qt::PlainText);
    title->setFont(themeFont(TextRole::TitleSmall));
    texts->addWidget(title);
    auto* sub = new ElidedLabel(subtitle, themeFont(TextRole::BodyMedium), 2, themeColors().onSurfaceVariant, tile);
    sub->setObjectName(QStringLiteral("playlistTileSubtitle"));
    texts->addWidget(sub);
    // The texts are the only item with a stretch factor, so they take the spare width and the
    // buttons stay together at the right edge.
    layout->addLayout(texts, 1);
    layout->addWidget(tileButton(QStringLiteral("playlist_play"), QStringLiteral("Playlist öffnen"), open, tile));
    layout->addWidget(tileButton(QStringLiteral("play_arrow"), QStringLiteral("Wiedergeben"), std::move(play), tile));
    layout->addWidget(tileButton(QStringLiteral("edit"), QStringLiteral("Playlist bearbeiten"), std::move(edit), tile));
    layout->addWidget(tileButton(QStringLiteral("delete_outline"), QStringLiteral("Playlist löschen"), std::move(remove), tile));
    return tile;
}

PlaylistsPage::PlaylistsPage(SyncPageState& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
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
    // This stretch stays the last item of the column and absorbs the height the cards do not need;
    // the sections are later inserted above it.
    column_->addStretch(1);

    // A plain pointer is enough for these four as long as the state outlives the page, which the
    // reference in page_ requires as well.
    SyncPageState* state = &page_;
    connect(create_, &QPushButton::clicked, this, [state] { detach(showManualPlaylistDialog(*state, std::nullopt)); });
    connect(createAuto_, &QPushButton::clicked, this, [state] { detach(showAutoPlaylistDialog(*state, std::nullopt)); });
    connect(import_, &QPushButton::clicked, this, [state] { detach(state->library().importLibraryPlaylists()); });
    connect(refresh_, &QPushButton::clicked, this, [state] { detach(state->library().refreshAutoPlaylists(true)); });
    // The first fill needs the column and the buttons to exist, so it ends the constructor.
    refresh();
}

void PlaylistsPage::refresh()
{
    const LibraryState& lib = page_.library();
    const bool hasTracks = !lib.libraryTracks().isEmpty();
    // Creating and importing need tracks in the library. This runs before the comparison below, so
    // the buttons are right even when nothing is rebuilt.
    create_->setEnabled(hasTracks);
    createAuto_->setEnabled(hasTracks);
    import_->setEnabled(hasTracks);
    // The cheap comparison of the revision comes before the two lists. built_ covers the first
    // call, when an empty library could equal the initial members and leave the page without its
    // sections.
    if (built_ && shownRevision_ == lib.libraryTracksRevision() && shownOwn_ == lib.musicPlaylists
        && shownAuto_ == lib.autoPlaylists)
        return;
    built_ = true;
    // These values describe what the rows are about to show. They must be updated with each
    // rebuild, or the next refresh() would compare with an older state and build again for
    // nothing.
    shownRevision_ = lib.libraryTracksRevision();
    shownOwn_ = lib.musicPlaylists;
    shownAuto_ = lib.autoPlaylists;
    rebuildSections();
}

void PlaylistsPage::rebuildSections()
{
    // The old block goes first, and its rows with it; the column drops a deleted widget by itself.
    // Deleting the null pointer of the first build does nothing.
    delete sections_;
    sections_ = new QWidget();
    auto* layout = new QVBoxLayout(sections_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    LibraryState& lib = page_.library();
    // Unlike the reference page_, this pointer can be tested: it turns null when the state is
    // destroyed, and the row actions then do nothing.
    const QPointer<SyncPageState> state(&page_);

    // Tracks are resolved when a row is used; building the page only counts them.
    QList<QWidget*> own;
    for (qsizetype i = 0; i < lib.musicPlaylists.size(); ++i) {
        const MusicPlaylist& playlist = lib.musicPlaylists[i];
        // The lambdas take the id by value, because the list may have changed or moved its records
        // before a click.
        const QString id = playlist.id;
        // Each action takes the record at this position if it still has the id.
        const auto current = [state, id, i]() -> const MusicPlaylist* {
            if (!state)
                return nullptr;
            // Position and id are both passed on, and a negative result means there is no such
            // record any more. The pointer returned leads into the library's own list and is valid
            // only until that list changes, so each action fetches it afresh.
            const qsizetype at = playlistIndex(state->library().musicPlaylists, i, id);
            return at < 0 ? nullptr : &state->library().musicPlaylists[at];
        };
        // Counting happens here for each row, so a build takes longer with more paths; the early
        // return in refresh() avoids this when nothing has changed.
        own << playlistTile(
            playlist.name, QString::number(lib.countTracksForPaths(playlist.trackPaths)) + QStringLiteral(" Titel"),
            [state, id, i] { if (state) state->library().editMusicPlaylist(id, i); },
            [state, current] {
                if (const MusicPlaylist* p = current())
                    state->library().openPlaylistTracks(p->name, state->library().tracksForPaths(p->trackPaths));
            },
            [state, current] {
                if (const MusicPlaylist* p = current())
                    state->playPlaylistTracks(state->library().tracksForPaths(p->trackPaths));
            },
            [state, id, i] { if (state) state->library().removeMusicPlaylist(id, i); });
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
        // Auto playlists get their rules in the subtitle, where own playlists show the count
        // alone.
        autos << playlistTile(
            list.name, autoPlaylistSubtitle(list, lib.countTracksForPaths(list.trackPaths)),
            [state, id, i] { if (state) state->library().editAutoPlaylist(id, i); },
            [state, current] {
                // Opening hands the whole record to openAutoPlaylist(), while playing below uses
                // the paths already stored in the record.
                if (const AutoPlaylist* p = current())
                    detach(state->library().openAutoPlaylist(*p));
            },
            [state, current] {
                if (const AutoPlaylist* p = current())
                    state->playPlaylistTracks(state->library().tracksForPaths(p->trackPaths));
            },
            [state, id, i] { if (state) state->library().removeAutoPlaylist(id, i); });
    }
    layout->addWidget(playlistSection(QStringLiteral("Auto-Playlists"), autos));
    // The finished block goes to index 1, after the button card at index 0 and before the stretch.
    column_->insertWidget(1, sections_);
}

// The page has no parent yet; the caller has to place it in a widget tree or delete it.
QWidget* playlistsPage(SyncPageState& page) { return new PlaylistsPage(page); }

} // namespace app
