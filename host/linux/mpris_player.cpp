/*
 * Publishes the player's state on D-Bus under the MPRIS interfaces and turns desktop commands into
 * action names. An update enters through apply(), which stores its fields, registers the object
 * and a bus name through ensure() and announces the properties that changed. Commands go the other
 * way: the adaptor's slots call press(), which hands the action to the sink and leaves the stored
 * state alone, so a new state shows on the bus only once a later apply() brings it.
 */
#include "mpris_player.h"

#include "core/app_identity.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <cmath>

namespace host::mpris {

namespace {

// The root interface: a player that cannot be raised or quit from the desktop.
class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit RootAdaptor(MprisPlayer* player) : QDBusAbstractAdaptor(player) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return app::productName(); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public slots:
    // Does nothing, in step with CanRaise and CanQuit, which both answer false.
    void Raise() {}
    void Quit() {}
};

// The playback interface, which reads its changing values from the player at each request. The
// rate is fixed: the current, lowest and highest rate all come from rate(), and setRate() drops
// what a client writes.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit PlayerAdaptor(MprisPlayer* player) : QDBusAbstractAdaptor(player), player_(player) {}
    QString playbackStatus() const { return player_->playbackStatus(); }
    double rate() const { return 1.0; }
    void setRate(double) {}
    QVariantMap metadata() const { return player_->metadata(); }
    double volume() const { return player_->volume(); }
    void setVolume(double volume) { player_->writeVolume(volume); }
    qlonglong position() const { return 0; }
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    void Next() { player_->press("next"); }
    void Previous() { player_->press("previous"); }
    void PlayPause() { player_->press("playPause"); }
    // The channel has only a toggle, so the state is checked first: a press while already playing
    // would pause. Pause() does the reverse check.
    void Play()
    {
        if (!player_->playing())
            player_->press("playPause");
    }
    void Pause()
    {
        if (player_->playing())
            player_->press("playPause");
    }
    // Stopping pauses: the channel has no stop.
    void Stop() { Pause(); }
    // The channel can neither seek nor open a file.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong position);

private:
    // Also the adaptor's parent, which deletes it, so the pointer stays valid for the adaptor's
    // life.
    MprisPlayer* player_;
};

bool isWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

MprisPlayer::MprisPlayer(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection))
{
    // Both become children of this object, which is how ExportAdaptors finds them in ensure() and
    // why nobody deletes them by hand.
    new RootAdaptor(this);
    new PlayerAdaptor(this);
}

// Gives up the name before the object, so no client finds the name with nothing behind it.
MprisPlayer::~MprisPlayer()
{
    if (!serviceName_.isEmpty())
        connection_.unregisterService(serviceName_);
    if (objectRegistered_)
        connection_.unregisterObject(QLatin1String(kObjectPath));
}

// Does nothing once a name is held. Since apply() calls it each time, a registration that failed
// is tried again with the next update.
void MprisPlayer::ensure()
{
    if (!serviceName_.isEmpty() || !connection_.isConnected())
        return;
    // The object goes first, so a client that reacts to the new name already finds it. The flag
    // keeps it from being registered twice when only the name failed.
    if (!objectRegistered_)
        objectRegistered_ = connection_.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportAdaptors);
    if (!objectRegistered_)
        return;
    const QString name = QLatin1String(kServiceName);
    // A second instance takes a name of its own, as MPRIS allows.
    const QString instance = name + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    // For process 4711 the second candidate is the plain name with ".instance4711" added. When
    // both are refused, serviceName_ stays empty.
    for (const QString& candidate : {name, instance}) {
        if (connection_.registerService(candidate)) {
            serviceName_ = candidate;
            return;
        }
    }
}

QString MprisPlayer::playbackStatus() const
{
    return playing_ ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QVariantMap MprisPlayer::metadata() const
{
    // MPRIS wants the track id as an object path and the artist as a list of texts, hence the
    // wrapping of single values.
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QLatin1String(kTrackId)))},
                    {QStringLiteral("xesam:title"), title_},
                    {QStringLiteral("xesam:artist"), QStringList{artist_}}};
    // A web address is passed on as it is; a local path becomes a file URL, a space in it "%20". A
    // path with no file behind it gives no artUrl entry.
    if (isWebAddress(coverPath_))
        map.insert(QStringLiteral("mpris:artUrl"), coverPath_);
    else if (!coverPath_.isEmpty() && QFileInfo(coverPath_).isFile())
        map.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(coverPath_).toString(QUrl::FullyEncoded));
    return map;
}

// The channel knows only steps, so a write gives one step in its direction, however far it goes:
// 0.9 written at 0.5 sends one "volumeUp". A write equal to the current volume, within 1e-9, sends
// nothing.
void MprisPlayer::writeVolume(double volume)
{
    if (!std::isfinite(volume))
        return;
    const double current = this->volume();
    if (std::fabs(volume - current) < 1e-9)
        return;
    press(volume > current ? "volumeUp" : "volumeDown");
}

void MprisPlayer::press(const char* action)
{
    if (sink_)
        sink_(action);
}

void MprisPlayer::apply(const TaskbarUpdate& update)
{
    // Taken before the fields are stored, to find below what really changed. A field the update
    // leaves out keeps its old value.
    const QString statusBefore = playbackStatus();
    const QVariantMap metadataBefore = metadata();
    const double volumeBefore = volume();
    if (update.coverPath)
        coverPath_ = QString::fromStdString(*update.coverPath);
    if (update.isPlaying)
        playing_ = *update.isPlaying;
    if (update.title)
        title_ = QString::fromStdString(*update.title);
    if (update.artist)
        artist_ = QString::fromStdString(*update.artist);
    if (update.volume)
        volume_ = *update.volume;
    // Comes after the fields are stored, so a client that sees the name appear reads the new
    // values.
    ensure();
    if (serviceName_.isEmpty())
        return;

    // Qt announces no adaptor property by itself.
    QVariantMap changed;
    if (playbackStatus() != statusBefore)
        changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus());
    const QVariantMap metadataNow = metadata();
    if (metadataNow != metadataBefore)
        changed.insert(QStringLiteral("Metadata"), metadataNow);
    if (volume() != volumeBefore)
        changed.insert(QStringLiteral("Volume"), volume());
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kObjectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument lists properties that changed without a value sent; it is empty because
    // changed carries the values.
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    connection_.send(signal);
}

} // namespace host::mpris

#include "mpris_player.moc"

#include "moc_mpris_player.cpp"
