#include "listening_room_fixture.h"

#include "core/ffmpeg_locator.h"
#include "core/ffmpeg_process.h"
#include "core/iso_time.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"

#include "support/audio_fixtures.h"
#include "support/track_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using app::DesktopLibraryTrack;
using app::ListeningRoom;
using room_testing::kTimeoutMs;
using room_testing::ListeningRoomTest;
using testing_support::RawHttpClient;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Copies of a fixture under their own names, so each is its own file and library entry.
DesktopLibraryTrack trackFrom(const QString& source, const QString& name, const testing_support::TrackFill& fill = {})
{
    static const QString folder = testing_support::makeTempFolder();
    const QString path = folder + u'/' + name + QStringLiteral(".mp3");
    if (!QFileInfo::exists(path))
        QFile::copy(source, path);
    return testing_support::makeTrack(path, [&](app::DesktopLibraryTrackFields& fields) {
        fields.title = name;
        fields.artist = QStringLiteral("Band");
        if (fill)
            fill(fields);
    });
}

DesktopLibraryTrack toneTrack(const QString& name, const testing_support::TrackFill& fill = {})
{
    return trackFrom(testing_support::audioFixtures().tone(QStringLiteral("mp3")), name, fill);
}

// For a test whose moderator must still be playing after a slow step: a short tone may have
// ended by then on a loaded machine.
DesktopLibraryTrack longTrack(const QString& name)
{
    return trackFrom(testing_support::audioFixtures().veryLongMp3, name);
}

QStringList latin1List(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out.append(QString::fromLatin1(item));
    return out;
}

// Every prepared file in the temporary folder, in the room's private folders too.
QStringList preparedFiles()
{
    QStringList files;
    QDirIterator it(QDir::tempPath(), {QStringLiteral("zorviks_live_radio_*.mp3")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

QStringList titles(const QList<DesktopLibraryTrack>& tracks)
{
    QStringList out;
    for (const DesktopLibraryTrack& track : tracks)
        out.append(track.title());
    return out;
}

class ListeningRoomEngineTest : public ListeningRoomTest {
protected:
    void SetUp() override
    {
        ListeningRoomTest::SetUp();
        for (const QString& path : preparedFiles())
            QFile::remove(path);
    }
    app::MediaPlayer& player() { return *page_->playback().mainPlayer(); }
    QJsonObject status(const QByteArray& query = {})
    {
        return QJsonDocument::fromJson(get("/status.json" + query).body).object();
    }
    // The room running on the send list, its first track prepared.
    void startPrepared(const QList<DesktopLibraryTrack>& queue)
    {
        room().liveRadioQueue = queue;
        startRoom();
        ASSERT_TRUE(room().liveRadioFileDelivery) << room().liveRadioStatusText.toStdString();
    }
};

} // namespace

TEST(ListeningRoomCommands, TheFfmpegArgumentsCarryTheOffsetWithThreeDecimals)
{
    EXPECT_EQ(app::liveRadioSecondsText(0), QStringLiteral("0.000"));
    EXPECT_EQ(app::liveRadioSecondsText(2500), QStringLiteral("2.500"));
    EXPECT_EQ(app::liveRadioSecondsText(61001), QStringLiteral("61.001"));
    const DesktopLibraryTrack ranged = testing_support::makeTrack(
        QStringLiteral("/Musik/a b.mp3"), [](app::DesktopLibraryTrackFields& fields) { fields.playbackStartMs = 2500; });
    EXPECT_EQ(app::liveRadioFileArguments(ranged, QStringLiteral("/tmp/out.mp3")),
              latin1List({"-hide_banner", "-loglevel", "error", "-y", "-ss", "2.500", "-i", "/Musik/a b.mp3", "-vn",
                          "-c:a", "libmp3lame", "-b:a", "192k", "/tmp/out.mp3"}));
    EXPECT_EQ(app::liveRadioFileArguments(testing_support::makeTrack(QStringLiteral("/x.mp3")), QStringLiteral("o"))[5],
              QStringLiteral("0.000"));
    EXPECT_EQ(app::liveRadioEncoderArguments(ranged, 12345),
              latin1List({"-hide_banner", "-loglevel", "error", "-ss", "12.345", "-re", "-i", "/Musik/a b.mp3", "-vn",
                          "-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3", "pipe:1"}));
}

TEST_F(ListeningRoomEngineTest, TheStartPreparesTheFirstTrackAndWaitsForAListener)
{
    const DesktopLibraryTrack first = toneTrack(QStringLiteral("Eins"));
    startPrepared({first, toneTrack(QStringLiteral("Zwei"))});
    const ListeningRoom& r = room();
    EXPECT_EQ(r.liveRadioStatusText, QStringLiteral("Warte auf mindestens einen bereit gemeldeten Zuhörer …"));
    EXPECT_EQ(r.liveRadioTitle, QStringLiteral("Band – Eins"));
    EXPECT_EQ(r.liveRadioFileTrackPath, first.path());
    EXPECT_EQ(r.liveRadioFileRevision, 1);
    EXPECT_TRUE(r.liveRadioPreparing);
    EXPECT_TRUE(r.liveRadioWaitingForListeners);
    EXPECT_TRUE(net().liveRadioReadyPollTimer.isActive());
    ASSERT_TRUE(r.liveRadioFile);
    EXPECT_TRUE(QFileInfo(*r.liveRadioFile).fileName().startsWith(QStringLiteral("zorviks_live_radio_")));
    // In a folder of the room's own in the temporary folder, which only the user may enter, so
    // nobody else reads the track or puts a link where FFmpeg writes.
    const QFileInfo folder(QFileInfo(*r.liveRadioFile).absolutePath());
    EXPECT_EQ(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(folder.fileName().startsWith(QStringLiteral("zorviks_live_radio_")));
    EXPECT_EQ(folder.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A page that opens now joins; its ready report lets the next tick set the start.
    const QJsonObject waiting = status("?listener=p1");
    EXPECT_EQ(waiting.value(QStringLiteral("delivery")).toString(), QStringLiteral("file"));
    EXPECT_GT(waiting.value(QStringLiteral("preparedBytes")).toInteger(), 0);
    EXPECT_EQ(get("/track.mp3").status, 200);
    EXPECT_EQ(r.liveRadioStartParticipants, QSet<QString>{QStringLiteral("p1")});
    EXPECT_EQ(get("/ready?listener=p1").status, 204);
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return r.liveRadioScheduledAt.has_value(); }, kTimeoutMs));
    EXPECT_EQ(*r.liveRadioScheduledAt, page_->clock().nowUtc().toMSecsSinceEpoch() + 3000);
    EXPECT_EQ(r.liveRadioStatusText, QStringLiteral("Alle 1 Zuhörer sind bereit – gemeinsamer Start läuft an."));
    EXPECT_FALSE(net().liveRadioReadyPollTimer.isActive());
    EXPECT_TRUE(net().liveRadioStartTimer.isActive());
    EXPECT_EQ(status().value(QStringLiteral("scheduledAt")).toString(),
              app::isoTimeText(*r.liveRadioScheduledAt));
    // The moderator waits paused on the prepared track.
    EXPECT_EQ(player().lastMedia(), first.path());
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(page_->playback().currentQueueIndex, 0);

    // The start: the moderator plays, and its real events keep the file delivery in charge.
    testing_support::fireTimer(net().liveRadioStartTimer);
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));
    EXPECT_EQ(r.liveRadioStatusText, QStringLiteral("Gemeinsamer Start läuft: Band – Eins"));
    ASSERT_TRUE(page_->playback().playbackSessionTrack);
    EXPECT_EQ(page_->playback().playbackSessionTrack->path(), first.path());
    const qint64 position = player().position();
    ASSERT_TRUE(waitUntil([&] { return player().position() > position; }, kTimeoutMs));
    const QJsonObject playing = status();
    EXPECT_EQ(playing.value(QStringLiteral("delivery")).toString(), QStringLiteral("file"));
    EXPECT_TRUE(playing.value(QStringLiteral("playing")).toBool());
    EXPECT_FALSE(playing.value(QStringLiteral("preparing")).toBool());
    EXPECT_EQ(get("/track.mp3").status, 200);
    EXPECT_EQ(r.liveRadioEncoder, nullptr);
}

