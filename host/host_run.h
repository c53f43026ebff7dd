#pragma once

#include "shell/app_entry.h"

#include <functional>

class QApplication;
class QMainWindow;

namespace app {
class ChannelRegistry;
}

namespace host {

inline constexpr int kShutdownLimitMs = 5000;

// What fills the window and says how the application shuts down: app::start, or a stand-in.
using HostEntry = std::function<app::ShutdownTask(QMainWindow&, app::ChannelRegistry&, const QStringList&)>;

// The host program's run: the window, both channels and the entry; shows the window once the
// entry filled it and runs the event loop until a close has been shut down (or the limit
// passed). Exit code 1 when the window cannot be made or the entry throws; else 0.
int runHost(QApplication& application, const HostEntry& entry, int shutdownLimitMs);

} // namespace host
