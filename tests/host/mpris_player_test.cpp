// The taskbar channel's Linux host: MPRIS on a private session bus, the host's adaptors on one
// connection and a test client on another.
#include "linux/mpris_player.h"
#include "taskbar_player_host.h"

#include "core/method_channel.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/private_session_bus.h"
#include "support/required_tool.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QUrl>

#include <memory>

using host::mpris::MprisPlayer;
using testing_support::PrivateSessionBus;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

constexpr int kTimeoutMs = 30000;
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Gives queued work in this process a few turns, enough for an action to go from the host through
// the channel to its handler. It waits for nothing outside the process, so call it after the D-Bus
// reply is in.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Unpacks what QtDBus leaves wrapped, so values can be compared with ordinary ones. A D-Bus
// variant is opened recursively; a string-keyed map (a{sv}) and a string list (as) are
// demarshalled. Other values come back unchanged, and values inside a map are not unpacked, so
// callers apply it again to those they need.
QVariant plain(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("a{sv}"))
            return qdbus_cast<QVariantMap>(argument);
        if (argument.currentSignature() == QLatin1String("as"))
            return qdbus_cast<QStringList>(argument);
    }
    return value;
}

// Notes every PropertiesChanged of the player interface.
class ChangeRecorder : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> changes;

public slots:
    // Called by name through D-Bus, so its signature has to match the SLOT text in listen. The
    // third parameter, the names of invalidated properties, is ignored.
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&)
    {
        if (interface != kPlayer)
            return;
        QVariantMap map;
        for (auto it = properties.begin(); it != properties.end(); ++it)
            map.insert(it.key(), plain(it.value()));
        changes.append(map);
    }
};

// The test's side of the bus.
struct Client {
    // A connection under its own name: sharing the host's would make both ends one peer on the
    // bus, and the client could not hold a service name against the host.
    QDBusConnection connection;
    ChangeRecorder recorder;

    explicit Client(const QString& address)
        : connection(QDBusConnection::connectToBus(address, QStringLiteral("mpris-test-client")))
    {
    }
    // QtDBus keeps named connections in a process-wide table; without this the next test would get
    // the old one, tied to a bus that is gone.
    ~Client() { QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-client")); }

    bool owned(const QString& name) { return connection.interface()->isServiceRegistered(name); }

    void listen(const QString& service)
    {
        // Has to run before the update of interest, since signals sent earlier are lost. The
        // subscription goes by the well-known name and works even while nobody owns it yet.
        connection.connect(service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                           QStringLiteral("PropertiesChanged"), &recorder,
                           SLOT(changed(QString, QVariantMap, QStringList)));
    }

    QDBusMessage call(QDBusMessage message)
    {
        // Sent asynchronously because host and client share this thread: a blocking call would
        // stop the event loop that the host needs to answer, and the call would run into its
        // timeout.
        QDBusPendingCall pending = connection.asyncCall(message);
        waitUntil([&] { return pending.isFinished(); }, kTimeoutMs);
        return pending.reply();
    }
    QDBusMessage method(const QString& service, const QString& interface, const QString& name,
                        const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, kPath, interface, name);
        message.setArguments(arguments);
        return call(message);
    }
    QVariant property(const QString& service, const QString& interface, const QString& name)
    {
        const QDBusMessage reply = method(service, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {interface, name});
        // An error reply gives an invalid QVariant, which differs from QVariant(false), so a
        // missing property can't pass for one that is false.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return plain(reply.arguments().first());
    }
    bool setVolume(const QString& service, double volume)
    {
        // Set takes a value of signature v, so the number has to be wrapped in a QDBusVariant; a
        // plain double would be sent as d and not match.
        const QDBusMessage reply =
            method(service, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                   {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(volume))});
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

// The application end's handler of "action", as a recording stand-in.
class ActionRecorder : public QObject {
public:
    QStringList actions;