TEST_F(ListeningRoomEngineTest, AChosenNextTrackRotatesTheSendListByTheRepeatMode)
{
    const QList<DesktopLibraryTrack> queue{toneTrack(QStringLiteral("T1")), toneTrack(QStringLiteral("T2")),
                                           toneTrack(QStringLiteral("T3")), toneTrack(QStringLiteral("T4"))};
    startPrepared(queue);
    const QString firstFile = *room().liveRadioFile;
    for (const auto& [mode, expected] :
         {std::pair{app::RepeatMode::all, QStringLiteral("T3 T4 T1 T2")}, std::pair{app::RepeatMode::off, QStringLiteral("T3 T4")}}) {
        room().liveRadioQueue = queue;
        page_->playback().repeatMode = mode;
        runTask(room().startSynchronizedLiveRadio(queue[2]), kTimeoutMs);
        EXPECT_EQ(titles(room().liveRadioQueue).join(u' '), expected);
    }
    EXPECT_EQ(room().liveRadioFileRevision, 3);
    EXPECT_EQ(room().liveRadioFileTrackPath, queue[2].path());
    // Only the file the pages fetch now is kept; the stop removes that one too.
    EXPECT_FALSE(QFileInfo::exists(firstFile));
    EXPECT_EQ(preparedFiles().size(), 1);
    runTask(room().stopLiveRadio(), kTimeoutMs);
    EXPECT_TRUE(preparedFiles().isEmpty());
}

