// Speaking Mode's controller against a fake host end of "zorviks/speaking_mode", with the
// real main player (libmpv, audio output "null") carrying the volume. The poll timer never
// ticks by itself here: the tests poll, tick and move the page state's clock by hand.
#include "core/app_identity.h"
#include "core/method_channel.h"
#include "core/task.h"
#include "document/desktop_library_store.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/speaking/speaking_mode_card.h"
#include "playback/speaking/speaking_mode_native.h"
#include "shell/sync_page_state.h"
#include "support/fake_speaking_host.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

using app::ChannelRegistry;
using app::ChannelReply;
using app::MediaPlayer;
using app::PageId;
using app::PlaybackState;
using app::SpeakingModeError;
using app::SpeakingModeLevels;
using app::SpeakingModeNative;
using app::SpeakingModeProcess;
using app::SpeakingModeSettings;
using app::SyncPageState;
using testing_support::FakeSpeakingHost;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Upper bound for a wait on a task or a condition. The wait ends as soon as its condition holds,
// so a large value costs time only when something fails.
constexpr int kTimeoutMs = 30000;
// Long enough never to fire during a test.
constexpr int kNoTickMs = 3600 * 1000;
// The engine keeps its volume in single precision.
constexpr double kVolumeTolerance = 1e-4;

// The status texts are spelled out here instead of being read from the controller, so a changed
// wording or a wrongly chosen text fails the tests.
const QString kReady = QStringLiteral("Bereit – Musik wird bei Sprache automatisch abgesenkt.");
const QString kNoMicrophone = QStringLiteral("Kein Standardmikrofon erkannt. Die Fremd-Audio-Erkennung bleibt aktiv.");
const QString kByMicrophone = QStringLiteral("Musik ist wegen deiner Mikrofon-Eingabe abgesenkt.");
const QString kByWatched = QStringLiteral("Musik ist wegen eines ausgewählten Programms abgesenkt.");
const QString kByCommunication = QStringLiteral("Musik ist wegen einer Kommunikations-App abgesenkt.");
const QString kByOther = QStringLiteral("Musik ist wegen einer anderen Audioausgabe abgesenkt.");
const QString kOff = QStringLiteral("Speaking Mode ist ausgeschaltet.");
// The error text of the channel's reader follows directly after this prefix, so both parts are
// compared as one string.
const QString kFailurePrefix = QStringLiteral("Speaking Mode konnte nicht auf Windows-Audio zugreifen: ");

// Peaks left out are silence and the microphone counts as present, so a test names only what it
// needs: levels(0.5) is speech at the microphone and nothing else.
QVariantMap levels(double microphone, double external = 0, double communication = 0, double watched = 0,
                   bool microphoneAvailable = true)
{
    return FakeSpeakingHost::levels(microphone, external, communication, watched, microphoneAvailable);
}

// The map is taken by value, so the caller's stays as it was and calls can be nested. An existing
// key is replaced, which is how a case swaps a valid number for a wrong type.
QVariantMap with(QVariantMap map, const char* key, const QVariant& value)
{
    map.insert(QLatin1String(key), value);
    return map;
}

// Leaves the key out altogether, a different case from a key that holds null; the readers are
// tested with both.
QVariantMap without(QVariantMap map, const char* key)
{
    map.remove(QLatin1String(key));
    return map;
}

