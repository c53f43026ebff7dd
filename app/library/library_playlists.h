#pragma once

#include "app_export.h"

#include "library/generated_mix.h"
#include "shell/document/auto_playlist.h"
#include "shell/document/music_playlist.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace app {

class SyncPageState;

// The own and automatic playlists and the generated mixes.
class APP_EXPORT LibraryPlaylists {
public:
    explicit LibraryPlaylists(SyncPageState& page);

    QList<MusicPlaylist> musicPlaylists;
    QList<AutoPlaylist> autoPlaylists;
    QList<GeneratedMix> generatedMixes; // composed at start-up, never stored

    // Removes at once, without a question, then saves.
    void removeMusicPlaylist(const QString& id);
    void removeAutoPlaylist(const QString& id);
    // Not built yet: the playlist dialogs.
    void editMusicPlaylist(const QString& id);
    void editAutoPlaylist(const QString& id);
    // Not built yet: auto playlists and mixes come with their own code.
    QCoro::Task<> refreshAutoPlaylists(bool save = false);
    void refreshGeneratedMixes();

private:
    SyncPageState& page_;
};

} // namespace app
