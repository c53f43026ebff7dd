#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "document/music_playlist.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace app {

class PageContext;

// "Zu Playlist hinzufügen": one row per own playlist; a click on a row chooses it.
class APP_EXPORT PlaylistChoiceDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlaylistChoiceDialog(const QList<MusicPlaylist>& playlists, QWidget* parent = nullptr);

    QListWidget* playlistList() const { return list_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The chosen row's id and position; none until a row was clicked.
    const std::optional<std::pair<QString, qsizetype>>& choice() const { return choice_; }

private:
    QListWidget* list_;
    QPushButton* cancel_;
    std::optional<std::pair<QString, qsizetype>> choice_;
};

// "Neue Playlist erstellen": asks for the name of the first own playlist.
class APP_EXPORT NewPlaylistDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewPlaylistDialog(QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* createButton() const { return create_; }

private:
    QLineEdit* name_;
    QPushButton* cancel_;
    QPushButton* create_;
};

// Appends the tracks to an own playlist the user chooses, or to a new one when there is none.
APP_EXPORT QCoro::Task<> addTracksToPlaylist(PageContext& page, QList<DesktopLibraryTrack> tracks);

} // namespace app