TEST_F(ListeningRoomEngineTest, APreparationRefusesAPlayingModeratorAMissingFileAndBadAudio)
{
    const DesktopLibraryTrack good = toneTrack(QStringLiteral("Gut"));
    startPrepared({good});

    // The moderator plays: only the hint.
    runTask(page_->playback().startLibraryTrack(good, QList<DesktopLibraryTrack>{good}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));
    const qint64 revision = room().liveRadioFileRevision;
    snacks_.clear();
    runTask(room().startSynchronizedLiveRadio(good), kTimeoutMs);
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Für den gemeinsamen Start bitte zuerst die Moderator-Wiedergabe pausieren.")});
    EXPECT_EQ(room().liveRadioFileRevision, revision);
    runTask(player().pause(), kTimeoutMs);

    snacks_.clear();
    const DesktopLibraryTrack missing = testing_support::makeTrack(QStringLiteral("/nirgends/weg.mp3"));
    runTask(room().startSynchronizedLiveRadio(missing), kTimeoutMs);
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Die erste Datei der Sendeliste wurde nicht gefunden.")});
    EXPECT_TRUE(room().liveRadioRunning);

    const DesktopLibraryTrack noise = testing_support::makeTrack(testing_support::audioFixtures().randomBytesMp3);
    runTask(room().startSynchronizedLiveRadio(noise), kTimeoutMs);
    EXPECT_TRUE(room().liveRadioStatusText.startsWith(QStringLiteral("Synchronstart konnte nicht vorbereitet werden: ")))
        << room().liveRadioStatusText.toStdString();
    EXPECT_GT(room().liveRadioStatusText.size(), 50);
    EXPECT_FALSE(room().liveRadioFileDelivery);
    EXPECT_TRUE(room().liveRadioRunning);
    EXPECT_EQ(room().liveRadioFileRevision, revision);
}

TEST_F(ListeningRoomEngineTest, WhileWaitingPlayerEventsKeepTheFileDelivery)
{
    startPrepared({toneTrack(QStringLiteral("Warten"))});
    // A start is prepared and the moderator rests on its previous track.
    room().syncLiveRadioWithModerator();
    EXPECT_TRUE(room().liveRadioFileDelivery);
    EXPECT_EQ(room().liveRadioEncoder, nullptr);
}

TEST_F(ListeningRoomEngineTest, TheStreamFollowsTheModeratorsTrackSeeksAndPauses)
{
    const DesktopLibraryTrack prepared = toneTrack(QStringLiteral("Vorbereitet"));
    const DesktopLibraryTrack other = testing_support::makeFileTrack(testing_support::audioFixtures().longMp3);
    startPrepared({prepared});
    RawHttpClient listener;
    ASSERT_TRUE(listener.connectTo(port_));
    listener.send("GET /live.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioConnections.size() == 1; }, kTimeoutMs));

    // The moderator starts another track: the room streams it.
    runTask(page_->playback().startLibraryTrack(other, QList<DesktopLibraryTrack>{other}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder != nullptr; }, kTimeoutMs));
    EXPECT_FALSE(room().liveRadioFileDelivery);
    EXPECT_FALSE(room().liveRadioPreparing);
    EXPECT_TRUE(room().liveRadioStatusText.startsWith(QStringLiteral("Moderator sendet: ")));
    const QJsonObject streaming = status();
    EXPECT_EQ(streaming.value(QStringLiteral("delivery")).toString(), QStringLiteral("stream"));
    EXPECT_TRUE(streaming.value(QStringLiteral("playing")).toBool());
    EXPECT_EQ(streaming.value(QStringLiteral("listeners")).toInt(), 1);
    EXPECT_EQ(get("/track.mp3").status, 404);
    ASSERT_TRUE(waitUntil([&] { return room_testing::dechunked(listener.received()).size() > 4096; }, kTimeoutMs));
    EXPECT_EQ(room().liveRadioEncoder->arguments()[7], other.path());
    // What the listener got decodes as MP3.
    const QString received = testing_support::makeTempFolder() + QStringLiteral("/received.mp3");
    testing_support::writeFile(received, room_testing::dechunked(listener.received()));
    app::FfmpegProcess decode(*app::bundledFfmpegExecutable(),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), received,
                               QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const app::FfmpegResult decoded = runTask(decode.run(), kTimeoutMs);
    EXPECT_TRUE(decoded.succeeded()) << decoded.errorText.toStdString();

    // A small drift keeps the encoder; a 10 s seek starts one at the new position.
    QPointer<app::FfmpegProcess> encoder = room().liveRadioEncoder;
    room().syncLiveRadioWithModerator();
    EXPECT_EQ(room().liveRadioEncoder, encoder);
    runTask(player().seek(player().position() + 10'000'000), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder && room().liveRadioEncoder != encoder; }, kTimeoutMs));
    EXPECT_GE(room().liveRadioEncoderOffset, 9000);
    EXPECT_EQ(room().liveRadioEncoder->arguments()[4], app::liveRadioSecondsText(room().liveRadioEncoderOffset));

    // Pause: no encoder and the paused line; resume: a new one.
    runTask(player().pause(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder == nullptr; }, kTimeoutMs));
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Moderator pausiert – der Hörraum ist ebenfalls pausiert."));
    runTask(player().play(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder != nullptr; }, kTimeoutMs));

    // An encoder killed from outside is forgotten and replaced at the next player event.
    encoder = room().liveRadioEncoder;
    encoder->kill();
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder != encoder; }, kTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder != nullptr; }, kTimeoutMs));
}

