#include "tools/tools_state.h"

namespace app {

// The preview player only gets its engine here; files are opened by the editor.
ToolsState::ToolsState(PageContext& page) : page_(page), audioEditorPlayer_(std::make_unique<MediaPlayer>()) {}

ToolsState::~ToolsState() = default;

void killProcess(FfmpegProcess* process)
{
    if (process)
        process->kill();
}

} // namespace app
