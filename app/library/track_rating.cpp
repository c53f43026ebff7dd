/*
 * Takes a star rating from a popup menu and carries it into the MP3 tag, then the library entry,
 * selection and queue, then the auto playlists and the saved library. A tag error ends the chain
 * before the library changes, while a failed save is only reported and the new rating stays in
 * memory. The page may go away during a wait, so it is checked before the state is used again.
 */
#include "library/library_state.h"

#include "library/mp3_tag_writer.h"
#include "ui/dialog_actions.h"
#include "shell/page_state_fwd.h"
#include "shell/sync_page_state.h"

#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace app {

namespace {

QString starsCaption(int stars)
{
    return QString::number(stars) + (stars == 1 ? QStringLiteral(" Stern") : QStringLiteral(" Sterne"));
}

} // namespace

QCoro::Task<> LibraryState::showRatingMenu(DesktopLibraryTrack track, QPoint globalPosition)
{
    const QPointer<SyncPageState> page(&page_);
    // Owned here, so nothing else can delete it while it is awaited.
    const std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
    // Clearing is the text "0", which differs from the empty choice that ends the coroutine below.
    menu->addAction(QStringLiteral("Bewertung löschen"))->setData(QStringLiteral("0"));
    for (int stars = 1; stars <= 5; ++stars)
        menu->addAction(starsCaption(stars))->setData(QString::number(stars));
    auto choosing = popupMenuChoice(menu.get(), globalPosition);
    const QString choice = co_await choosing;
    if (choice.isEmpty() || !stillShown(page))
        co_return;
    auto setting = setTrackRating(std::move(track), choice.toInt());
    co_await setting;
}

QCoro::Task<> LibraryState::setTrackRating(DesktopLibraryTrack track, qint64 stars)
{
    const QPointer<SyncPageState> page(&page_);
    // Tag and library get the same clamped value: 7 becomes 5, -1 becomes 0.
    stars = std::clamp<qint64>(stars, 0, 5);
    const auto fail = [this, page](const QString& error) {
        if (stillShown(page))
            page_.showSnackBar(QStringLiteral("Bewertung konnte nicht gespeichert werden: ") + error);
    };
    if (track.path().toLower().endsWith(QLatin1String(".mp3"))) {
        auto writing = writeEmbeddedRating(track.path(), stars);
        const TagWriteResult written = co_await writing;
        if (!written.error.isEmpty()) {
            fail(written.error); // the library stays as it was
            co_return;
        }
    }
    if (!stillShown(page))
        co_return;
    // Looked up only after the wait, as the library may have changed meanwhile; a track no longer
    // in it ends here.
    const DesktopLibraryTrack* entry = trackForNormalizedPath(track.normalizedPath());
    if (!entry)
        co_return;
    // The entry points into the list, so the subtraction gives its index.
    const qsizetype index = entry - libraryTracks_.constData();
    DesktopLibraryTrack::Changes changes;
    changes.rating = stars;
    // Copied from the current entry, not the passed track, so other changes made meanwhile are
    // kept.
    const DesktopLibraryTrack rated = entry->copyWith(changes);
    page_.setState([&] {
        replaceLibraryTrack(index, rated);
        if (selectedTrack && selectedTrack->path() == track.path())
            selectedTrack = rated;
        page_.updateQueueTrack(rated);
    });
    auto refreshing = refreshAutoPlaylists(false);
    co_await refreshing;
    if (!stillShown(page))
        co_return;
    auto saving = page_.saveDesktopLibrary();
    const QString error = co_await saving;
    if (!error.isEmpty())
        fail(error);
}

} // namespace app
