#pragma once

#include "app_export.h"

#include <QString>

#include <chrono>

namespace app {

// Whole minutes (unbounded), ":" and two-digit seconds; fractions are dropped.
APP_EXPORT QString formatDuration(std::chrono::milliseconds duration);
// Bytes below 1024, then KB and MB with one decimal and GB with two, in steps of 1024.
APP_EXPORT QString formatBytes(qint64 bytes);
// A count with a dot between thousands, as German texts write it: 6.200.
APP_EXPORT QString formatCount(qint64 count);
// The text for a button, check box, chip or menu entry, shown as given: Qt takes a single
// "&" there as the mark of a keyboard shortcut and hides it, so it is doubled.
APP_EXPORT QString literalButtonText(QString text);

} // namespace app