    explicit ActionRecorder(app::ChannelEnd* appEnd)
    {
        // The channel outlives the recorder and keeps this handler, so the handler holds a
        // QPointer, which turns null, instead of a bare this.
        QPointer<ActionRecorder> self(this);
        appEnd->setHandler([self](QString method, QVariant argument) -> QCoro::Task<app::ChannelReply> {
            return record(self, std::move(method), std::move(argument));
        });
    }

private:
    // A static coroutine with its arguments by value: they live in the coroutine's frame, so
    // nothing refers back to the lambda or its captures after that call has returned.
    static QCoro::Task<app::ChannelReply> record(QPointer<ActionRecorder> self, QString method, QVariant argument)
    {
        if (self && method == QLatin1String("action"))
            self->actions.append(argument.toString());
        co_return app::ChannelReply::success();
    }
};

class MprisHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the daemon client_ stays null; a derived SetUp has to check for that before it
        // goes on.
        if (!PrivateSessionBus::available())
            ZORVIK_MISSING_TOOL("dbus-daemon is not installed");
        ASSERT_TRUE(bus_.start());
        client_ = std::make_unique<Client>(bus_.address());
        ASSERT_TRUE(client_->connection.isConnected());
    }
    void TearDown() override
    {
        // The host goes first, while its connection still works and it can give up its name. The
        // named connection is closed next, so that the following test connects to its own new bus.
        host_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test-host"));
        client_.reset();
    }

    void makeHost()
    {
        auto player = std::make_unique<MprisPlayer>(
            QDBusConnection::connectToBus(bus_.address(), QStringLiteral("mpris-test-host")));
        // Kept as a plain pointer for serviceName(); the host owns the player, so it's valid only
        // as long as host_.
        mpris_ = player.get();
        host_ = std::make_unique<host::TaskbarPlayerHost>(channel_->hostEnd(), std::move(player));
    }
    app::ChannelReply call(const QString& method, const QVariant& argument = {})
    {
        return runTask(channel_->appEnd()->invoke(method, argument), kTimeoutMs);
    }
    QVariantMap metadata() { return client_->property(service(), kPlayer, QStringLiteral("Metadata")).toMap(); }
    QString service() const { return QLatin1String(MprisPlayer::kServiceName); }

    // Members are destroyed from the bottom up: the host before the registry whose channel it
    // uses, and the bus last. channel_ is set from registry_ and so has to follow it.
    PrivateSessionBus bus_;
    std::unique_ptr<Client> client_;
    app::ChannelRegistry registry_;
    app::MethodChannel* channel_ = registry_.create(QStringLiteral("zorviks/taskbar_player"));
    MprisPlayer* mpris_ = nullptr;
    std::unique_ptr<host::TaskbarPlayerHost> host_;
};

} // namespace

TEST_F(MprisHostTest, ConfigureRegistersThePlayerWithItsFixedProperties)
{
    makeHost();
    // Building the host isn't enough to appear on the bus; the first configure or update registers
    // the name.
    EXPECT_FALSE(client_->owned(service()));
    const app::ChannelReply reply = call(QStringLiteral("configure"));
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_FALSE(reply.value.isValid());
    ASSERT_TRUE(client_->owned(service()));

    const QString root = QStringLiteral("org.mpris.MediaPlayer2");
    EXPECT_EQ(client_->property(service(), root, QStringLiteral("Identity")), QVariant(QStringLiteral("Zorvik's Music Player")));
    for (const char* name : {"CanQuit", "CanRaise", "HasTrackList"})
        EXPECT_EQ(client_->property(service(), root, QLatin1String(name)), QVariant(false)) << name;
    EXPECT_EQ(client_->property(service(), root, QStringLiteral("SupportedUriSchemes")).toStringList(), QStringList());
    EXPECT_EQ(client_->property(service(), root, QStringLiteral("SupportedMimeTypes")).toStringList(), QStringList());

    EXPECT_EQ(client_->property(service(), kPlayer, QStringLiteral("PlaybackStatus")), QVariant(QStringLiteral("Paused")));
    // Rate, minimum and maximum are all 1.0, which tells desktops that the speed is fixed. The
    // volume starts at full because no update has set it.
    for (const char* name : {"Rate", "MinimumRate", "MaximumRate", "Volume"})
        EXPECT_EQ(client_->property(service(), kPlayer, QLatin1String(name)).toDouble(), 1.0) << name;
    EXPECT_EQ(client_->property(service(), kPlayer, QStringLiteral("Position")).toLongLong(), 0);
    for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanControl"})
        EXPECT_EQ(client_->property(service(), kPlayer, QLatin1String(name)), QVariant(true)) << name;
    EXPECT_EQ(client_->property(service(), kPlayer, QStringLiteral("CanSeek")), QVariant(false));
    const QVariantMap meta = metadata();
    EXPECT_EQ(meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(),
              QLatin1String(MprisPlayer::kTrackId));

    // A second configure changes nothing; other methods are not the host's.
    EXPECT_TRUE(call(QStringLiteral("configure")).isSuccess());
    // Method names are case-sensitive: "Update" isn't "update".
    EXPECT_EQ(call(QStringLiteral("resize")).kind, app::ChannelReply::Kind::NotImplemented);
    EXPECT_EQ(call(QStringLiteral("Update")).kind, app::ChannelReply::Kind::NotImplemented);
}

