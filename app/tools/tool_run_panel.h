#pragma once

#include "app_export.h"

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace app {

// The part of a tool card shown while its run goes on: bar, progress text, status, stop.
struct APP_EXPORT ToolRunPanel {
    QWidget* widget;
    QProgressBar* bar;
    QLabel* progress;
    QLabel* status;
    QPushButton* stop;
};

// Object names are the prefix followed by Progress, ProgressText, Status and StopButton.
APP_EXPORT ToolRunPanel toolRunPanel(const QString& prefix, QWidget* parent);

// A button of a tool card's idle row; its text is set by the card's refresher.
APP_EXPORT QPushButton* toolButton(const QString& iconName, const QString& objectName, QWidget* parent);

} // namespace app
