#pragma once

// The taskbar mini player on Linux: the desktop's media controls over MPRIS on the session
// bus. Next, previous and play/pause become the actions the Windows buttons send; a volume
// written by the desktop becomes one step up or down, since the channel has no absolute
// volume.
#include "taskbar_presenter.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace host::mpris {

class MprisPlayer : public QObject, public TaskbarPresenter {
    Q_OBJECT
public:
    static constexpr auto kServiceName = "org.mpris.MediaPlayer2.zorviks_music_player";
    static constexpr auto kObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr auto kTrackId = "/org/zorviks/music_player/current_track";

    // On the session bus; a connection from a bus address in the tests.
    explicit MprisPlayer(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~MprisPlayer() override;

    void setActionSink(ActionSink sink) override { sink_ = std::move(sink); }
    // Registers the object and the service name; nothing without a bus.
    void ensure() override;
    void apply(const TaskbarUpdate& update) override;

    // The name the service holds; empty while not registered.
    const QString& serviceName() const { return serviceName_; }

    // What the adaptors read and do.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const { return volume_ / 100.0; }
    void writeVolume(double volume);
    void press(const char* action);
    bool playing() const { return playing_; }

private:
    QDBusConnection connection_;
    QString serviceName_;
    bool objectRegistered_ = false;
    ActionSink sink_;

    QString coverPath_;
    bool playing_ = false;
    QString title_;
    QString artist_;
    double volume_ = 100;
};

} // namespace host::mpris
