#pragma once

#include "app_export.h"

#include <QColor>
#include <QString>

#include <functional>

class QLabel;
class QWidget;

namespace app {

class GroupHeader;
class NavItem;
class PageContext;

// Accent colours of own and automatic playlists.
APP_EXPORT QColor ownPlaylistColor();
APP_EXPORT QColor autoPlaylistColor();

// Header of the sidebar group "Playlists".
APP_EXPORT GroupHeader* playlistsMenuHeader(PageContext& page, QWidget* parent = nullptr);
APP_EXPORT void refreshPlaylistsMenuHeader(GroupHeader& header, const PageContext& page);

// A small section label (10 pt heavy, letter spacing 1.1) in the accent colour.
APP_EXPORT QLabel* playlistMenuLabel(const QString& text, const QColor& color, QWidget* parent = nullptr);

// One playlist row: click opens, right click offers editing and removal.
APP_EXPORT NavItem* playlistNavItem(const QString& name, const QString& icon, const QColor& color,
                                    std::function<void()> open, std::function<void()> edit,
                                    std::function<void()> remove, QWidget* parent = nullptr);

// The rows of own and auto playlists as the sidebar shows them: the record with this id at
// this position of its list.
APP_EXPORT NavItem* ownPlaylistNavItem(PageContext& page, const QString& id, qsizetype position,
                                       QWidget* parent = nullptr);
APP_EXPORT NavItem* autoPlaylistNavItem(PageContext& page, const QString& id, qsizetype position,
                                        QWidget* parent = nullptr);

} // namespace app
