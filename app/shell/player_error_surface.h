#pragma once

#include "app_export.h"

#include <QWidget>

#include <functional>

namespace app {

// Stands in for a part of the screen that failed to build; the rest of the window keeps working.
class APP_EXPORT PlayerErrorSurface : public QWidget {
    Q_OBJECT
public:
    explicit PlayerErrorSurface(const QString& errorText, QWidget* parent = nullptr);
    const QString& errorText() const { return errorText_; }

private:
    QString errorText_;
};

// Builds a part of the screen; when the factory throws, the error goes to ui_error.log
// and the error surface takes the part's place.
APP_EXPORT QWidget* guardedBuild(const std::function<QWidget*()>& factory, QWidget* parent = nullptr);

} // namespace app