// Runs what has been posted so far: the coalesced changed() of this turn included.
void settle()
{
    // Several rounds, because handling one posted event may post the next. Nothing here waits for
    // a condition, so it suits checks that something did not happen; use waitUntil for work that
    // still has to finish.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// --- The channel's readers ---------------------------------------------------------------

namespace {

class SpeakingModeNativeTest : public ::testing::Test {
protected:
    // The levels, or the error's text.
    std::variant<SpeakingModeLevels, QString> readLevels(const QStringList& watched = {})
    {
        // A new end for each call. It is a local, which works because runTask returns only after
        // the task is done with it.
        SpeakingModeNative end(registry_.channel(QStringLiteral("zorviks/speaking_mode"))->appEnd());
        try {
            return runTask(end.readLevels(watched), kTimeoutMs);
        } catch (const SpeakingModeError& e) {
            // Only this exception becomes a text to compare. Any other type leaves the helper and
            // fails the test.
            return e.text();
        }
    }
    std::variant<QList<SpeakingModeProcess>, QString> listProcesses()
    {
        SpeakingModeNative end(registry_.channel(QStringLiteral("zorviks/speaking_mode"))->appEnd());
        try {
            return runTask(end.listProcesses(), kTimeoutMs);
        } catch (const SpeakingModeError& e) {
            return e.text();
        }
    }

    ChannelRegistry registry_;
    // Declared after the registry because it is built with a reference to it, and so it is also
    // destroyed first.
    FakeSpeakingHost host_{registry_};
};

} // namespace

// Two outcomes are kept apart. A missing or null peak reads as 0 and a missing flag as false,
// while a peak of the wrong type, a peak that is not finite or a reply that is no map fails the
// whole call.
TEST_F(SpeakingModeNativeTest, LevelsAreReadOrFailTheCall)
{
    const QString format = QStringLiteral("Ungültige Windows-Audioantwort");
    struct Case {
        const char* label;
        ChannelReply reply;
        std::optional<SpeakingModeLevels> read; // none: fails with `error`
        QString error;
    };
    const auto ok = [](const QVariant& value) { return ChannelReply::success(value); };
    // The bool peak has its own case because QVariant would convert true to 1 without complaint;
    // the reader has to look at the stored type. The flag is strict the other way: the text "true"
    // reads as false and is no error.
    const QList<Case> cases = {
        {"all four as reals", ok(levels(0.5, 0.25, 0.125, 0.0625)), SpeakingModeLevels{0.5, 0.25, 0.125, 0.0625, true}, {}},
        {"whole numbers", ok(with(with(levels(0), "microphonePeak", 1), "watchedPeak", qint64(0))),
         SpeakingModeLevels{1, 0, 0, 0, true}, {}},
        {"watchedPeak missing", ok(without(levels(0, 0.5, 0, 0.75), "watchedPeak")), SpeakingModeLevels{0, 0.5, 0, 0, true}, {}},
        {"null peak", ok(with(levels(0.5), "externalPeak", QVariant::fromValue(nullptr))),
         SpeakingModeLevels{0.5, 0, 0, 0, true}, {}},
        {"microphoneAvailable only for true", ok(with(levels(0.5), "microphoneAvailable", QStringLiteral("true"))),
         SpeakingModeLevels{0.5, 0, 0, 0, false}, {}},
        {"microphoneAvailable missing", ok(without(levels(0.5), "microphoneAvailable")), SpeakingModeLevels{0.5, 0, 0, 0, false}, {}},
        {"an empty map", ok(QVariantMap{}), SpeakingModeLevels{}, {}},
        {"microphonePeak as text", ok(with(levels(0), "microphonePeak", QStringLiteral("0.5"))), std::nullopt, format},
        {"a bool peak", ok(with(levels(0), "communicationPeak", true)), std::nullopt, format},
        {"a list peak", ok(with(levels(0), "externalPeak", QVariantList{0.5})), std::nullopt, format},
        {"a peak that is not finite", ok(with(levels(0), "externalPeak", qInf())), std::nullopt, format},
        {"a list", ok(QVariantList{levels(0.5)}), std::nullopt, format},
        {"no value", ok(QVariant()), std::nullopt, format},
        {"a host error", ChannelReply::error(QStringLiteral("busy"), QStringLiteral("Audio belegt")), std::nullopt,
         QStringLiteral("Das Desktop-Programm meldet einen Fehler: Audio belegt")},
        {"a host error without message", ChannelReply::error(QStringLiteral("busy"), QString()), std::nullopt,
         QStringLiteral("Das Desktop-Programm meldet einen Fehler: busy")},
        {"not implemented", ChannelReply::notImplemented(), std::nullopt,
         QStringLiteral("Das Desktop-Programm kennt die Anfrage „levels“ nicht")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One scripted reply is added right before the one call that uses it, so a case cannot
        // pick up the reply of the case before.
        host_.levelsScript.append({c.reply, false});
        const auto result = readLevels();
        if (c.read) {
            // The text after the assertion is evaluated only when the assertion fails, and then
            // the variant does hold the QString, so this get does not throw.
            ASSERT_TRUE(std::holds_alternative<SpeakingModeLevels>(result)) << std::get<QString>(result).toStdString();
            const SpeakingModeLevels& read = std::get<SpeakingModeLevels>(result);
            // Exact comparison is intended: the reader hands the numbers on and calculates nothing
            // with them.
            EXPECT_EQ(read.microphonePeak, c.read->microphonePeak);
            EXPECT_EQ(read.externalPeak, c.read->externalPeak);
            EXPECT_EQ(read.communicationPeak, c.read->communicationPeak);
            EXPECT_EQ(read.watchedPeak, c.read->watchedPeak);
            EXPECT_EQ(read.microphoneAvailable, c.read->microphoneAvailable);
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(result));
            EXPECT_EQ(std::get<QString>(result), c.error);
        }
    }
}

TEST_F(SpeakingModeNativeTest, LevelsSendTheWatchedNamesAsTexts)
{
    ASSERT_TRUE(std::holds_alternative<SpeakingModeLevels>(readLevels({"discord.exe", "obs64.exe"})));
    ASSERT_TRUE(std::holds_alternative<SpeakingModeLevels>(readLevels({})));
    ASSERT_EQ(host_.watchedArguments.size(), 2);
    const QVariant first = host_.watchedArguments[0];
    // The stored type is checked before toList(), because toList() would also convert a
    // QStringList and hide that the argument was sent in another form.
    ASSERT_EQ(first.typeId(), QMetaType::QVariantList);
    EXPECT_EQ(first.toList(), (QVariantList{QStringLiteral("discord.exe"), QStringLiteral("obs64.exe")}));
    for (const QVariant& name : first.toList())
        EXPECT_EQ(name.typeId(), QMetaType::QString);
    // With nothing to watch the argument is still a list, an empty one, and not a null value.
    EXPECT_EQ(host_.watchedArguments[1].typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(host_.watchedArguments[1].toList().isEmpty());
}

// Entries that are no map or have no usable name are dropped one by one, but a known field of the
// wrong type fails the whole list. The second half of the test covers those failures.
TEST_F(SpeakingModeNativeTest, ProcessesAreCleanedSortedOrFailTheCall)
{
    QVariantMap noName = FakeSpeakingHost::process(9, QString());
    noName.remove(QStringLiteral("executable"));
    QVariantMap cut = FakeSpeakingHost::process(0, QStringLiteral("zoom.exe"), 1, true, true);
    // A fractional pid is cut and not rounded: 41.9 has to arrive as 41.
    cut.insert(QStringLiteral("pid"), 41.9);
    QVariantMap bare;
    // Only a name is given, so pid and peak are expected as 0 and both flags as false.
    bare.insert(QStringLiteral("executable"), QStringLiteral("a.exe"));
    host_.scriptProcesses(QVariantList{
        FakeSpeakingHost::process(7, QStringLiteral(" Discord.EXE "), 0.25, true, true),
        QStringLiteral("not a map"),
        noName,
        FakeSpeakingHost::process(8, QStringLiteral("   ")),
        cut,
        with(FakeSpeakingHost::process(3, QStringLiteral("obs64.exe"), 0.5), "active", QStringLiteral("true")),
        bare,
        QVariantList{},
    });
    const auto result = listProcesses();
    ASSERT_TRUE((std::holds_alternative<QList<SpeakingModeProcess>>(result))) << std::get<QString>(result).toStdString();
    // The order is by cleaned name, not by pid or by position in the reply: the entry sent last
    // comes first here. Names are trimmed and in lower case, so " Discord.EXE " becomes
    // "discord.exe".
    const QList<SpeakingModeProcess> expected = {
        {0, QStringLiteral("a.exe"), 0, false, false},
        {7, QStringLiteral("discord.exe"), 0.25, true, true},
        {3, QStringLiteral("obs64.exe"), 0.5, false, false},
        {41, QStringLiteral("zoom.exe"), 1, true, true},
    };
    EXPECT_EQ(std::get<QList<SpeakingModeProcess>>(result), expected);
    ASSERT_EQ(host_.processesArguments.size(), 1);
    // The request for processes carries no argument, unlike the one for levels.
    EXPECT_FALSE(host_.processesArguments[0].isValid());

    const QString format = QStringLiteral("Ungültige Prozessliste");
    struct Case {
        const char* label;
        ChannelReply reply;
        QString error;
    };
    // A single process map is refused even though its fields are valid, because the reply has to
    // be a list. The entries with a bad field are alone in their lists, yet the call fails instead
    // of returning an empty list.
    const QList<Case> failures = {
        {"a map", ChannelReply::success(FakeSpeakingHost::process(1, QStringLiteral("a.exe"))), format},
        {"no value", ChannelReply::success(), format},
        {"pid as text", ChannelReply::success(QVariantList{with(FakeSpeakingHost::process(1, QStringLiteral("a.exe")), "pid", QStringLiteral("1"))}), format},
        {"peak as bool", ChannelReply::success(QVariantList{with(FakeSpeakingHost::process(1, QStringLiteral("a.exe")), "peak", true)}), format},
        {"executable as list", ChannelReply::success(QVariantList{with(FakeSpeakingHost::process(1, QString()), "executable", QVariantList{})}), format},
        {"not implemented", ChannelReply::notImplemented(), QStringLiteral("Das Desktop-Programm kennt die Anfrage „processes“ nicht")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.label);
        host_.processesScript.append({c.reply, false});
        const auto failed = listProcesses();
        ASSERT_TRUE(std::holds_alternative<QString>(failed));
        EXPECT_EQ(std::get<QString>(failed), c.error);
    }
}

TEST_F(SpeakingModeNativeTest, AMissingHostOrChannelIsAnError)
{
    host_.removeHandler();
    const auto noHandler = readLevels();
    ASSERT_TRUE(std::holds_alternative<QString>(noHandler));
    EXPECT_EQ(std::get<QString>(noHandler), QStringLiteral("Das Desktop-Programm beantwortet keine Speaking-Mode-Anfragen"));

    // An end without a channel can be constructed; the error comes only when one of its tasks
    // runs, and it has the same type as the other failures.
    SpeakingModeNative none(nullptr);
    EXPECT_THROW(runTask(none.readLevels({}), kTimeoutMs), SpeakingModeError);
    EXPECT_THROW(runTask(none.listProcesses(), kTimeoutMs), SpeakingModeError);
}

// --- The controller ----------------------------------------------------------------------

namespace {

// Runs a whole page state with its real player, while time, host replies and polls are in the
// test's hands. The usual path is switchOn or lowerTo35, then pollWith for each step, then checks
// on the playback state and on the volume the engine reports.
class SpeakingModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<SyncPageState>(&registry_);
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The clock stands still from here on, so a hold ends only when a test advances it,
        // however slowly the test runs.
        page_->clock().setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        // Has to come before any test switches the mode on, as the timer would otherwise add polls
        // that use up scripted replies.
        play().speakingPollTimer.setInterval(kNoTickMs);
        // Gives every test the same base; the expected volumes, such as 35 or 41.5, are worked out
        // from 100.
        runTask(play().setPlayerVolume(100), kTimeoutMs);
    }
    void TearDown() override
    {
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    MediaPlayer& player() { return *play().mainPlayer(); }
    SpeakingModeSettings& settings() { return play().speakingModeSettings; }

    // Switches on as the settings card does, and waits for the first poll (silent levels).
    void switchOn()
    {
        settings().enabled = true;
        // The save also restarts monitoring. It can return before the first poll has its answer,
        // so the wait for speakingPolling is needed before a test scripts its own reply.
        runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
        ASSERT_TRUE(waitUntil([&] { return !play().speakingPolling; }, kTimeoutMs));
        ASSERT_TRUE(play().speakingPollTimer.isActive());
    }
    void switchOff()
    {
        settings().enabled = false;
        runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
    }
    // Returns when the poll is through, so the volume and the status can be checked right after
    // it.
    void poll() { runTask(play().pollSpeakingMode(), kTimeoutMs); }
    void pollWith(const QVariant& reply)
    {
        // Call this only while no poll is running: a second poll sends no request, and the reply
        // would stay queued for a later one.
        host_.scriptLevels(reply);
        poll();
    }
    // What one tick of the poll timer runs.
    void tick() { app::detach(play().pollSpeakingMode()); }
    // On, lowered all the way to 35 % of 100 in one poll.
    void lowerTo35()
    {
        // An attack this short covers the whole distance in one step. With 180 the first poll
        // would stop halfway, at 67.5.
        settings().attackMillis = 50;
        switchOn();
        pollWith(levels(0.5));
        ASSERT_TRUE(play().speakingDucked);
        ASSERT_NEAR(player().volume(), 35, kVolumeTolerance);
        ASSERT_EQ(play().speakingBaseVolume, 100.0);
    }
    // Builds the card and runs its refreshers once, so the label shows the current state. The
    // label belongs to the card, so the pointer is good only as long as the caller keeps the card.
    QLabel* cardStatus(std::unique_ptr<QWidget>& card)
    {
        app::SettingsRefreshers refreshers;
        card.reset(app::speakingModeCard(*page_, refreshers));
        for (const auto& refresh : refreshers)
            refresh();
        return card->findChild<QLabel*>(QStringLiteral("speakingStatus"));
    }

    // Declared first, so the folder is there before the page starts and is removed only after
    // everything else is gone.
    testing_support::FreshAppSupportFolder appSupport_;
    ChannelRegistry registry_;
    FakeSpeakingHost host_{registry_};
    std::unique_ptr<SyncPageState> page_;
};

} // namespace

TEST_F(SpeakingModeTest, TriggersAndTheLevelOfOtherSoundFollowTheMode)
{
    struct Case {
        const char* label;
        std::function<void(SpeakingModeSettings&)> set;
        QVariantMap reply;
        bool lowered;
        double micLevel;
        double externalLevel;
        QString text;
    };
    const auto none = [](SpeakingModeSettings&) {};
    const auto communication = [](SpeakingModeSettings& s) { s.communicationOnly = true; };
    // Communication only is on as well, to show that a list of watched programs takes precedence
    // over it.
    const auto watched = [](SpeakingModeSettings& s) {
        s.communicationOnly = true;
        s.watchedProcessExecutables = {QStringLiteral("obs64.exe")};
    };
    // The thresholds are inclusive: 0.03 at the microphone and 0.012 for other sound lower the
    // music, 0.029 and 0.0119 do not. The level shown follows the mode too: with communication
    // only, an external peak of 0.5 is ignored and 0.011 is shown. If both sides trigger, the text
    // names the microphone.
    const QList<Case> cases = {
        {"microphone at its threshold", none, levels(0.03), true, 0.03, 0, kByMicrophone},
        {"microphone just below", none, levels(0.029), false, 0.029, 0, kReady},
        {"below, no microphone", none, levels(0.029, 0, 0, 0, false), false, 0.029, 0, kNoMicrophone},
        {"microphone off", [](SpeakingModeSettings& s) { s.microphoneEnabled = false; }, levels(0.5), false, 0.5, 0, kReady},
        {"other sound at its threshold", none, levels(0, 0.012, 0.5, 0.5), true, 0, 0.012, kByOther},
        {"other sound just below", none, levels(0, 0.0119, 0.5, 0.5), false, 0, 0.0119, kReady},
        {"other sound off", [](SpeakingModeSettings& s) { s.externalAudioEnabled = false; }, levels(0, 0.5), false, 0,
         0.5, kReady},
        {"communication only: others do not count", communication, levels(0, 0.5, 0.011), false, 0, 0.011, kReady},
        {"communication only", communication, levels(0, 0, 0.02), true, 0, 0.02, kByCommunication},
        {"watched: communication does not count", watched, levels(0, 0.5, 0.5, 0), false, 0, 0, kReady},
        {"watched", watched, levels(0, 0, 0, 0.3), true, 0, 0.3, kByWatched},
        {"microphone and other sound", none, levels(0.5, 0.5), true, 0.5, 0.5, kByMicrophone},
    };
    switchOn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The settings are replaced in place without a save, so the next poll reads them and
        // monitoring is not restarted between cases.
        settings() = SpeakingModeSettings();
        settings().enabled = true;
        c.set(settings());
        // Without this the hold left by a lowering case would keep the music lowered in the next
        // one, as the clock does not move.
        play().speakingHoldUntil.reset();
        const qsizetype calls = host_.watchedArguments.size();
        pollWith(c.reply);
        EXPECT_EQ(play().speakingDucked, c.lowered);
        EXPECT_DOUBLE_EQ(play().speakingMicLevel, c.micLevel);
        EXPECT_DOUBLE_EQ(play().speakingExternalLevel, c.externalLevel);
        EXPECT_EQ(play().speakingStatusText, c.text);
        // Each poll asks the host once, and the names sent are those of the current settings, not
        // those from when monitoring began.
        ASSERT_EQ(host_.watchedArguments.size(), calls + 1);
        QStringList sent;
        for (const QVariant& name : host_.watchedArguments.last().toList())
            sent << name.toString();
        EXPECT_EQ(sent, settings().watchedProcessExecutables);
    }
}