TEST_F(ListeningRoomEngineTest, NoCrossfadeInFileDelivery)
{
    const DesktopLibraryTrack first = toneTrack(QStringLiteral("Erster"));
    const DesktopLibraryTrack second = toneTrack(QStringLiteral("Zweiter"));
    page_->playback().playbackSettings = page_->playback().playbackSettings.copyWith({.crossfadeSeconds = 4});
    startPrepared({first, second});
    ASSERT_EQ(get("/status.json?listener=p").status, 200);
    room().liveRadioStartParticipants = {QStringLiteral("p")};
    ASSERT_EQ(get("/ready?listener=p").status, 204);
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return net().liveRadioStartTimer.isActive(); }, kTimeoutMs));
    testing_support::fireTimer(net().liveRadioStartTimer);
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));
    ASSERT_TRUE(waitUntil([&] { return player().duration() > 0; }, kTimeoutMs));

    // Near the end no crossfade starts; the end hands the next track to the room.
    runTask(player().seek(player().duration() - 1'500'000), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioFileRevision == 2; }, kTimeoutMs));
    EXPECT_FALSE(page_->playback().crossfadePreparing);
    EXPECT_EQ(room().liveRadioFileTrackPath, second.path());
    EXPECT_TRUE(room().liveRadioFileDelivery);
    EXPECT_FALSE(player().playing());
}

TEST_F(ListeningRoomEngineTest, ASilentParticipantIsDroppedAndTheStartGoesOnWithTheOthers)
{
    const DesktopLibraryTrack first = toneTrack(QStringLiteral("Start"));
    page_->library().replaceLibraryTracks({first});
    room().liveRadioQueue = {first};
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    startRoom();
    // Both pages are open before the next preparation, so both must report.
    ASSERT_EQ(get("/status.json?listener=leise").status, 200);
    ASSERT_EQ(get("/status.json?listener=aktiv").status, 200);
    runTask(room().startSynchronizedLiveRadio(first), kTimeoutMs);
    ASSERT_EQ(room().liveRadioStartParticipants.size(), 2);
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Warte auf 2 Zuhörer: 0 bereit."));
    ASSERT_EQ(get("/ready?listener=aktiv").status, 204);
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Warte auf 2 Zuhörer: 1 bereit."));
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    QCoreApplication::processEvents();
    EXPECT_FALSE(room().liveRadioScheduledAt);

    page_->clock().advance(12001);
    ASSERT_EQ(get("/status.json?listener=aktiv").status, 200);
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioScheduledAt.has_value(); }, kTimeoutMs));
    EXPECT_EQ(room().liveRadioStartParticipants, QSet<QString>{QStringLiteral("aktiv")});

    // The common start counts the play of the library's entry once, at the track's end.
    testing_support::fireTimer(net().liveRadioStartTimer);
    ASSERT_TRUE(waitUntil([&] { return player().playing() && player().duration() > 0; }, kTimeoutMs));
    runTask(player().seek(player().duration() - 1'000'000), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !page_->listeningEvents().isEmpty(); }, kTimeoutMs));
    QCoreApplication::processEvents();
    int plays = 0;
    for (const app::DesktopListeningEvent& event : page_->listeningEvents())
        plays += event.kind == app::DesktopListeningEventKind::play && event.path == first.path() ? 1 : 0;
    EXPECT_EQ(plays, 1);
}

