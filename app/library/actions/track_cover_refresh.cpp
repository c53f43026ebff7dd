/*
 * Reads a track's cover again from its folder or file and puts the result into the library.
 * findCoverForTrack does the search in the pool and returns a path or an error text;
 * refreshTrackCover awaits it, updates the entry and the selected track, drops the cached picture
 * and saves.
 */
#include "library/actions/track_cover_refresh.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"
#include "library/cover_loader.h"
#include "library/library_state.h"
#include "library/tags/track_covers.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <exception>

namespace app {

QCoro::Task<CoverSearch> findCoverForTrack(QString trackPath)
{
    // The job catches everything itself and turns it into text, so a failing lookup reaches the
    // caller as a CoverSearch with error set.
    auto job = [trackPath]() -> CoverSearch {
        try {
            QString found = findTrackCover(trackPath);
            if (found.isEmpty())
                found = extractEmbeddedCover(trackPath);
            return {found, {}};
        } catch (...) {
            return {{}, errorMessage(std::current_exception())};
        }
    };
    co_return co_await runInPool(std::move(job));
}

QCoro::Task<> refreshTrackCover(PageContext& state, DesktopLibraryTrack track)
{
    const QPointer<PageContext> page(&state);
    const auto fail = [page](const QString& error) {
        // This tests only that the page object still exists, so the log line does not depend on
        // stillShown.
        if (!page)
            return;
        page->log(QStringLiteral("Cover konnte nicht neu eingelesen werden: ") + error);
        page->showSnackBar(QStringLiteral("Cover konnte nicht eingelesen werden."));
    };
    auto searching = findCoverForTrack(track.path());
    const CoverSearch found = co_await searching;
    // Tested before the path, because a failed search also has an empty coverPath and would be
    // reported as no cover found.
    if (!found.error.isEmpty()) {
        fail(found.error);
        co_return;
    }
    if (found.coverPath.isEmpty()) {
        if (stillShown(page))
            state.showSnackBar(QStringLiteral("In der Datei oder im Ordner wurde kein Cover gefunden."));
        co_return;
    }
    if (!stillShown(page))
        co_return;
    LibraryState& lib = state.library();
    DesktopLibraryTrack::Changes changes;
    changes.coverPath = found.coverPath;
    state.setState([&] {
        // The entry as it is now: a play counted since the menu closed stays counted.
        if (const DesktopLibraryTrack* entry = lib.trackForNormalizedPath(track.normalizedPath()))
            lib.replaceLibraryTrack(lib.libraryIndexOf(entry), entry->copyWith(changes));
        // selectedTrack holds its own track, so it needs the change as well.
        if (lib.selectedTrack && lib.selectedTrack->path() == track.path())
            lib.selectedTrack = lib.selectedTrack->copyWith(changes);
    });
    // The same path may hold a new picture now.
    CoverLoader::instance().forget(found.coverPath);
    auto saving = state.saveDesktopLibrary();
    const QString error = co_await saving;
    if (!error.isEmpty()) {
        fail(error);
        co_return;
    }
    if (stillShown(page))
        state.showSnackBar(QStringLiteral("Cover wurde neu eingelesen."));
}

} // namespace app