TEST_F(SpeakingModeTest, TheRampStepsTowardsTheTarget)
{
    struct Case {
        const char* label;
        double base;
        int duck;
        int attack;
        QList<double> volumes; // after each lowering poll
    };
    // Each poll moves a fraction of the remaining distance. From 100 to the target 35 with the
    // fraction 0.5: 100 - 32.5 = 67.5, then 67.5 - 16.25 = 51.25. At the smallest fraction the
    // step is 65 * 0.04 = 2.6. From 1 to 0.9 the step is at most 0.1, so the volume stays at 1.
    const QList<Case> cases = {
        {"half the distance per poll", 100, 35, 180, {67.5, 51.25, 43.125}},
        {"amplified base", 150, 90, 50, {135, 135}},
        {"slow attack is clamped to 0.04", 100, 35, 20000, {97.4}},
        {"a step below 0.2 is not sent", 1, 90, 180, {1, 1}},
    };
    switchOn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        settings().duckPercent = c.duck;
        settings().attackMillis = c.attack;
        // Needed before the volume is set: while lowered, a request is scaled by the duck
        // percentage, and 150 at 90 % would arrive as 135 instead of the starting value.
        play().speakingDucked = false;
        runTask(play().setPlayerVolume(c.base), kTimeoutMs);
        ASSERT_NEAR(player().volume(), c.base, kVolumeTolerance);
        for (const double expected : c.volumes) {
            pollWith(levels(0.5));
            EXPECT_NEAR(player().volume(), expected, kVolumeTolerance);
        }
        // The base stays what the user set. If it followed the lowered volume, each poll would
        // lower the music further.
        EXPECT_EQ(play().speakingBaseVolume, c.base);
    }
}

