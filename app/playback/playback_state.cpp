#include "playback/playback_state.h"

namespace app {

PlaybackState::PlaybackState(SyncPageState& page) : page_(page)
{
    sleepTimer.setSingleShot(true);
    crossfadeTimer.setInterval(40);
    speakingPollTimer.setInterval(180);
}

QCoro::Task<> PlaybackState::configurePlayerLoudness()
{
    co_return; // not built yet
}

QCoro::Task<> PlaybackState::applyEqualizer()
{
    co_return; // not built yet
}

QCoro::Task<> PlaybackState::updateSpeakingModeMonitoring()
{
    co_return; // not built yet
}

void PlaybackState::bindTaskbar()
{
    // not built yet
}

void PlaybackState::listenToAudioPlayer()
{
    // not built yet
}

void PlaybackState::cancelPlayerSubscriptions()
{
    // not built yet
}

QCoro::Task<> PlaybackState::disposePlayers()
{
    co_return; // not built yet
}

} // namespace app
