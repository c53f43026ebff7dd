#pragma once

#include "app_export.h"

#include "document/radio_browser_station.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace app {

class SyncPageState;

// Fields and operations of the listening room, the remote control and the radio.
class APP_EXPORT NetworkState {
public:
    explicit NetworkState(SyncPageState& page);

    QList<RadioBrowserStation> radioFavorites;

    // Texts of the listening room's and the radio page's fields.
    QString liveRadioPortController = QStringLiteral("8080");
    QString liveRadioLinkController = QStringLiteral("http://localhost:8080/");
    QString radioNameController;
    QString radioTagController;
    QString radioCountryController = QStringLiteral("DE");

    QTimer liveRadioStartTimer;
    QTimer liveRadioReadyPollTimer;

    // Not built yet: there is no remote-control server yet.
    void createRemoteControlServer();
    QCoro::Task<> startRemoteControl();
    QCoro::Task<> stopRemoteControlServer();
    // Not built yet: there is no listening room yet.
    QCoro::Task<> stopLiveRadio();
    // Not built yet: there is no radio directory client yet.
    QCoro::Task<> loadRadioStations();
    // Plays the station's stream in the main player.
    void playRadioStation(const RadioBrowserStation& station);

    // Page builders; not built yet.
    QWidget* radioBrowserPage() { return nullptr; }
    QWidget* liveRadioPage() { return nullptr; }
    QWidget* remoteControlPage() { return nullptr; }

private:
    [[maybe_unused]] SyncPageState& page_;
};

} // namespace app
