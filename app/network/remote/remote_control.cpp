// NetworkState: the Wi-Fi remote control.
#include "network/network_state.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "library/library_state.h"
#include "network/remote/remote_control_page.h"
#include "network/remote/remote_control_server.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"

#include <QDir>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace app {

namespace {

const QString kSettingsNotSaved = u"Fernbedienungs-Einstellungen konnten nicht gespeichert werden: "_s;

// Writes one track as an object of its own. The cover path goes out for the current track and is
// left out for the queue entries.
void writeTrack(JsonWriter& writer, const DesktopLibraryTrack& track, bool withCover)
{
    writer.beginObject();
    writer.field("path"_L1, track.path());
    writer.field("title"_L1, track.title());
    writer.field("artist"_L1, track.artist());
    writer.field("album"_L1, track.album());
    if (withCover)
        writer.field("coverPath"_L1, track.coverPath());
    writer.endObject();
}

// A queue position of the command; -1 for none.
qint64 commandIndex(const QJsonObject& body) { return json::truncatedNumber(body, "index"_L1).value_or(-1); }

} // namespace

// Callers first check that there is no server yet. The callbacks capture this, so the server must
// not call them once this state is gone.
void NetworkState::createRemoteControlServer()
{
    // Plain lambdas that call members: the server lives inside this state.
    auto status = [this](JsonWriter& writer) { remoteControlStatus(writer); };
    auto command = [this](QString action, QJsonObject body) {
        return applyRemoteControlCommand(std::move(action), std::move(body));
    };
    remoteControlServer_ = std::make_shared<RemoteControlServer>(std::move(status), std::move(command));
    remoteControlServer_->setClock([this] { return page_.clock().monotonicMs(); });
    remoteControlServer_->setLog([this](const QString& line) { page_.log(line); });
}

// Loads the settings, starts the server with their port and code, lists the addresses and then
// publishes the outcome in one state change. After each wait the page is checked again, since it
// may have closed meanwhile.
QCoro::Task<> NetworkState::startRemoteControl()
{
    if (!remoteControlServer_)
        createRemoteControlServer();
    QPointer<PageContext> page(&page_);
    // Tells whether the code was renewed while the settings were loading. A start that noted 4 and
    // finds 5 gives up, as its settings may hold the old code; the renewal runs a start of its
    // own, which notes 5.
    const quint64 generation = remoteControlCodeGeneration_;
    QString saveError;
    QString keptUnreadable;
    auto loading = remoteControlSettingsStore.load(&saveError, &keptUnreadable);
    const RemoteControlSettings settings = co_await loading;
    if (!stillShown(page) || generation != remoteControlCodeGeneration_)
        co_return;
    if (!keptUnreadable.isEmpty())
        page_.log(QStringLiteral("Die Einstellungen der Fernsteuerung waren unlesbar und wurden neu angelegt; die alte "
                                 "Datei bleibt als %1 erhalten.")
                      .arg(QDir::toNativeSeparators(keptUnreadable)));
    if (!saveError.isEmpty())
        page_.log(kSettingsNotSaved + saveError);
    std::optional<QString> failure;
    QStringList addresses;
    // A failed start and a failed address listing both end as a text for the page, so neither
    // exception leaves the task.
    try {
        remoteControlServer_->start(settings.port, settings.token);
        auto listing = RemoteControlServer::localAddresses(settings.port);
        addresses = co_await listing;
    } catch (const std::exception& error) {
        failure = describeError(error);
    }
    if (!stillShown(page))
        co_return;
    page_.setState([&] {
        // Set even after a failure, so a renewal can still take the port from here.
        remoteControlSettings = settings;
        if (failure) {
            remoteControlStatusText = u"Fernsteuerung konnte nicht gestartet werden: "_s + *failure;
            return;
        }
        remoteControlAddresses = addresses;
        remoteControlStatusText = addresses.isEmpty()
            ? u"Fernsteuerung läuft auf Port "_s + QString::number(settings.port) + u". Keine LAN-Adresse gefunden."_s
            : u"Fernsteuerung läuft und ist im WLAN erreichbar."_s;
    });
}

QCoro::Task<> NetworkState::rotateRemoteControlCode()
{
    // A press during a renewal renews once more when this one is through, so the code in the
    // file, on the page and in the server is always the last one drawn.
    if (rotatingRemoteControlCode_) {
        // Several presses during one renewal set the same flag, so three of them cost one further
        // round and not three.
        rotateRemoteControlCodeAgain_ = true;
        co_return;
    }
    if (!remoteControlServer_)
        createRemoteControlServer();
    QPointer<PageContext> page(&page_);
    rotatingRemoteControlCode_ = true;
    do {
        rotateRemoteControlCodeAgain_ = false;
        // Raised before the first wait, so a start that is still loading the former settings drops
        // out.
        ++remoteControlCodeGeneration_;
        // The port stays: phones keep the address they have.
        const int port = remoteControlSettings ? remoteControlSettings->port : RemoteControlSettings::kDefaultPort;
        // The server stops before the new code is saved, so the old one is not served while the
        // file is being written.
        remoteControlServer_->stop();
        RemoteControlSettings renewed = RemoteControlSettings::create();
        renewed.port = port;
        auto saving = remoteControlSettingsStore.save(renewed);
        const QString saveError = co_await saving;
        if (!stillShown(page))
            co_return;
        if (!saveError.isEmpty()) {
            // The start below goes on with what the file holds.
            page_.log(kSettingsNotSaved + saveError);
        } else {
            page_.setState([&] {
                remoteControlSettings = renewed;
                remoteControlStatusText = u"Neuer Fernbedienungs-Code wird gestartet …"_s;
            });
        }
        auto starting = startRemoteControl();
        co_await starting;
        if (!stillShown(page))
            co_return;
        // Logged only when the new code reached the file; after a failed save the start above has
        // gone on with the stored one.
        if (saveError.isEmpty())
            page_.log(u"Fernbedienungs-Code erneuert (Port "_s + QString::number(port) + u")."_s);
    } while (rotateRemoteControlCodeAgain_);
    rotatingRemoteControlCode_ = false;
}

