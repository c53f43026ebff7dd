#include "tools/tools_state.h"

namespace app {

ToolsState::ToolsState(SyncPageState& page) : page_(page) {}

void ToolsState::listenToAudioEditorPlayer()
{
    // not built yet
}

void ToolsState::cancelAudioEditorPositionSubscription()
{
    // not built yet
}

void ToolsState::startMetadataEnrichment(QList<DesktopLibraryTrack> tracks)
{
    Q_UNUSED(tracks); // not built yet
}

void ToolsState::startBpmAnalysis(QList<DesktopLibraryTrack> tracks)
{
    Q_UNUSED(tracks); // not built yet
}

void ToolsState::showBpmIssueTracks()
{
    // not built yet
}

void killProcess(QProcess* process)
{
    if (process && process->state() != QProcess::NotRunning)
        process->kill();
}

} // namespace app