namespace {

// The real FFmpeg behind a stand-in that holds every track preparation (the only run with
// "-y") while the hold file exists, so a test decides when a preparation ends.
class HeldPreparations {
public:
    HeldPreparations()
    {
        const std::optional<QString> real = app::bundledFfmpegExecutable();
        const QString bin = folder_ + QStringLiteral("/resources/bpm_decoder");
        QDir().mkpath(bin);
        hold_ = folder_ + QStringLiteral("/hold");
        const QString script = bin + QStringLiteral("/ffmpeg");
        testing_support::writeFile(
            script, QStringLiteral("#!/bin/sh\n"
                                   "case \" $* \" in *\" -y \"*)\n"
                                   "  n=0; while [ -e '%1' ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); done ;;\n"
                                   "esac\n"
                                   "exec '%2' \"$@\"\n")
                        .arg(hold_, real.value_or(QString()))
                        .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        app::setFfmpegBaseFolderOverride(folder_);
    }
    ~HeldPreparations()
    {
        QFile::remove(hold_);
        app::setFfmpegBaseFolderOverride({});
    }
    void hold() { testing_support::writeFile(hold_, "x"); }
    void release() { QFile::remove(hold_); }

private:
    QString folder_ = testing_support::makeTempFolder();
    QString hold_;
};

} // namespace

// A second skip while the next file is made goes to the room too: the newest track is
// prepared, the one before it given up, and the moderator never plays past the room.
TEST_F(ListeningRoomEngineTest, ASecondSkipDuringThePreparationPreparesTheNewestTrack)
{
    const QList<DesktopLibraryTrack> queue{toneTrack(QStringLiteral("S1")), toneTrack(QStringLiteral("S2")),
                                           toneTrack(QStringLiteral("S3"))};
    startPrepared(queue);
    app::PlaybackState& playback = page_->playback();
    playback.playbackQueue = queue;
    playback.currentQueueIndex = 0;
    HeldPreparations held;
    held.hold();
    auto first = testing_support::startTask(playback.skipTrack(true));
    ASSERT_TRUE(waitUntil([&] { return room().preparingLiveRadioFile(); }, kTimeoutMs));
    EXPECT_FALSE(room().liveRadioFileDelivery);
    EXPECT_TRUE(page_->liveRadioPreparing());

    auto second = testing_support::startTask(playback.skipTrack(true));
    ASSERT_TRUE(waitUntil([&] { return *first || player().playing(); }, kTimeoutMs));
    EXPECT_FALSE(player().playing());
    held.release();
    ASSERT_TRUE(waitUntil([&] { return *second; }, kTimeoutMs));
    EXPECT_FALSE(player().playing());
    EXPECT_TRUE(room().liveRadioFileDelivery);
    EXPECT_TRUE(room().liveRadioPreparing);
    EXPECT_EQ(room().liveRadioFileTrackPath, queue[2].path());
    EXPECT_EQ(room().liveRadioFileRevision, 2);
    EXPECT_EQ(preparedFiles().size(), 1);
    EXPECT_FALSE(room().preparingLiveRadioFile());
}

// ▶ while the next file is made: the room follows what the moderator plays and the finished
// file is dropped, so no page waits for a start that never comes.
TEST_F(ListeningRoomEngineTest, PlayDuringThePreparationKeepsTheRoomPlaying)
{
    const QList<DesktopLibraryTrack> queue{longTrack(QStringLiteral("P1")), longTrack(QStringLiteral("P2"))};
    page_->library().replaceLibraryTracks(queue);
    startPrepared(queue);
    ASSERT_EQ(get("/status.json?listener=p").status, 200);
    ASSERT_EQ(get("/ready?listener=p").status, 204);
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return net().liveRadioStartTimer.isActive(); }, kTimeoutMs));
    testing_support::fireTimer(net().liveRadioStartTimer);
    ASSERT_TRUE(waitUntil([&] { return player().playing(); }, kTimeoutMs));

    HeldPreparations held;
    held.hold();
    auto skipping = testing_support::startTask(page_->playback().skipTrack(true));
    ASSERT_TRUE(waitUntil([&] { return room().preparingLiveRadioFile() && !player().playing(); }, kTimeoutMs));
    runTask(player().play(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioEncoder != nullptr; }, kTimeoutMs));
    held.release();
    ASSERT_TRUE(waitUntil([&] { return *skipping; }, kTimeoutMs));
    // The next player event finds the room in step with the moderator.
    room().syncLiveRadioWithModerator();
    const QJsonObject now = status();
    EXPECT_EQ(now.value(QStringLiteral("delivery")).toString(), QStringLiteral("stream"));
    EXPECT_FALSE(now.value(QStringLiteral("preparing")).toBool());
    EXPECT_FALSE(now.value(QStringLiteral("waitingForListeners")).toBool());
    EXPECT_TRUE(now.value(QStringLiteral("playing")).toBool());
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Moderator sendet: Band – P1"));
    EXPECT_EQ(room().liveRadioFileRevision, 1);
    EXPECT_FALSE(net().liveRadioReadyPollTimer.isActive());
    EXPECT_TRUE(player().playing());
}

// A start participant that never reports ready (a page that only polls, an <img> tag) is
// waited for until the bound; then the start goes on without it and it counts as late.
TEST_F(ListeningRoomEngineTest, AListenerThatNeverReportsReadyIsLeftOutAfterTheBound)
{
    const DesktopLibraryTrack track = toneTrack(QStringLiteral("Grenze"));
    room().liveRadioQueue = {track};
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    startRoom();
    const auto poll = [&] {
        ASSERT_EQ(get("/status.json?listener=stumm").status, 200);
        ASSERT_EQ(get("/status.json?listener=aktiv").status, 200);
    };
    ASSERT_NO_FATAL_FAILURE(poll());
    runTask(room().startSynchronizedLiveRadio(track), kTimeoutMs);
    ASSERT_EQ(room().liveRadioStartParticipants.size(), 2);
    // A report for the file before is no report for this one.
    ASSERT_EQ(get("/ready?listener=stumm&revision=1").status, 204);
    ASSERT_EQ(get("/ready?listener=aktiv&revision=2").status, 204);
    EXPECT_EQ(room().liveRadioReadyParticipantCount(), 1);

    // Polling keeps both known; until the bound the start waits.
    for (const qint64 step : {qint64(8000), ListeningRoom::kReadyBoundMs - 8000 - 1}) {
        page_->clock().advance(step);
        ASSERT_NO_FATAL_FAILURE(poll());
        room_testing::tickTimer(net().liveRadioReadyPollTimer);
        QCoreApplication::processEvents();
        EXPECT_FALSE(room().liveRadioScheduledAt);
    }
    page_->clock().advance(1);
    ASSERT_NO_FATAL_FAILURE(poll());
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioScheduledAt.has_value(); }, kTimeoutMs));
    EXPECT_EQ(room().liveRadioStartParticipants, QSet<QString>{QStringLiteral("aktiv")});
    EXPECT_EQ(room().liveRadioLateListeners, QSet<QString>{QStringLiteral("stumm")});
    EXPECT_EQ(status().value(QStringLiteral("lateListeners")).toInt(), 1);
    EXPECT_TRUE(room().liveRadioListenerLine().endsWith(QStringLiteral(" · 1 kommen später dazu")))
        << room().liveRadioListenerLine().toStdString();

    // The next track: the silent page holds the room no more; the ready one starts it at once.
    runTask(room().startSynchronizedLiveRadio(track), kTimeoutMs);
    ASSERT_EQ(room().liveRadioFileRevision, 3);
    EXPECT_EQ(room().liveRadioStartParticipants, QSet<QString>{QStringLiteral("aktiv")});
    ASSERT_NO_FATAL_FAILURE(poll());
    ASSERT_EQ(get("/ready?listener=aktiv&revision=3").status, 204);
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioScheduledAt.has_value(); }, kTimeoutMs))
        << room().liveRadioStatusText.toStdString();

    // Once it reports ready for a track, it is waited for again.
    runTask(room().startSynchronizedLiveRadio(track), kTimeoutMs);
    ASSERT_EQ(room().liveRadioFileRevision, 4);
    ASSERT_NO_FATAL_FAILURE(poll());
    ASSERT_EQ(get("/ready?listener=stumm&revision=4").status, 204);
    EXPECT_TRUE(room().liveRadioLateListeners.isEmpty());
    EXPECT_EQ(room().liveRadioStartParticipants, (QSet<QString>{QStringLiteral("aktiv"), QStringLiteral("stumm")}));
    runTask(room().startSynchronizedLiveRadio(track), kTimeoutMs);
    EXPECT_EQ(room().liveRadioStartParticipants, (QSet<QString>{QStringLiteral("aktiv"), QStringLiteral("stumm")}));
}

