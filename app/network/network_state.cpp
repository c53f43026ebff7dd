#include "network/network_state.h"

namespace app {

NetworkState::NetworkState(SyncPageState& page) : page_(page)
{
    liveRadioStartTimer.setSingleShot(true);
    liveRadioStartTimer.setInterval(3000);
    liveRadioReadyPollTimer.setInterval(1000);
}

void NetworkState::createRemoteControlServer()
{
    // not built yet
}

QCoro::Task<> NetworkState::startRemoteControl()
{
    co_return; // not built yet
}

QCoro::Task<> NetworkState::stopRemoteControlServer()
{
    co_return; // not built yet
}

QCoro::Task<> NetworkState::stopLiveRadio()
{
    co_return; // not built yet
}

QCoro::Task<> NetworkState::loadRadioStations()
{
    co_return; // not built yet
}

void NetworkState::playRadioStation(const RadioBrowserStation&)
{
    // not built yet
}

} // namespace app
