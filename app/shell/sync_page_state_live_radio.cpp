/*
 * Answers the page state's live-radio calls by passing each one to the network state's
 * ListeningRoom, which holds the flags and runs the start.
 */
#include "shell/sync_page_state.h"

#include "network/network_state.h"
#include "network/room/listening_room.h"

namespace app {

bool SyncPageState::liveRadioRunning() const { return network().listeningRoom().liveRadioRunning; }

bool SyncPageState::liveRadioFileDelivery() const { return network().listeningRoom().liveRadioFileDelivery; }

bool SyncPageState::liveRadioPreparing() const
{
    // While the next file is made, a further skip is the room's too.
    const ListeningRoom& room = network().listeningRoom();
    return room.liveRadioPreparing || room.preparingLiveRadioFile();
}

void SyncPageState::syncLiveRadioWithModerator() { network().listeningRoom().syncLiveRadioWithModerator(); }

QCoro::Task<> SyncPageState::startSynchronizedLiveRadio(std::optional<DesktopLibraryTrack> track)
{
    // Returns the room's own task instead of wrapping it in a second coroutine; the caller awaits
    // the room directly.
    return network().listeningRoom().startSynchronizedLiveRadio(std::move(track));
}

} // namespace app
