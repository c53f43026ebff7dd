#pragma once

#include "app_export.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;

namespace app {

// Icons are drawn from the Material icon font built into the library, named by their
// ligature ("home", "terminal", "link_off", ...).
APP_EXPORT QFont iconFont(int pixelSize);
APP_EXPORT QIcon icon(const QString& name, int pixelSize, const QColor& color);
// A label that shows one icon at the given size.
APP_EXPORT QLabel* iconLabel(const QString& name, int pixelSize, const QColor& color, QWidget* parent = nullptr);

} // namespace app
