// PlaybackState: the taskbar mini player.
#include "playback/playback_state.h"

#include "context/page_context.h"
#include "core/app_identity.h"
#include "core/task.h"
#include "library/library_state.h"

#include <QPointer>

#include <utility>

namespace app {

namespace {

QCoro::Task<> nothingToDo() { co_return; }

} // namespace

void PlaybackState::bindTaskbar()
{
    QPointer<PlaybackState> self(this);
    // A plain lambda: the channel's handler may outlive this state.
    auto handler = [self](QString action) -> QCoro::Task<> {
        if (!self)
            return nothingToDo();
        return self->handleTaskbarAction(std::move(action));
    };
    // A host without the channel fails here; that changes nothing for playback.
    detach(taskbar_->bind(handler));
}

QCoro::Task<> PlaybackState::updateTaskbarMiniPlayer()
{
    const MediaPlayer* player = mainPlayer();
    if (!player)
        co_return;
    // What plays, as the player page shows it; the selection only while nothing is loaded.
    const std::optional<DesktopLibraryTrack> shown = shownTrack();
    const QString title = shown ? shown->title() : QString::fromUtf8(kProductName);
    const QString artist = shown ? shown->artist() : QString();
    const QString cover = shown ? shown->coverPath() : QString();
    auto sending = taskbar_->update(title, artist, cover, player->playing(), player->volume());
    co_await sending;
}

QCoro::Task<> PlaybackState::handleTaskbarAction(QString action)
{
    QPointer<PlaybackState> self(this);
    if (action == QLatin1String("previous")) {
        co_await previousTrack();
    } else if (action == QLatin1String("playPause")) {
        if (QPointer<MediaPlayer> player = mainPlayer()) {
            // A paused file resumes where it stopped; after a stop play() opens it anew.
            if (player->playing())
                co_await player->pause();
            else
                co_await player->play();
        }
    } else if (action == QLatin1String("next")) {
        co_await skipTrack(true);
    } else if (action == QLatin1String("volumeDown")) {
        co_await setPlayerVolume(userVolume() - 5);
    } else if (action == QLatin1String("volumeUp")) {
        co_await setPlayerVolume(userVolume() + 5);
    }
    if (!self)
        co_return;
    co_await updateTaskbarMiniPlayer();
}

} // namespace app
