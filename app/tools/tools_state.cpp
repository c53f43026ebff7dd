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

void killProcess(FfmpegProcess* process)
{
    if (process)
        process->kill();
}

} // namespace app
