/*
 * Asks before taking tracks out of the library, then changes the state in one step and saves it.
 * The confirmed tracks are reduced to their normalised paths, and these alone drive the change:
 * they join the exclusions and are filtered out of the tracks, the queue, the playlists, the
 * opened list and the selection.
 */
#include "library/actions/track_removal.h"

#include "context/page_context.h"
#include "library/library_state.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <QPointer>

namespace app {

namespace {

// Leaves the removed paths out, order kept; the same list when none is in it.
void dropPaths(QStringList& paths, const QSet<QString>& removed)
{
    QStringList kept;
    kept.reserve(paths.size());
    // Entries are normalised only for the comparison; the kept ones stay as they were written.
    for (const QString& path : paths) {
        if (!removed.contains(normalize(path)))
            kept.append(path);
    }
    if (kept.size() != paths.size())
        paths = std::move(kept);
}

} // namespace

QString removalQuestionText(const QList<DesktopLibraryTrack>& tracks)
{
    const QString rest = QStringLiteral(" nur aus der Windows-Mediathek und ihren Playlists entfernt. Die Musikdateien "
                                        "bleiben unverändert auf dem PC.");
    // One track is named by its title, otherwise the count stands in: three tracks begin with "3
    // Titel werden".
    if (tracks.size() == 1)
        return QStringLiteral("„") + tracks.first().title() + QStringLiteral("“ wird") + rest;
    return QString::number(tracks.size()) + QStringLiteral(" Titel werden") + rest;
}

void excludeTracksFromLibrary(PageContext& page, const QStringList& normalizedPaths)
{
    LibraryState& lib = page.library();
    // The list keeps the order for the exclusions, the set makes the many lookups below quick.
    const QSet<QString> paths(normalizedPaths.cbegin(), normalizedPaths.cend());
    page.setState([&] {
        for (const QString& path : normalizedPaths)
            lib.excludedTrackPaths.insert(path);
        QList<DesktopLibraryTrack> kept;
        kept.reserve(lib.libraryTracks().size());
        for (const DesktopLibraryTrack& track : lib.libraryTracks()) {
            if (!paths.contains(track.normalizedPath()))
                kept.append(track);
        }
        // Filtering can only shorten the list, so equal sizes mean that nothing was removed and
        // the library keeps its list.
        if (kept.size() != lib.libraryTracks().size())
            lib.replaceLibraryTracks(std::move(kept));
        page.removeQueueTracks(paths);
        for (MusicPlaylist& list : lib.musicPlaylists)
            dropPaths(list.trackPaths, paths);
        for (AutoPlaylist& list : lib.autoPlaylists)
            dropPaths(list.trackPaths, paths);
        // An opened list would still show the removed rows.
        if (const std::optional<QList<DesktopLibraryTrack>>& opened = *lib.openedLibraryGroupTracks) {
            // `opened` refers into the state, so the new list is built apart and assigned once the
            // loop is done.
            QList<DesktopLibraryTrack> shown;
            for (const DesktopLibraryTrack& track : *opened) {
                if (!paths.contains(track.normalizedPath()))
                    shown.append(track);
            }
            if (shown.size() != opened->size())
                lib.openedLibraryGroupTracks = std::move(shown);
        }
        if (lib.selectedTrack && paths.contains(lib.selectedTrack->normalizedPath()))
            lib.selectedTrack.reset();
    });
}

QCoro::Task<> removeTracksFromLibrary(PageContext& state, QList<DesktopLibraryTrack> tracks)
{
    if (tracks.isEmpty())
        co_return;
    // The page may go while the dialog is open. This pointer then turns null, which the reference
    // could not show.
    const QPointer<PageContext> page(&state);
    const QPointer<QuestionDialog> dialog
        = new QuestionDialog(QStringLiteral("Aus Mediathek entfernen?"), removalQuestionText(tracks),
                             QStringLiteral("Abbrechen"), QStringLiteral("Aus Mediathek entfernen"), {},
                             dialogParentWindow());
    dialog->setObjectName(QStringLiteral("trackRemovalDialog"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    if (!isConfirmed(answer) || !stillShown(page))
        co_return;
    QStringList paths;
    paths.reserve(tracks.size());
    for (const DesktopLibraryTrack& track : tracks)
        paths.append(track.normalizedPath());
    // The state changes before the save starts, so that the save covers the removal.
    excludeTracksFromLibrary(state, paths);
    co_await state.saveDesktopLibraryAndLogFailure();
}

} // namespace app