TEST_F(SpeakingModeTest, ReleaseMovesATenthAndSettlesWithinTwoPoints)
{
    // With a hold of 0 the next silent poll already releases, although the clock has not moved.
    settings().holdMillis = 0;
    settings().attackMillis = 50;
    switchOn();
    pollWith(levels(0.5));
    EXPECT_NEAR(player().volume(), 35, kVolumeTolerance);

    poll();
    EXPECT_FALSE(play().speakingDucked);
    // One tenth of the way back: 35 + (100 - 35) * 0.1 = 41.5.
    EXPECT_NEAR(player().volume(), 41.5, kVolumeTolerance);
    double last = player().volume();
    for (int i = 0; i < 100; ++i) {
        poll();
        // Exact equality marks the end, as a step below 0.2 is not sent and the engine's value
        // stays as it is. The steps are a tenth of the distance, so this happens once less than 2
        // is left, near 98.2 after about 34 releases; 100 rounds are ample.
        if (player().volume() == last)
            break;
        EXPECT_NEAR(player().volume() - last, (100 - last) * 0.1, kVolumeTolerance);
        last = player().volume();
    }
    EXPECT_GT(player().volume(), 98);
    EXPECT_LT(player().volume(), 100);
    EXPECT_EQ(play().speakingBaseVolume, 100.0);
}

