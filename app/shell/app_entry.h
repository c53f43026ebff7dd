#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>

class QMainWindow;

namespace app {

class ChannelRegistry;

// Completes when the application has saved and released everything.
using ShutdownTask = std::function<QCoro::Task<>()>;

// The entry of the application library: applies the theme, fills the window and
// returns what the host awaits before it quits. The arguments are not used.
APP_EXPORT ShutdownTask start(QMainWindow& window, ChannelRegistry& channels, const QStringList& arguments);

} // namespace app