// 1,024 invented ids, refreshed every 5 s (an <img> tag on any web page will do): the real
// pages are still counted, the start comes at the bound, and the status line stays true.
TEST_F(ListeningRoomEngineTest, AFloodOfInventedIdsNeitherLocksOutFriendsNorHoldsTheStart)
{
    const DesktopLibraryTrack track = toneTrack(QStringLiteral("Flut"));
    room().liveRadioQueue = {track};
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    startRoom();
    ASSERT_TRUE(room().liveRadioWaitingForListeners) << room().liveRadioStatusText.toStdString();
    int round = 0;
    const auto flood = [&] {
        for (int i = 0; i < ListeningRoom::kMaxKnownListeners; ++i)
            room().registerLiveRadioListener(QStringLiteral("erfunden-%1-%2").arg(round).arg(i));
        ++round;
    };
    const auto friends = [&] {
        for (const char* query : {"/status.json?listener=echt-1", "/status.json?listener=echt-2"})
            ASSERT_EQ(get(query).status, 200);
    };
    flood();
    ASSERT_NO_FATAL_FAILURE(friends());
    EXPECT_TRUE(room().liveRadioKnownListeners.contains(QStringLiteral("echt-1")));
    EXPECT_TRUE(room().liveRadioKnownListeners.contains(QStringLiteral("echt-2")));
    const QByteArray revision = QByteArray::number(room().liveRadioFileRevision);
    for (const char* id : {"echt-1", "echt-2"})
        ASSERT_EQ(get("/ready?listener=" + QByteArray(id) + "&revision=" + revision).status, 204);
    EXPECT_EQ(room().liveRadioReadyParticipantCount(), 2);

    // The flood goes on; the start waits no longer than the bound.
    for (int second = 1; second <= ListeningRoom::kReadyBoundMs / 1000; ++second) {
        page_->clock().advance(1000);
        if (second % 5 == 0)
            flood();
        ASSERT_NO_FATAL_FAILURE(friends());
        room_testing::tickTimer(net().liveRadioReadyPollTimer);
        QCoreApplication::processEvents();
        if (room().liveRadioScheduledAt || room().liveRadioScheduling)
            break;
    }
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioScheduledAt.has_value(); }, kTimeoutMs))
        << room().liveRadioStatusText.toStdString();
    EXPECT_EQ(room().liveRadioStartParticipants, (QSet<QString>{QStringLiteral("echt-1"), QStringLiteral("echt-2")}));
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Alle 2 Zuhörer sind bereit – gemeinsamer Start läuft an."));

    // The next track while nobody is ready yet: the flood stops, its ids go, and the status
    // line counts the friends alone.
    runTask(room().startSynchronizedLiveRadio(track), kTimeoutMs);
    page_->clock().advance(1000);
    flood();
    ASSERT_NO_FATAL_FAILURE(friends());
    EXPECT_GT(room().liveRadioStartParticipants.size(), 1000);
    for (int second = 0; second < 13; ++second) {
        page_->clock().advance(1000);
        ASSERT_NO_FATAL_FAILURE(friends());
        room_testing::tickTimer(net().liveRadioReadyPollTimer);
    }
    EXPECT_EQ(room().liveRadioKnownListeners.size(), 2);
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Warte auf 2 Zuhörer: 0 bereit."));
}