TEST_F(SpeakingModeTest, TheHoldKeepsTheMusicLoweredUnderTheModesText)
{
    settings().attackMillis = 50;
    switchOn();
    pollWith(levels(0.5));
    EXPECT_EQ(play().speakingStatusText, kByMicrophone);

    // Still inside the default hold; the further 251 below make 551 in all, which is past it.
    page_->clock().advance(300);
    poll();
    EXPECT_TRUE(play().speakingDucked);
    EXPECT_NEAR(player().volume(), 35, kVolumeTolerance);
    // The microphone is silent now, so it is no longer named. During the hold the text is the one
    // for the mode's other trigger, even though no other sound was reported.
    EXPECT_EQ(play().speakingStatusText, kByOther);

    page_->clock().advance(251);
    poll();
    EXPECT_FALSE(play().speakingDucked);
    EXPECT_NEAR(player().volume(), 41.5, kVolumeTolerance);
    EXPECT_EQ(play().speakingStatusText, kReady);
}

TEST_F(SpeakingModeTest, OnePollAtATimeAndARestartDuringItWins)
{
    lowerTo35();
    // The second argument makes the host keep the reply back until release(), so the poll stays in
    // flight while the test acts.
    host_.scriptLevels(levels(0.5), true);
    const int before = host_.levelsCalls;
    tick();
    ASSERT_TRUE(waitUntil([&] { return host_.heldNow == 1; }, kTimeoutMs));
    for (int i = 0; i < 5; ++i)
        tick();
    settle();
    // The further ticks return without asking the host, because a poll is already under way.
    EXPECT_EQ(host_.levelsCalls, before + 1);
    EXPECT_EQ(host_.mostInFlight, 1);

    // A dialog step meanwhile: the restart keeps the user's 100 as the base.
    settings().duckPercent = 50;
    runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
    settle();
    EXPECT_EQ(host_.levelsCalls, before + 1);
    EXPECT_EQ(play().speakingBaseVolume, 100.0);
    host_.release();
    ASSERT_TRUE(waitUntil([&] { return !play().speakingPolling; }, kTimeoutMs));
    // The held reply is applied with the settings of now: the target is 50 % of 100, so the volume
    // rises from 35 to 50 while still lowered.
    EXPECT_NEAR(player().volume(), 50, kVolumeTolerance);
    EXPECT_TRUE(play().speakingDucked);
    // The running timer polls by itself.
    play().speakingPollTimer.setInterval(1);
    play().speakingPollTimer.start();
    // The held request was the first after the count was taken, so two more have to come from the
    // timer alone.
    ASSERT_TRUE(waitUntil([&] { return host_.levelsCalls >= before + 3; }, kTimeoutMs));
    EXPECT_EQ(host_.mostInFlight, 1);
}

