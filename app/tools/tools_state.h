#pragma once

#include "app_export.h"

#include <QPointer>
#include <QProcess>
#include <QWidget>

namespace app {

class SyncPageState;

// Fields and operations of the audio tools.
class APP_EXPORT ToolsState {
public:
    explicit ToolsState(SyncPageState& page);

    // Running child processes, null while none runs; the tools set them.
    QPointer<QProcess> bpmProcess;
    QPointer<QProcess> conversionProcess;
    QPointer<QProcess> audioEditorProcess;
    bool conversionCancelRequested = false;
    bool audioEditorCancelRequested = false;

    // Not built yet: the audio editor's player does not exist yet.
    void listenToAudioEditorPlayer();
    void cancelAudioEditorPositionSubscription();

    // Page builders of the tools; not built yet.
    QWidget* toolsPage() { return nullptr; }
    QWidget* audioConverterPage() { return nullptr; }
    QWidget* audioEditorPage() { return nullptr; }

private:
    [[maybe_unused]] SyncPageState& page_;
};

// Kills a running child process; nothing happens for none or a finished one.
APP_EXPORT void killProcess(QProcess* process);

} // namespace app
