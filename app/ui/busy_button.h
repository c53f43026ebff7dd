#pragma once

#include "app_export.h"

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace app {

class Spinner;

// A push button whose leading icon turns into a spinner while work runs.
struct APP_EXPORT BusyButton {
    QPushButton* button;
    QLabel* glyph;
    Spinner* spinner;
    QLabel* text; // object name: the button's followed by "Text"

    // Busy disables the button and shows the spinner in place of the icon.
    void show(bool busy, const QString& label) const;
};

APP_EXPORT BusyButton busyButton(const QString& iconName, const QString& objectName, QWidget* parent);

} // namespace app