// Nobody reports ready for the bound: the wait for those pages ends, and the first page
// that reports ready then starts the track at once.
TEST_F(ListeningRoomEngineTest, WithNobodyReadyTheBoundEndsTheWaitAndTheFirstReadyPageStarts)
{
    const DesktopLibraryTrack track = toneTrack(QStringLiteral("Niemand"));
    room().liveRadioQueue = {track};
    page_->clock().setNow(QDateTime::currentDateTimeUtc());
    startRoom();
    for (const char* query : {"/status.json?listener=a", "/status.json?listener=b"})
        ASSERT_EQ(get(query).status, 200);
    ASSERT_EQ(room().liveRadioStartParticipants.size(), 2);
    page_->clock().advance(ListeningRoom::kReadyBoundMs);
    for (const char* query : {"/status.json?listener=a", "/status.json?listener=b"})
        ASSERT_EQ(get(query).status, 200);
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    QCoreApplication::processEvents();
    EXPECT_TRUE(room().liveRadioStartParticipants.isEmpty());
    EXPECT_EQ(room().liveRadioStatusText, QStringLiteral("Warte auf mindestens einen bereit gemeldeten Zuhörer …"));
    ASSERT_EQ(get("/ready?listener=b&revision=" + QByteArray::number(room().liveRadioFileRevision)).status, 204);
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioScheduledAt.has_value(); }, kTimeoutMs))
        << room().liveRadioStatusText.toStdString();
    EXPECT_EQ(room().liveRadioStartParticipants, QSet<QString>{QStringLiteral("b")});
}

// In file delivery the status carries the moderator's place: a seek and a resume with a
// moment ahead, a pause at once; the start itself and small wobbles announce nothing.
TEST_F(ListeningRoomEngineTest, TheStatusAnnouncesTheModeratorsSeeksPausesAndResumes)
{
    const QString path = testing_support::makeTempFolder() + QStringLiteral("/lang.mp3");
    ASSERT_TRUE(QFile::copy(testing_support::audioFixtures().longMp3, path));
    const DesktopLibraryTrack track = testing_support::makeFileTrack(path);
    page_->library().replaceLibraryTracks({track});
    startPrepared({track});
    ASSERT_EQ(get("/status.json?listener=p").status, 200);
    ASSERT_EQ(get("/ready?listener=p").status, 204);
    EXPECT_TRUE(status().value(QStringLiteral("position")).isNull());
    room_testing::tickTimer(net().liveRadioReadyPollTimer);
    ASSERT_TRUE(waitUntil([&] { return net().liveRadioStartTimer.isActive(); }, kTimeoutMs));
    const qint64 startAt = *room().liveRadioScheduledAt;
    const qint64 revision = room().liveRadioPositionRevision;
    // The room's clock at the start moment, so the moderator starts when the pages do.
    page_->clock().setWallShift(startAt - QDateTime::currentMSecsSinceEpoch());
    testing_support::fireTimer(net().liveRadioStartTimer);
    ASSERT_TRUE(waitUntil([&] { return player().playing() && player().position() > 0; }, kTimeoutMs));
    room().syncLiveRadioWithModerator();
    QJsonObject place = status().value(QStringLiteral("position")).toObject();
    EXPECT_TRUE(place.value(QStringLiteral("playing")).toBool());
    EXPECT_EQ(place.value(QStringLiteral("positionMs")).toInteger(), 0);
    EXPECT_EQ(place.value(QStringLiteral("at")).toString(), app::isoTimeText(startAt));
    EXPECT_EQ(room().liveRadioPositionRevision, revision);

    const auto announced = [&](qint64 expected) {
        EXPECT_TRUE(waitUntil([&] { return room().liveRadioPositionRevision == expected; }, kTimeoutMs))
            << room().liveRadioPositionRevision;
        return status();
    };
    const auto moderatorMs = [&] { return player().position() / 1000; };
    runTask(player().seek(20'000'000), kTimeoutMs);
    QJsonObject now = announced(revision + 1);
    place = now.value(QStringLiteral("position")).toObject();
    EXPECT_TRUE(place.value(QStringLiteral("playing")).toBool());
    // The place at the moment ahead: where the moderator will be by then.
    const qint64 seekAt = *room().liveRadioPositionAt;
    EXPECT_NEAR(double(place.value(QStringLiteral("positionMs")).toInteger()),
                double(moderatorMs() + seekAt - page_->clock().nowUtc().toMSecsSinceEpoch()), 1000.0);
    EXPECT_GE(place.value(QStringLiteral("positionMs")).toInteger(), 20000 + ListeningRoom::kFollowLeadMs - 1000);
    EXPECT_EQ(now.value(QStringLiteral("positionRevision")).toInteger(), revision + 1);

    runTask(player().pause(), kTimeoutMs);
    now = announced(revision + 2);
    place = now.value(QStringLiteral("position")).toObject();
    EXPECT_FALSE(place.value(QStringLiteral("playing")).toBool());
    EXPECT_NEAR(double(place.value(QStringLiteral("positionMs")).toInteger()), double(moderatorMs()), 250.0);
    room().syncLiveRadioWithModerator();
    EXPECT_EQ(room().liveRadioPositionRevision, revision + 2);

    runTask(player().play(), kTimeoutMs);
    now = announced(revision + 3);
    place = now.value(QStringLiteral("position")).toObject();
    EXPECT_TRUE(place.value(QStringLiteral("playing")).toBool());
    EXPECT_TRUE(now.value(QStringLiteral("playing")).toBool());
    EXPECT_EQ(now.value(QStringLiteral("delivery")).toString(), QStringLiteral("file"));

    // A nudge of a third of a second is a seek as well.
    runTask(player().seek(player().position() + 300'000), kTimeoutMs);
    now = announced(revision + 4);
    EXPECT_TRUE(now.value(QStringLiteral("position")).toObject().value(QStringLiteral("playing")).toBool());
}

// A track change in stream delivery starts the encoder on the new file only, and a track of
// the send list takes the room back to a prepared file and a common start.
// Without repeat-all the hand-overs drop the tracks before the one they send; one of them
// played again from the library still gets a common start, and the page's queue marks it.
TEST_F(ListeningRoomEngineTest, ASendListTrackPlayedAgainIsPreparedAgain)
{
    const QList<DesktopLibraryTrack> queue{longTrack(QStringLiteral("Ton 1")), longTrack(QStringLiteral("Ton 2")),
                                           longTrack(QStringLiteral("Ton 3")), longTrack(QStringLiteral("Ton 4"))};
    page_->library().replaceLibraryTracks(queue);
    page_->playback().repeatMode = app::RepeatMode::off;
    startPrepared(queue);
    runTask(room().startSynchronizedLiveRadio(queue[2]), kTimeoutMs);
    ASSERT_EQ(titles(room().liveRadioQueue).join(u','), QStringLiteral("Ton 3,Ton 4"));

    runTask(page_->playback().startLibraryTrack(queue[0], QList<DesktopLibraryTrack>{queue[0]}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioFileDelivery && room().liveRadioFileTrackPath == queue[0].path(); },
                          kTimeoutMs))
        << room().liveRadioStatusText.toStdString();
    EXPECT_TRUE(room().liveRadioPreparing);
    EXPECT_EQ(room().liveRadioEncoder, nullptr);
    EXPECT_EQ(titles(room().liveRadioQueue).join(u','), QStringLiteral("Ton 1,Ton 2,Ton 3,Ton 4"));
    const QJsonArray shown = status().value(QStringLiteral("queue")).toArray();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[0].toObject().value(QStringLiteral("title")).toString(), QStringLiteral("Ton 1"));
    EXPECT_TRUE(shown[0].toObject().value(QStringLiteral("current")).toBool());
    EXPECT_EQ(status().value(QStringLiteral("title")).toString(), room().liveRadioTitle);
    EXPECT_TRUE(room().liveRadioTitle.endsWith(QStringLiteral("Ton 1")));
}

