#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "document/radio_browser_station.h"
#include "network/remote/remote_control_settings.h"
#include "network/room/listening_room.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace app {

class HttpCancel;
class JsonWriter;
class PageContext;
class RemoteControlServer;

// Fields and operations of the listening room, the remote control and the radio.
class APP_EXPORT NetworkState {
public:
    explicit NetworkState(PageContext& page);
    ~NetworkState();

    // The listening room's fields and steps.
    ListeningRoom& listeningRoom() const { return *listeningRoom_; }

    QList<RadioBrowserStation> radioFavorites;
    // The last successful search; kept in memory only.
    QList<RadioBrowserStation> radioStations;
    bool radioLoading = false;
    // The radio list shows the favourites instead of the search results.
    bool radioShowFavorites = false;
    // Error or hint line of the radio page; empty for none.
    QString radioMessage;
    // The last search could not reach the station directory: the empty list says so.
    bool radioDirectoryUnreachable = false;

    // Texts of the listening room's and the radio page's fields.
    QString liveRadioPortController = QStringLiteral("8080");
    QString liveRadioLinkController = QString::fromUtf16(kDefaultLiveRadioLink);
    QString radioNameController;
    QString radioTagController;
    QString radioCountryController = QStringLiteral("DE");

    QTimer liveRadioStartTimer;
    QTimer liveRadioReadyPollTimer;
    // The longest a station search may take over all mirrors, however slowly bytes come.
    QTimer radioSearchDeadline;

    // Remote control: the settings in use (none until the first start attempt), the
    // addresses and the status line of its page.
    RemoteControlSettingsStore remoteControlSettingsStore;
    std::optional<RemoteControlSettings> remoteControlSettings;
    QStringList remoteControlAddresses;
    QString remoteControlStatusText = QStringLiteral("Fernsteuerung wird vorbereitet …");

    void createRemoteControlServer();
    // Loads the settings, starts the server (a running one stays) and lists the addresses.
    QCoro::Task<> startRemoteControl();
    // A new code: the server restarts with it and phones with the old one are refused.
    QCoro::Task<> rotateRemoteControlCode();
    QCoro::Task<> stopRemoteControlServer();
    RemoteControlServer* remoteControlServer() const { return remoteControlServer_.get(); }
    // The status document's keys, written into an open object.
    void remoteControlStatus(JsonWriter& writer) const;
    // One command of the phone; throws with the text the phone gets.
    QCoro::Task<> applyRemoteControlCommand(QString action, QJsonObject body);
    QCoro::Task<> stopLiveRadio() { return listeningRoom_->stopLiveRadio(); }
    // Searches the directory for the three fields; nothing while a search runs.
    QCoro::Task<> loadRadioStations();
    // Ends the running search at once; the list keeps the last results.
    void stopRadioSearch();
    bool isFavoriteRadio(const RadioBrowserStation& station) const;
    // Removes every favourite with the station's id, or appends it; then saves, awaited.
    QCoro::Task<> toggleRadioFavorite(RadioBrowserStation station);
    // The dialog for an own stream; a new one becomes a favourite and the favourites show.
    QCoro::Task<> addCustomRadioStation();
    // Plays the station's stream in the main player as a track the library never holds.
    void playRadioStation(const RadioBrowserStation& station);
    // The list the radio page shows: favourites or search results.
    const QList<RadioBrowserStation>& shownRadioStations() const
    {
        return radioShowFavorites ? radioFavorites : radioStations;
    }

    // The own-stream record of the dialog's values (trimmed); none unless the name is not
    // empty and the address is http(s).
    static std::optional<RadioBrowserStation> customRadioStation(const QString& name, const QString& address,
                                                                 const QString& genre, const QString& logo);
    // The track a station plays as: never added to the library.
    DesktopLibraryTrack radioStationTrack(const RadioBrowserStation& station) const;

    // Page 15 "Radio".
    QWidget* radioBrowserPage();
    // Page 25 "Live-Radio".
    QWidget* liveRadioPage();
    // Page 26 "WLAN-Fernbedienung".
    QWidget* remoteControlPage();

private:
    PageContext& page_;
    std::unique_ptr<ListeningRoom> listeningRoom_;
    std::shared_ptr<HttpCancel> radioSearchCancel_;
    // Shared: its type stays incomplete here.
    std::shared_ptr<RemoteControlServer> remoteControlServer_;
    bool rotatingRemoteControlCode_ = false;
    bool rotateRemoteControlCodeAgain_ = false;
    // Counts the renewals: a start whose load began before one started has stale settings.
    quint64 remoteControlCodeGeneration_ = 0;
};

} // namespace app
