#pragma once

#include "app_export.h"

#include <QList>
#include <QString>

namespace app {

class LibraryState;
class ToolsState;

// Figures both idle tool cards show, taken again only after the library or the selection
// changed. The selection is looked up through the library's path index: a pass that hashes
// every library path costs far more than the few selected ones.
struct APP_EXPORT ToolCounts {
    qsizetype libraryTracks = 0;
    qsizetype withoutTempo = 0;
    qsizetype selectedTracks = 0;
    bool selectedWithoutTempo = false;

    // What the counts were taken for; the copy shares the set's storage, so an unchanged
    // selection compares equal at once.
    quint64 revision = ~quint64(0);
    QList<QString> selectionPaths;

    void update(const LibraryState& library);
    // The same, unless both tools run and neither card shows its idle figures.
    void updateUnlessBothRun(const ToolsState& tools, const LibraryState& library);
};

} // namespace app