TEST_F(ListeningRoomEngineTest, TheStreamChangesFilesCleanlyAndASendListTrackReturnsToACommonStart)
{
    const DesktopLibraryTrack listed = toneTrack(QStringLiteral("Liste1"));
    const DesktopLibraryTrack again = toneTrack(QStringLiteral("Liste2"));
    const QString folder = testing_support::makeTempFolder();
    for (const char* name : {"/a.mp3", "/b.mp3"})
        ASSERT_TRUE(QFile::copy(testing_support::audioFixtures().longMp3, folder + QString::fromLatin1(name)));
    const DesktopLibraryTrack a = testing_support::makeFileTrack(folder + QStringLiteral("/a.mp3"));
    const DesktopLibraryTrack b = testing_support::makeFileTrack(folder + QStringLiteral("/b.mp3"));
    startPrepared({listed, again});

    // Every encoder the room starts, with the file it reads.
    QObject probe;
    QList<std::pair<const void*, QString>> encoders;
    QObject::connect(page_.get(), &app::SyncPageState::changed, &probe, [&] {
        const void* encoder = room().liveRadioEncoder.data();
        if (encoder && (encoders.isEmpty() || encoders.last().first != encoder))
            encoders.append({encoder, room().liveRadioSourcePath});
    });
    runTask(page_->playback().startLibraryTrack(a, QList<DesktopLibraryTrack>{a}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioSourcePath == a.path() && player().position() > 3'000'000; },
                          kTimeoutMs));
    const qsizetype before = encoders.size();
    runTask(page_->playback().startLibraryTrack(b, QList<DesktopLibraryTrack>{b}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioSourcePath == b.path(); }, kTimeoutMs));
    for (qsizetype i = before; i < encoders.size(); ++i)
        EXPECT_EQ(encoders[i].second, b.path()) << "an encoder ran on the previous file";

    // The moderator starts a track of the send list: the room prepares it again.
    runTask(page_->playback().startLibraryTrack(again, QList<DesktopLibraryTrack>{listed, again}), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return room().liveRadioFileDelivery && room().liveRadioFileTrackPath == again.path(); },
                          kTimeoutMs))
        << room().liveRadioStatusText.toStdString();
    EXPECT_TRUE(room().liveRadioPreparing);
    EXPECT_TRUE(room().liveRadioWaitingForListeners);
    EXPECT_FALSE(player().playing());
    EXPECT_EQ(room().liveRadioEncoder, nullptr);
    EXPECT_EQ(status().value(QStringLiteral("delivery")).toString(), QStringLiteral("file"));
}