TEST_F(SpeakingModeTest, SwitchingOffRestoresTheUsersVolume)
{
    lowerTo35();
    switchOff();
    // Exact comparison works because single precision holds 100 exactly. The wait allows for a
    // restore that ends after the save has returned.
    ASSERT_TRUE(waitUntil([&] { return player().volume() == 100; }, kTimeoutMs));
    EXPECT_FALSE(play().speakingPollTimer.isActive());
    EXPECT_FALSE(play().speakingBaseVolume);
    EXPECT_FALSE(play().speakingHoldUntil);
    EXPECT_FALSE(play().speakingDucked);
    EXPECT_EQ(play().speakingStatusText, kOff);

    // A poll that was waiting for the host when the switch went off lowers nothing.
    lowerTo35();
    host_.scriptLevels(levels(0.5), true);
    tick();
    ASSERT_TRUE(waitUntil([&] { return host_.heldNow == 1; }, kTimeoutMs));
    switchOff();
    ASSERT_TRUE(waitUntil([&] { return player().volume() == 100; }, kTimeoutMs));
    host_.release();
    ASSERT_TRUE(waitUntil([&] { return !play().speakingPolling; }, kTimeoutMs));
    settle();
    // The late reply reported speech, but the switch is checked again after the answer, so volume,
    // base and text stay as switching off left them.
    EXPECT_NEAR(player().volume(), 100, kVolumeTolerance);
    EXPECT_FALSE(play().speakingDucked);
    EXPECT_FALSE(play().speakingBaseVolume);
    EXPECT_EQ(play().speakingStatusText, kOff);

    // Off, the volume the user sets is applied as it is.
    runTask(play().setPlayerVolume(80), kTimeoutMs);
    EXPECT_NEAR(player().volume(), 80, kVolumeTolerance);
    EXPECT_FALSE(play().speakingBaseVolume);
}