TEST_F(MprisHostTest, UpdatesTakeWellTypedFieldsAndAnnounceWhatChangedOnce)
{
    makeHost();
    client_->listen(service());
    // The file has to exist, or the host leaves the art out. The blank in its name shows that the
    // address is percent-encoded: "Cover 1.jpg" has to end as Cover%201.jpg.
    const QString cover = testing_support::writeFile(testing_support::makeTempFolder() + QStringLiteral("/Cover 1.jpg"), "jpg");
    // Before any configure: the update registers the service itself.
    EXPECT_TRUE(call(QStringLiteral("update"), QVariantMap{{QStringLiteral("title"), QStringLiteral("Ton A")},
                                                           {QStringLiteral("artist"), QStringLiteral("Eins")},
                                                           {QStringLiteral("coverPath"), cover},
                                                           {QStringLiteral("isPlaying"), true},
                                                           {QStringLiteral("volume"), 80.0}})
                    .isSuccess());
    ASSERT_TRUE(client_->owned(service()));
    ASSERT_TRUE(waitUntil([&] { return !client_->recorder.changes.isEmpty(); }, kTimeoutMs));
    client_->property(service(), kPlayer, QStringLiteral("Volume")); // a round trip: later signals are in
    // Five fields came in one update and are announced in one signal, with the channel's volume of
    // 0 to 100 turned into 0 to 1: 80 gives 0.8.
    ASSERT_EQ(client_->recorder.changes.size(), 1);
    const QVariantMap first = client_->recorder.changes.first();
    EXPECT_EQ(first.value(QStringLiteral("PlaybackStatus")), QVariant(QStringLiteral("Playing")));
    EXPECT_DOUBLE_EQ(first.value(QStringLiteral("Volume")).toDouble(), 0.8);
    const QVariantMap announced = first.value(QStringLiteral("Metadata")).toMap();
    EXPECT_EQ(announced.value(QStringLiteral("xesam:title")), QVariant(QStringLiteral("Ton A")));
    EXPECT_EQ(plain(announced.value(QStringLiteral("xesam:artist"))).toStringList(), QStringList{QStringLiteral("Eins")});
    EXPECT_EQ(announced.value(QStringLiteral("mpris:artUrl")), QVariant(QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded)));

    const struct {
        const char* name;
        QVariant argument;
        // Listed alphabetically, since it's compared with the keys of a QVariantMap, which are
        // sorted.
        QStringList changedKeys;
        QString status;
        QVariant artUrl; // invalid: left out
        double volume;
    } cases[] = {
        {"the same again announces nothing", QVariantMap{{QStringLiteral("isPlaying"), true}}, {}, "Playing",
         QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded), 0.8},
        {"wrong types change nothing",
         QVariantMap{{QStringLiteral("coverPath"), 7}, {QStringLiteral("isPlaying"), QStringLiteral("yes")},
                     {QStringLiteral("volume"), QStringLiteral("laut")}, {QStringLiteral("title"), 3}},
         {}, "Playing", QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded), 0.8},
        {"not a map changes nothing", QVariantList{QStringLiteral("isPlaying")}, {}, "Playing",
         QUrl::fromLocalFile(cover).toString(QUrl::FullyEncoded), 0.8},
        {"a web address is the art as it is",
         QVariantMap{{QStringLiteral("coverPath"), QStringLiteral("https://radio.example/logo.png")},
                     {QStringLiteral("isPlaying"), false}},
         {QStringLiteral("Metadata"), QStringLiteral("PlaybackStatus")}, "Paused",
         QStringLiteral("https://radio.example/logo.png"), 0.8},
        {"a missing file is left out",
         QVariantMap{{QStringLiteral("coverPath"), QStringLiteral("/nonexistent/zorvik/cover.jpg")},
                     {QStringLiteral("volume"), 95}},
         {QStringLiteral("Metadata"), QStringLiteral("Volume")}, "Paused", QVariant(), 0.95},
        {"an empty path clears it", QVariantMap{{QStringLiteral("coverPath"), QString()}}, {}, "Paused", QVariant(), 0.95},
    };
    // The rows build on each other, so their order counts: the missing file has already removed
    // the art when the empty path comes, which is why that row announces nothing. An integer is
    // also accepted as volume: 95 gives 0.95.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_->recorder.changes.clear();
        const app::ChannelReply reply = call(QStringLiteral("update"), c.argument);
        EXPECT_TRUE(reply.isSuccess());
        EXPECT_FALSE(reply.value.isValid());
        EXPECT_EQ(client_->property(service(), kPlayer, QStringLiteral("PlaybackStatus")).toString(), c.status);
        EXPECT_DOUBLE_EQ(client_->property(service(), kPlayer, QStringLiteral("Volume")).toDouble(), c.volume);
        const QVariantMap meta = metadata();
        EXPECT_EQ(meta.value(QStringLiteral("mpris:artUrl")), c.artUrl);
        EXPECT_EQ(meta.value(QStringLiteral("xesam:title")), QVariant(QStringLiteral("Ton A")));
        // The property reads above were answered after the update, and messages of one sender
        // arrive in order, so a signal from this update would be in the list by now.
        if (c.changedKeys.isEmpty()) {
            EXPECT_TRUE(client_->recorder.changes.isEmpty());
        } else {
            ASSERT_EQ(client_->recorder.changes.size(), 1);
            EXPECT_EQ(client_->recorder.changes.first().keys(), c.changedKeys);
        }
    }
}

