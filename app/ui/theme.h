#pragma once

#include "app_export.h"

#include <QColor>
#include <QFont>

class QApplication;

namespace app {

// The dark scheme derived from the seed colour; every colour of the screens comes from here.
struct APP_EXPORT ThemeColors {
    QColor seed;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor pageBackground;
    QColor surface;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
};

// The width of every scroll bar (the height of a horizontal one) in the theme's style.
constexpr int kScrollBarExtent = 8;

enum class TextRole {
    HeadlineLarge, // 22 extra bold
    TitleLarge,    // 19 bold
    TitleMedium,   // 16 bold
    TitleSmall,    // 14 bold
    BodyLarge,     // 14
    BodyMedium,    // 13
    BodySmall,     // 11
};

APP_EXPORT const ThemeColors& themeColors();
APP_EXPORT QFont themeFont(TextRole role);
// The colour with its alpha replaced (0 to 1).
APP_EXPORT QColor withAlpha(QColor color, qreal alpha);

// Fusion style, the dark palette and the default font; safe to call more than once.
APP_EXPORT void applyTheme(QApplication& application);

} // namespace app