TEST_F(SpeakingModeTest, ThePageIsRebuiltOnlyOnTheSettingsPageAndForVisibleChanges)
{
    // With both triggers off the levels can swing without changing the lowering or the status
    // text, so a repaint can come only from the levels themselves.
    settings().microphoneEnabled = false;
    settings().externalAudioEnabled = false;
    page_->pageId = PageId::Home;
    switchOn();
    // Signals from switching on have to be delivered before the spy exists, or they would be
    // counted below.
    settle();
    QSignalSpy changed(page_.get(), &SyncPageState::changed);
    for (int i = 0; i < 10; ++i) {
        pollWith(levels(i % 2 ? 0.9 : 0.0, i % 2 ? 0.0 : 0.9));
        EXPECT_DOUBLE_EQ(play().speakingMicLevel, i % 2 ? 0.9 : 0.0);
        EXPECT_DOUBLE_EQ(play().speakingExternalLevel, i % 2 ? 0.0 : 0.9);
    }
    settle();
    EXPECT_EQ(changed.count(), 0);

    page_->pageId = PageId::Settings;
    // Sets 0.5 / 0.5 as the starting point for the cases; a repaint caused by this poll is cleared
    // and not counted.
    pollWith(levels(0.5, 0.5));
    settle();
    changed.clear();
    struct Case {
        double microphone;
        double external;
        bool repaint;
    };
    // A move of 0.02 in either level repaints, one of 0.01 does not. The order matters, as each
    // case is a step from the levels before it: 0.50 to 0.52 repaints, 0.52 to 0.53 does not.
    for (const Case& c : {Case{0.52, 0.5, true}, Case{0.53, 0.5, false}, Case{0.53, 0.52, true}, Case{0.53, 0.51, false},
                          Case{0.51, 0.51, true}}) {
        SCOPED_TRACE(testing::Message() << c.microphone << " / " << c.external);
        pollWith(levels(c.microphone, c.external));
        settle();
        EXPECT_EQ(changed.count(), c.repaint ? 1 : 0);
        // The level is stored even when nothing is repainted.
        EXPECT_DOUBLE_EQ(play().speakingMicLevel, c.microphone);
        changed.clear();
    }
}

TEST_F(SpeakingModeTest, TheUsersVolumeWhileLoweredIsTheBase)
{
    lowerTo35();
    // What the user set, not the 35 the engine is playing at.
    EXPECT_DOUBLE_EQ(play().userVolume(), 100);
    runTask(play().handleTaskbarAction(QStringLiteral("volumeUp")), kTimeoutMs);
    // The step of 5 is added to the base, 100 to 105, and the engine gets 35 % of that, 36.75.
    // Added to the lowered volume it would have changed what the user returns to.
    EXPECT_EQ(play().speakingBaseVolume, 105.0);
    EXPECT_NEAR(player().volume(), 36.75, kVolumeTolerance);
    EXPECT_DOUBLE_EQ(play().userVolume(), 105);

    runTask(play().setPlayerVolume(100), kTimeoutMs);
    runTask(play().togglePlayerMute(), kTimeoutMs);
    EXPECT_NEAR(player().volume(), 0, kVolumeTolerance);
    // Muting remembers the base and not the audible 35, so unmuting returns to 100, again heard as
    // 35.
    EXPECT_DOUBLE_EQ(play().lastNonZeroVolume, 100);
    runTask(play().togglePlayerMute(), kTimeoutMs);
    EXPECT_EQ(play().speakingBaseVolume, 100.0);
    EXPECT_NEAR(player().volume(), 35, kVolumeTolerance);

    // Beyond the range the base is the clamped request.
    runTask(play().setPlayerVolume(250), kTimeoutMs);
    EXPECT_EQ(play().speakingBaseVolume, 200.0);
    // The request is clamped before it is scaled: 200 * 0.35 = 70, where 250 would have given
    // 87.5.
    EXPECT_NEAR(player().volume(), 70, kVolumeTolerance);
    EXPECT_DOUBLE_EQ(play().lastNonZeroVolume, 200);
}