TEST_F(MprisHostTest, ControlsBecomeActionsByThePlayingState)
{
    ActionRecorder recorder(channel_->appEnd());
    makeHost();
    ASSERT_TRUE(call(QStringLiteral("configure")).isSuccess());
    // Play, Pause and Stop all map to one toggle, so the host sends playPause only where it leads
    // to the wanted state: Play while playing and Pause or Stop while paused send nothing. Seek,
    // SetPosition, OpenUri, Raise and Quit are answered but lead to no action.
    const struct {
        bool playing;
        const char* method;
        QVariantList arguments;
        QStringList actions;
    } cases[] = {
        {false, "Next", {}, {"next"}},
        {false, "Previous", {}, {"previous"}},
        {false, "PlayPause", {}, {"playPause"}},
        {true, "PlayPause", {}, {"playPause"}},
        {false, "Play", {}, {"playPause"}},
        {true, "Play", {}, {}},
        {false, "Pause", {}, {}},
        {true, "Pause", {}, {"playPause"}},
        {false, "Stop", {}, {}},
        {true, "Stop", {}, {"playPause"}},
        {true, "Seek", {qlonglong(5'000'000)}, {}},
        {true, "SetPosition", {QVariant::fromValue(QDBusObjectPath(QLatin1String(MprisPlayer::kTrackId))), qlonglong(0)}, {}},
        {true, "OpenUri", {QStringLiteral("file:///tmp/x.mp3")}, {}},
        {true, "Raise", {}, {}},
        {true, "Quit", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.playing ? " while playing" : " while paused"));
        // The host judges by the state it was last told. The recorder doesn't act on a press, so
        // each row sets the state anew.
        ASSERT_TRUE(call(QStringLiteral("update"), QVariantMap{{QStringLiteral("isPlaying"), c.playing}}).isSuccess());
        recorder.actions.clear();
        const QString interface = QLatin1String(c.method) == QLatin1String("Raise") || QLatin1String(c.method) == QLatin1String("Quit")
                                      ? QStringLiteral("org.mpris.MediaPlayer2")
                                      : kPlayer;
        const QDBusMessage reply = client_->method(service(), interface, QLatin1String(c.method), c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        settle();
        EXPECT_EQ(recorder.actions, c.actions);
    }

    // The channel has no absolute volume: a written one is one step in its direction.
    ASSERT_TRUE(call(QStringLiteral("update"), QVariantMap{{QStringLiteral("volume"), 100.0}}).isSuccess());
    // The known volume stays 1.0 for all three rows, as no update follows a write: 0.5 is below it
    // and gives one step down however far away it is, 1.0 is equal and sends nothing, 1.5 is above
    // and gives one step up.
    const struct {
        double written;
        QStringList actions;
    } volumes[] = {{0.5, {"volumeDown"}}, {1.0, {}}, {1.5, {"volumeUp"}}};
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.written);
        recorder.actions.clear();
        EXPECT_TRUE(client_->setVolume(service(), v.written));
        settle();
        EXPECT_EQ(recorder.actions, v.actions);
    }

    // A press after the host is gone reaches nobody.
    host_.reset();
    settle();
    EXPECT_FALSE(client_->owned(service()));
}