QCoro::Task<> NetworkState::stopRemoteControlServer()
{
    // Only stopped, not destroyed: a later start uses the same server with its callbacks. Without
    // a server there is nothing to do.
    if (remoteControlServer_)
        remoteControlServer_->stop();
    co_return;
}

// Writes fields without opening an object, so the caller must have opened one and must close it.
// Without a player the answer is not playing and volume 0.
void NetworkState::remoteControlStatus(JsonWriter& writer) const
{
    const PlaybackState& playback = page_.playback();
    const MediaPlayer* player = playback.mainPlayer();
    writer.field("app"_L1, u"Zorvik's Music Player"_s);
    writer.field("isPlaying"_L1, player && player->playing());
    writer.field("volume"_L1, player ? player->volume() : 0.0);
    writer.field("currentIndex"_L1, playback.currentQueueIndex);
    writer.key("current"_L1);
    // What the player screens show: the loaded track, else the selection.
    if (const std::optional<DesktopLibraryTrack> current = playback.shownTrack())
        writeTrack(writer, *current, true);
    else
        writer.null();
    // The entries go out in queue order, so a place in this array is the index that queuePlay and
    // queueRemove expect, and the one currentIndex refers to.
    writer.key("queue"_L1);
    writer.beginArray();
    for (const DesktopLibraryTrack& track : playback.playbackQueue)
        writeTrack(writer, track, false);
    writer.endArray();
}

// Action and body are taken by value because the coroutine still reads them after a wait. Known
// commands go on to the taskbar update at the end, even those that changed nothing, such as an
// index out of range; an unknown one throws before that.
QCoro::Task<> NetworkState::applyRemoteControlCommand(QString action, QJsonObject body)
{
    QPointer<PageContext> page(&page_);
    PlaybackState& playback = page_.playback();
    if (action == "play"_L1 || action == "pause"_L1 || action == "toggle"_L1) {
        if (QPointer<MediaPlayer> player = playback.mainPlayer()) {
            // toggle becomes pause while something plays and play otherwise.
            const bool pause = action == "pause"_L1 || (action == "toggle"_L1 && player->playing());
            auto step = pause ? player->pause() : player->play();
            co_await step;
        }
    } else if (action == "next"_L1) {
        auto skipping = playback.skipTrack(true);
        co_await skipping;
    } else if (action == "previous"_L1) {
        auto going = playback.previousTrack();
        co_await going;
    } else if (action == "setVolume"_L1) {
        const QJsonValue volume = body.value("volume"_L1);
        // A missing volume leaves the player as it is; one that is present but no number is an
        // error.
        if (!json::isMissing(volume)) {
            if (!volume.isDouble())
                throw json::JsonTypeError(u"volume"_s, u"Zahl erwartet"_s);
            auto setting = playback.setPlayerVolume(volume.toDouble());
            co_await setting;
        }
    } else if (action == "queuePlay"_L1) {
        // A missing index becomes -1 and fails the range check. The check is done on 64 bits, so
        // the narrowing to int below can't turn a huge number into a valid position.
        const qint64 index = commandIndex(body);
        if (index >= 0 && index < playback.playbackQueue.size()) {
            auto starting = playback.startQueueIndex(int(index));
            co_await starting;
        }
    } else if (action == "queueRemove"_L1) {
        const qint64 index = commandIndex(body);
        // The entry that plays stays; checked right before the change, as another request
        // may have changed the queue meanwhile.
        if (index >= 0 && index < playback.playbackQueue.size() && index != playback.currentQueueIndex) {
            page_.setState([&] {
                playback.playbackQueue.removeAt(qsizetype(index));
                // Entries behind the removed one move up. With 5 playing, removing 2 makes it 4,
                // while removing 7 leaves it at 5.
                if (index < playback.currentQueueIndex)
                    --playback.currentQueueIndex;
            });
            auto saving = page_.saveDesktopLibraryAndLogFailure();
            co_await saving;
        }
    } else if (action == "queueClear"_L1) {
        // The player stops before the queue is emptied. Stopping waits, so the page is checked
        // again before the state is touched.
        if (QPointer<MediaPlayer> player = playback.mainPlayer()) {
            auto stopping = player->stop();
            co_await stopping;
        }
        if (!stillShown(page))
            co_return;
        page_.setState([&] {
            playback.playbackQueue.clear();
            playback.currentQueueIndex = -1;
            // The selection goes too, since the status falls back to it when no track is loaded
            // and the phone would still see a current track.
            page_.library().selectedTrack.reset();
        });
        auto saving = page_.saveDesktopLibraryAndLogFailure();
        co_await saving;
    } else {
        throw OwnError(u"Unbekannter Fernbedienungs-Befehl: "_s + action);
    }
    // The commands above may have waited, and the page may have closed in that time.
    if (!stillShown(page))
        co_return;
    try {
        auto updating = page_.playback().updateTaskbarMiniPlayer();
        co_await updating;
    } catch (const std::exception&) {
        // A host without the taskbar changes nothing for the phone's command.
    }
    if (stillShown(page))
        page_.setState([] {});
}

// Each call makes a new page without naming a parent, so the caller has to take it over.
QWidget* NetworkState::remoteControlPage() { return new RemoteControlPage(page_); }

} // namespace app
