#pragma once

#include "app_export.h"

#include "ui/theme.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace app {

// The small controls the cards of the settings page are built of. A card is built once per
// shown section; its refreshers bring its controls up to the state in place.
using SettingsRefreshers = QList<std::function<void()>>;

// Adds a card below the ones before it in a section's column.
APP_EXPORT void addSettingsCard(QVBoxLayout* column, QWidget* card);

APP_EXPORT QString utf8(const char* text);

// Plain text in the role's font and the colour.
APP_EXPORT QLabel* textLabel(const QString& text, TextRole role, const QColor& color, QWidget* parent,
                             bool wrap = true);

// A widget with a vertical layout without margins; `layout` receives the layout.
APP_EXPORT QWidget* column(QVBoxLayout*& layout, int spacing = 10);

// A chip that toggles (a ChipButton): icon (none for an empty name) and label, the selected
// state drawn by the checked state.
APP_EXPORT QToolButton* chip(const QString& iconName, const QString& text, QWidget* parent);

// A switch (a SwitchButton) with its title and an optional subtitle below, in line with the title.
struct APP_EXPORT SwitchRow {
    QWidget* widget;
    QCheckBox* box;
    QLabel* subtitle;
};
APP_EXPORT SwitchRow switchRow(const QString& title, const QString& subtitle, QWidget* parent);

// Setters that leave an unchanged control alone, so a refresh neither signals nor repaints.
APP_EXPORT void setCheckedQuietly(QAbstractButton* button, bool checked);
APP_EXPORT void setTextIfChanged(QLabel* label, const QString& text);

// A flat button with a leading icon; its text is set by the caller.
APP_EXPORT QPushButton* textButton(const QString& iconName, const QString& objectName, QWidget* parent);

// A thin bar without text.
APP_EXPORT QProgressBar* progressBar(const QString& objectName, QWidget* parent);
// A determinate bar at the share, or a busy bar when there is nothing to count yet.
APP_EXPORT void showProgress(QProgressBar* bar, int done, int total);

// Small dimmed text cut to two lines, shown only while it has text.
APP_EXPORT QLabel* statusLabel(const QString& objectName, QWidget* parent);
APP_EXPORT void showStatus(QLabel* label, const QString& text);

} // namespace app