TEST_F(MprisHostTest, ATakenNameGivesTheInstanceNameAndNoBusRegistersNothing)
{
    ASSERT_TRUE(client_->connection.registerService(service()));
    makeHost();
    ASSERT_TRUE(call(QStringLiteral("configure")).isSuccess());
    // The process id keeps two running instances apart: process 1234 would get the plain name
    // followed by .instance1234.
    const QString instance = service() + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    EXPECT_TRUE(client_->owned(instance));
    EXPECT_EQ(mpris_->serviceName(), instance);
    client_->connection.unregisterService(service());

    // This address leads to no bus, so the player gets an unconnected connection. Both calls below
    // still have to succeed, as the channel's replies don't depend on a bus.
    host::TaskbarPlayerHost lonely(registry_.create(QStringLiteral("other"))->hostEnd(),
                                   std::make_unique<MprisPlayer>(QDBusConnection::connectToBus(
                                       QStringLiteral("unix:path=/nonexistent/zorvik/bus"), QStringLiteral("mpris-no-bus"))));
    app::MethodChannel* other = registry_.channel(QStringLiteral("other"));
    EXPECT_TRUE(runTask(other->appEnd()->invoke(QStringLiteral("configure")), kTimeoutMs).isSuccess());
    EXPECT_TRUE(runTask(other->appEnd()->invoke(QStringLiteral("update"), QVariantMap{{QStringLiteral("isPlaying"), true}}),
                        kTimeoutMs)
                    .isSuccess());
    QDBusConnection::disconnectFromBus(QStringLiteral("mpris-no-bus"));
}

namespace {

// Through the real application end: the page state binds its player to this host.
class MprisAppTest : public MprisHostTest {
protected:
    void SetUp() override
    {
        MprisHostTest::SetUp();
        // A skip or a failed ASSERT in the base SetUp only leaves that function, so it has to be
        // checked here; client_ could be null below.
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto& fx = testing_support::audioFixtures();
        cover_ = testing_support::writeFile(testing_support::makeTempFolder() + QStringLiteral("/cover.png"), "png");
        // Three formats with distinct titles, so a track change can be told by its title; all
        // share one cover.
        for (const auto& [format, title] : {std::pair{"mp3", "Ton A"}, std::pair{"wav", "Ton B"}, std::pair{"flac", "Ton C"}}) {
            const QString t = QString::fromLatin1(title);
            tones_.append(testing_support::makeTrack(fx.tone(QLatin1String(format)), [&](app::DesktopLibraryTrackFields& f) {
                f.title = t;
                f.artist = QStringLiteral("Eins");
                f.coverPath = cover_;
            }));
        }
        // Host and listener come before the page state, which talks to the channel when it starts:
        // its first messages then find a handler, and the first signals are recorded.
        makeHost();
        client_->listen(service());
        page_ = std::make_unique<app::SyncPageState>(&registry_);
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The fixture doesn't call configure itself; the name appears once the page state has
        // reached the host.
        ASSERT_TRUE(waitUntil([&] { return client_->owned(service()); }, kTimeoutMs));
    }
    void TearDown() override
    {
        // dispose is a coroutine that needs the event loop, so it's run to its end while the host
        // and the channel still exist. page_ is null when SetUp returned early.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
        MprisHostTest::TearDown();
    }

