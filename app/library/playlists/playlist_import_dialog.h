#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QPushButton;

namespace app {

enum class PlaylistImportChoice { Cancel, AsPlaylists, AsAutoPlaylists };

// Asks whether chosen playlist files become own playlists or file-based auto playlists.
class APP_EXPORT PlaylistImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit PlaylistImportDialog(QWidget* parent = nullptr);

    // The choice a finished code stands for; Escape and the close button cancel.
    static PlaylistImportChoice choiceOf(int finishedCode);

    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* playlistsButton() const { return playlists_; }
    QPushButton* autoPlaylistsButton() const { return autoPlaylists_; }

private:
    QPushButton* cancel_;
    QPushButton* playlists_;
    QPushButton* autoPlaylists_;
};

// Opens the dialog with open() and completes with the choice once it has closed.
APP_EXPORT QCoro::Task<PlaylistImportChoice> askPlaylistImportChoice(QWidget* parent = nullptr);

} // namespace app