TEST_F(SpeakingModeTest, ARestartWhileLoweredKeepsTheBase)
{
    lowerTo35();
    runTask(play().updateSpeakingModeMonitoring(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !play().speakingPolling; }, kTimeoutMs));
    EXPECT_EQ(play().speakingBaseVolume, 100.0);
    EXPECT_TRUE(play().speakingDucked);
    // The poll after the restart was silent, so it is the surviving hold that keeps the music
    // lowered.
    EXPECT_TRUE(play().speakingHoldUntil);

    page_->clock().advance(1000);
    poll();
    // The release heads for 100. Had the restart taken the lowered 35 as its base, the volume
    // would not move here.
    EXPECT_NEAR(player().volume(), 41.5, kVolumeTolerance);
}

TEST_F(SpeakingModeTest, AFailedPollStopsAndReturnsToTheBase)
{
    QVariantMap textPeak = levels(0);
    textPeak.insert(QStringLiteral("microphonePeak"), QStringLiteral("laut"));
    struct Case {
        const char* label;
        std::function<void()> script;
        QString error;
    };
    const QList<Case> cases = {
        {"a text peak", [&] { host_.scriptLevels(textPeak); }, QStringLiteral("Ungültige Windows-Audioantwort")},
        {"a bool peak", [&] { host_.scriptLevels(with(levels(0), "watchedPeak", false)); },
         QStringLiteral("Ungültige Windows-Audioantwort")},
        {"no map", [&] { host_.scriptLevels(QVariantList{}); }, QStringLiteral("Ungültige Windows-Audioantwort")},
        {"a host error",
         [&] { host_.levelsScript.append({ChannelReply::error(QStringLiteral("busy"), QStringLiteral("Audio belegt")), false}); },
         QStringLiteral("Das Desktop-Programm meldet einen Fehler: Audio belegt")},
        {"not implemented", [&] { host_.levelsScript.append({ChannelReply::notImplemented(), false}); },
         QStringLiteral("Das Desktop-Programm kennt die Anfrage „levels“ nicht")},
    };
    // Away from the settings page, so the failure text has to be kept in the state for the card
    // that is opened later.
    page_->pageId = PageId::Home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case switches on again after the failure before it, which also shows that a failed
        // poll does not prevent a new start.
        lowerTo35();
        const qsizetype logLines = page_->logLines().size();
        c.script();
        poll();
        EXPECT_FALSE(play().speakingPollTimer.isActive());
        EXPECT_FALSE(play().speakingPolling);
        EXPECT_FALSE(play().speakingDucked);
        // The way back is a single jump to the base, not the slow release, since no further poll
        // would carry it on.
        EXPECT_NEAR(player().volume(), 100, kVolumeTolerance);
        EXPECT_EQ(play().speakingStatusText, kFailurePrefix + c.error);
        // The failure goes to the status text only; the page's log gets no line.
        EXPECT_EQ(page_->logLines().size(), logLines);
    }

    // The card shows it once opened; the user's next volume is not lowered.
    std::unique_ptr<QWidget> card;
    QLabel* status = cardStatus(card);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), kFailurePrefix + QStringLiteral("Das Desktop-Programm kennt die Anfrage „levels“ nicht"));
    runTask(play().setPlayerVolume(80), kTimeoutMs);
    EXPECT_NEAR(player().volume(), 80, kVolumeTolerance);
}

TEST_F(SpeakingModeTest, WithoutAHostSwitchingOnShowsTheMissingHost)
{
    host_.removeHandler();
    settings().enabled = true;
    // Done by hand instead of with switchOn(), which requires a running timer; here the first poll
    // fails and stops it.
    runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !play().speakingPolling; }, kTimeoutMs));
    EXPECT_FALSE(play().speakingPollTimer.isActive());
    EXPECT_EQ(play().speakingStatusText,
              kFailurePrefix + QStringLiteral("Das Desktop-Programm beantwortet keine Speaking-Mode-Anfragen"));
    EXPECT_NEAR(player().volume(), 100, kVolumeTolerance);
}

TEST_F(SpeakingModeTest, AFailingSaveStillRestartsMonitoring)
{
    lowerTo35();
    // The temporary file cannot be written where a folder of its name stands.
    ASSERT_TRUE(QDir().mkpath(app::desktopLibraryFile() + QStringLiteral(".tmp")));
    // The save fails, yet the switch still takes effect: monitoring follows the settings in
    // memory, not what reached the disk.
    settings().enabled = false;
    runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return player().volume() == 100; }, kTimeoutMs));
    EXPECT_FALSE(play().speakingPollTimer.isActive());
    EXPECT_FALSE(play().speakingDucked);
    EXPECT_EQ(play().speakingStatusText, kOff);

    settings().enabled = true;
    runTask(play().saveSpeakingModeSettings(), kTimeoutMs);
    EXPECT_TRUE(play().speakingPollTimer.isActive());
    const QStringList failures = page_->logLines().filter(app::librarySaveFailedText(QString()));
    // Both saves ran while the folder blocked the temporary file, but only one failure line is
    // expected in the log.
    EXPECT_EQ(failures.size(), 1);
}
