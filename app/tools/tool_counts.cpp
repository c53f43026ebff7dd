/*
 * Keeps the figures of the tool cards and recounts only what a changed library revision or
 * selection has made stale.
 */
#include "tools/tool_counts.h"

#include "library/library_state.h"
#include "tools/tools_state.h"

#include <algorithm>

namespace app {

namespace {

// The negated comparison also counts a NaN tempo as lacking.
bool lacksTempo(const DesktopLibraryTrack& track) { return !track.bpm() || !(*track.bpm() > 0); }

} // namespace

void ToolCounts::update(const LibraryState& library)
{
    const QList<QString>& paths = library.librarySelection.items();
    if (revision == library.libraryTracksRevision() && selectionPaths == paths)
        return;
    const QList<DesktopLibraryTrack>& tracks = library.libraryTracks();
    // The pass over the whole library runs only for a new revision; a changed selection alone
    // costs just one lookup per selected path.
    if (revision != library.libraryTracksRevision()) {
        libraryTracks = tracks.size();
        withoutTempo = std::count_if(tracks.cbegin(), tracks.cend(), lacksTempo);
    }
    selectedTracks = 0;
    selectedWithoutTempo = false;
    for (const QString& path : paths) {
        const DesktopLibraryTrack* track = library.trackForNormalizedPath(path);
        // A selected path the library no longer holds is not counted: three paths with one gone
        // give 2.
        if (!track)
            continue;
        ++selectedTracks;
        selectedWithoutTempo = selectedWithoutTempo || lacksTempo(*track);
    }
    revision = library.libraryTracksRevision();
    selectionPaths = paths;
}

void ToolCounts::updateUnlessBothRun(const ToolsState& tools, const LibraryState& library)
{
    if (tools.metadataEnrichmentRunning && tools.bpmAnalysisRunning)
        return;
    update(library);
}

} // namespace app