    app::PlaybackState& play() { return page_->playback(); }
    app::MediaPlayer& player() { return *play().mainPlayer(); }
    // Searches the whole history since SetUp, so it proves that a value was announced at some
    // time, not that it's the current one.
    bool announced(const QString& key, const QVariant& value)
    {
        for (const QVariantMap& change : client_->recorder.changes) {
            if (change.value(key) == value)
                return true;
        }
        return false;
    }
    QDBusMessage control(const char* method) { return client_->method(service(), kPlayer, QLatin1String(method)); }

    std::unique_ptr<app::SyncPageState> page_;
    QList<app::DesktopLibraryTrack> tones_;
    QString cover_;
};

} // namespace

TEST_F(MprisAppTest, TheDesktopControlsDriveTheRealPlayer)
{
    runTask(play().startLibraryTrack(tones_[0], tones_), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));
    // The host hears of playback through the channel, so its property may lag behind the player
    // and needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] {
        return client_->property(service(), kPlayer, QStringLiteral("PlaybackStatus")) == QVariant(QStringLiteral("Playing"));
    }, kTimeoutMs));
    QVariantMap meta = metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")), QVariant(QStringLiteral("Ton A")));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Eins")});
    EXPECT_EQ(meta.value(QStringLiteral("mpris:artUrl")), QVariant(QUrl::fromLocalFile(cover_).toString(QUrl::FullyEncoded)));
    EXPECT_TRUE(announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")));

    control("PlayPause");
    ASSERT_TRUE(waitUntil([&] { return !player().playing(); }, kTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return announced(QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")); }, kTimeoutMs));
    control("PlayPause");
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));

    control("Next");
    EXPECT_TRUE(waitUntil([&] { return play().currentQueueIndex == 1 && player().lastMedia() == tones_[1].path(); }, kTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return metadata().value(QStringLiteral("xesam:title")) == QVariant(QStringLiteral("Ton B")); }, kTimeoutMs));
    control("Previous");
    EXPECT_TRUE(waitUntil([&] { return play().currentQueueIndex == 0 && player().lastMedia() == tones_[0].path(); }, kTimeoutMs));

    ASSERT_DOUBLE_EQ(player().volume(), 100.0);
    // A request for 0.5 isn't met as such: it's one step down, and a step is 5 points, so 100
    // becomes 95 and the host then reports 0.95.
    EXPECT_TRUE(client_->setVolume(service(), 0.5));
    EXPECT_TRUE(waitUntil([&] { return player().volume() == 95.0; }, kTimeoutMs));
    EXPECT_TRUE(waitUntil([&] {
        return client_->property(service(), kPlayer, QStringLiteral("Volume")).toDouble() == 0.95;
    }, kTimeoutMs));
    // Still 95: the volume reported back to the host must not come in as another step.
    EXPECT_DOUBLE_EQ(player().volume(), 95.0);

    // Stop acts only while playing, so the track has to be running again after the change of
    // tracks.
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));
    control("Stop");
    EXPECT_TRUE(waitUntil([&] { return !player().playing(); }, kTimeoutMs));
    // Stop works as a pause here, so the desktop reads Paused rather than a stopped state.
    EXPECT_TRUE(waitUntil([&] {
        return client_->property(service(), kPlayer, QStringLiteral("PlaybackStatus")) == QVariant(QStringLiteral("Paused"));
    }, kTimeoutMs));
}

#include "mpris_player_test.moc"
