// The equalizer's filter chain, its hand-over to the real libmpv (audio output "null") and
// the dialog driven with mouse and key events.
#include "document/desktop_library_store.h"
#include "document/equalizer_settings.h"
#include "playback/engine/media_player.h"
#include "playback/equalizer/equalizer_dialog.h"
#include "playback/equalizer/equalizer_presets.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>
#include <optional>

using app::EqualizerDialog;
using app::EqualizerSettings;
using app::MediaPlayer;
using app::PlaybackState;
using app::SyncPageState;
using testing_support::audioFixtures;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Generous: ten equalizer filters take the engine seconds to build on a loaded machine.
constexpr int kTimeoutMs = 60000;
// Player positions are in microseconds.
constexpr qint64 kSecond = 1'000'000;
// Compared letter for letter with the chain, so a changed loudness target has to be changed here
// too.
const QString kLoudnorm = QStringLiteral("loudnorm=I=-16:TP=-1.5:LRA=11");
// failures() picks its log lines by this text. If the wording in the program changes and this does
// not, the tests that expect no failure would pass without checking anything.
const QString kFailurePrefix = QStringLiteral("Equalizer konnte nicht an die Audioausgabe übergeben werden: ");

// Left out, `bands` is all zeros, which is the flat curve.
EqualizerSettings settingsWith(bool enabled, const QString& preset, double preamp, app::EqualizerGains bands = {})
{
    EqualizerSettings s;
    s.enabled = enabled;
    s.presetName = preset;
    s.preamp = preamp;
    s.bands = bands;
    return s;
}

// The gain is given as finished text, so the expected value does not pass through the rounding
// under test. band(60, "6.0") gives "equalizer=f=60:width_type=o:w=1.0:g=6.0".
QString band(int hz, const char* gain)
{
    return QStringLiteral("equalizer=f=%1:width_type=o:w=1.0:g=%2").arg(hz).arg(QLatin1String(gain));
}

// One row of settings with the exact chain they must produce. The text test and the engine test
// share the rows, so each chain must also be one that libmpv accepts.
struct ChainCase {
    const char* label;
    EqualizerSettings equalizer;
    bool loudness;
    QString chain;
};

std::vector<ChainCase> chainCases()
{
    app::EqualizerGains small{};
    // Index 4 is the 1000 Hz band. 0.06 is just enough to be kept and is written with one decimal
    // as 0.1, while the preamp rows show that 0.05 in either direction drops out.
    small[4] = 0.06;
    // The rows fix these rules: loudness comes first, then the preamp, then the bands from low to
    // high; gains that count as zero give no filter; switching the equalizer off removes its part
    // but not the loudness. "Bass Boost" therefore has four band filters and not ten.
    return {
        {"flat, on, loudness off", settingsWith(true, QStringLiteral("Flat"), 0), false, QString()},
        {"off, loudness on", settingsWith(false, QStringLiteral("Rock"), -3, *app::equalizerPresetGains(QStringLiteral("Rock"))),
         true, kLoudnorm},
        {"preamp -0.05", settingsWith(true, QStringLiteral("Flat"), -0.05), false, QString()},
        {"preamp +0.05", settingsWith(true, QStringLiteral("Flat"), 0.05), false, QString()},
        {"preamp -0.5", settingsWith(true, QStringLiteral("Flat"), -0.5), false, QStringLiteral("volume=-0.5dB")},
        {"band of 0.06", settingsWith(true, QStringLiteral("Custom"), 0, small), false, band(1000, "0.1")},
        {"bass boost", settingsWith(true, QStringLiteral("Bass Boost"), -3, *app::equalizerPresetGains(QStringLiteral("Bass Boost"))),
         true,
         QStringList{kLoudnorm, QStringLiteral("volume=-3.0dB"), band(60, "6.0"), band(170, "5.0"), band(310, "3.0"),
                     band(600, "1.0")}
             .join(u',')},
    };
}

// The engine prints the chain with its own quoting ("volume=%2%@0=%6%-2.0dB"): lengths in
// percent signs and the positional keys "@N=". Back to the form it was given in.
QString engineChain(const QString& printed)
{
    // Works in two passes. For "volume=%2%@0=%6%-2.0dB" the loop copies 2 characters, "@0", then
    // the "=", then 6 characters, "-2.0dB", which gives "volume=@0=-2.0dB". The expression at the
    // end then takes out "@0=" and leaves "volume=-2.0dB".
    QString plain;
    for (qsizetype i = 0; i < printed.size();) {
        if (printed[i] == u'%') {
            const qsizetype end = printed.indexOf(u'%', i + 1);
            bool ok = false;
            // With no closing percent sign, or no number between the two, `ok` stays false and the
            // sign is copied like any other character.
            const int length = end > i ? printed.mid(i + 1, end - i - 1).toInt(&ok) : 0;
            if (ok) {
                // Copies by the stated length and jumps past it, so a percent sign inside a value
                // is not taken for the start of another length.
                plain += printed.mid(end + 1, length);
                i = end + 1 + length;
                continue;
            }
        }
        plain += printed[i++];
    }
    // Matches a positional key only after "=" or ":", where an argument begins, and puts that
    // separator back.
    static const QRegularExpression positional(QStringLiteral("([=:])@\\d+="));
    return plain.replace(positional, QStringLiteral("\\1"));
}

// Reads the file anew on each call. A file that is missing or does not parse gives an empty
// object, so savedAs() can poll before the first save is there.
QJsonObject savedEqualizer()
{
    QFile file(app::desktopLibraryFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("equalizerSettings")).toObject();
}

// Goes through the same parser as the saved file, so that the comparison does not depend on key
// order or spacing.
QJsonObject jsonOf(const EqualizerSettings& settings)
{
    return QJsonDocument::fromJson(settings.toJsonBytes()).object();
}

// Changes Qt's default locale, which is shared by the whole process, and puts the old one back at
// the end of the scope, also when an assertion leaves it early. The C library's locale, which
// libmpv depends on, is not touched.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& locale) : previous_(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

} // namespace

TEST(EqualizerRecord, TheChainFollowsTheTableInEveryLocale)
{
    SyncPageState page;
    // The page is only constructed, not started: the chain is worked out from the settings alone,
    // without an engine.
    PlaybackState& play = page.playback();
    // German writes a decimal comma. A chain formatted with the default locale would say "-0,5dB",
    // and the comma is also what separates filters.
    for (const QLocale& locale : {QLocale(QLocale::C), QLocale(QLocale::German)}) {
        const LocaleScope scope(locale);
        for (const ChainCase& c : chainCases()) {
            SCOPED_TRACE(testing::Message() << c.label << " in " << locale.name().toStdString());
            play.equalizerSettings = c.equalizer;
            play.playbackSettings.loudnessNormalization = c.loudness;
            EXPECT_EQ(play.audioFilterChain(), c.chain);
        }
    }
    // The record's part does not depend on the switch.
    const EqualizerSettings off = settingsWith(false, QStringLiteral("Custom"), 1.5);
    EXPECT_EQ(off.audioFilter(), QStringLiteral("volume=1.5dB"));
}

TEST(EqualizerRecord, LabelsNameTheFrequenciesOfTheChain)
{
    const QStringList labels{"60", "170", "310", "600", "1k", "3k", "6k", "12k", "14k", "16k"};
    EqualizerSettings all;
    // A gain of 1 keeps every band in the chain, and the preamp stays at 0, so the split gives
    // exactly ten parts.
    for (double& gain : all.bands)
        gain = 1;
    const QStringList filters = all.audioFilter().split(u',');
    ASSERT_EQ(filters.size(), 10);
    // The same index has to mean the same band in the frequency table, the labels and the chain.
    for (int i = 0; i < 10; ++i) {
        const int hz = app::kEqualizerBands[size_t(i)];
        EXPECT_EQ(app::formatEqFrequency(hz), labels[i]);
        EXPECT_EQ(filters[i], band(hz, "1.0"));
    }
    // Below 1000 the number stands as it is. From there on the thousands are cut off and not
    // rounded, so 1999 becomes "1k" and not "2k".
    EXPECT_EQ(app::formatEqFrequency(999), QStringLiteral("999"));
    EXPECT_EQ(app::formatEqFrequency(1999), QStringLiteral("1k"));
}

TEST(EqualizerRecord, PresetsWithBandAndCopyWith)
{
    // Every name the reader knows has a row; "Custom" and other names have none.
    for (const QString& name : EqualizerSettings::presetNames())
        EXPECT_TRUE(app::equalizerPresetGains(name)) << name.toStdString();
    // Callers that look up "Custom" get no gains, so they must check before they dereference the
    // result.
    EXPECT_FALSE(app::equalizerPresetGains(QStringLiteral("Custom")));
    EXPECT_EQ(EqualizerSettings::presetNames().size(), 10);
    EXPECT_EQ(*app::equalizerPresetGains(QStringLiteral("Vocal")),
              (app::EqualizerGains{-2, -1, 0, 2, 5, 5, 3, 1, 0, -1}));
    EXPECT_EQ(*app::equalizerPresetGains(QStringLiteral("Dance / Electronic")),
              (app::EqualizerGains{6, 4, 1, 0, -2, 2, 4, 5, 5, 4}));

    const EqualizerSettings jazz = settingsWith(true, QStringLiteral("Jazz"), 2, *app::equalizerPresetGains(QStringLiteral("Jazz")));
    struct Case {
        int index;
        double gain;
        double stored;
    };
    // withBand() limits a gain to 12 dB either way: 20 is stored as 12 and -30 as -12, while 1.5
    // goes through unchanged.
    for (const Case& c : {Case{0, 20, 12}, Case{9, -30, -12}, Case{4, 1.5, 1.5}}) {
        const EqualizerSettings changed = jazz.withBand(c.index, c.gain);
        EXPECT_EQ(changed.bands[size_t(c.index)], c.stored);
        EXPECT_EQ(changed.presetName, QStringLiteral("Custom"));
        EXPECT_EQ(changed.preamp, 2);
        EXPECT_TRUE(changed.enabled);
        // withBand() returns a changed copy. The original keeps its gains, and the copy alone is
        // renamed to "Custom".
        EXPECT_EQ(jazz.bands[size_t(c.index)], app::equalizerPresetGains(QStringLiteral("Jazz"))->at(size_t(c.index)));
    }

    // Given values are taken as they are.
    const EqualizerSettings copy = jazz.copyWith({.enabled = false, .preamp = 40.0});
    // Unlike withBand(), copyWith() does not limit anything: the preamp of 40 is kept, and so is
    // the preset name.
    EXPECT_FALSE(copy.enabled);
    EXPECT_EQ(copy.preamp, 40.0);
    EXPECT_EQ(copy.presetName, QStringLiteral("Jazz"));
    EXPECT_EQ(copy.bands, jazz.bands);
    EXPECT_EQ(jazz.copyWith({}), jazz);
}

TEST(EqualizerRecord, SignedGainTexts)
{
    struct Case {
        double gain;
        const char* text;
    };
    // The sign belongs to the rounded value: -0.04 rounds to zero and reads "+0.0", so no "-0.0"
    // appears. 0.06 rounds up to "+0.1".
    for (const Case& c : {Case{0, "+0.0"}, Case{-0.0, "+0.0"}, Case{-0.04, "+0.0"}, Case{6, "+6.0"}, Case{-1.5, "-1.5"},
                          Case{0.06, "+0.1"}}) {
        EXPECT_EQ(app::signedGainText(c.gain), QLatin1String(c.text)) << c.gain;
    }
    const LocaleScope scope{QLocale(QLocale::German)};
    EXPECT_EQ(app::signedGainText(-1.5), QStringLiteral("-1.5"));
}

namespace {

// Starts a whole page with the real engine for each test, in an application folder of its own, so
// that settings saved by one test do not reach the next.
class EqualizerEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tone_ = testing_support::makeTrack(audioFixtures().tone(QStringLiteral("mp3")), [](app::DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Ton");
        });
        long_ = testing_support::makeTrack(audioFixtures().longMp3, [](app::DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Lang");
        });
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
    }

    void TearDown() override
    {
        // The page is missing if SetUp ended before creating it. Otherwise dispose() runs to its
        // end first, because it needs the event loop, and only then is the object destroyed.
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }
    // Asks for the main player on every call, so the tests do not hold on to one across the start
    // of another track.
    MediaPlayer& player() { return *play().mainPlayer(); }

    void startPlaying(const app::DesktopLibraryTrack& track)
    {
        runTask(play().startLibraryTrack(track, QList<app::DesktopLibraryTrack>{track}), kTimeoutMs);
        // Waiting for playing() alone could be satisfied by the track that ran before, so the path
        // has to match as well. A failed assertion leaves only this helper; the calling test goes
        // on.
        ASSERT_TRUE(waitUntil([&] { return player().playing() && player().lastMedia() == track.path(); }, kTimeoutMs));
    }
    // Needs a quarter of a second of progress from now: starting at 3.0 s, the position has to
    // pass 3.25 s.
    bool advances()
    {
        const qint64 from = player().position();
        return waitUntil([&] { return player().playing() && player().position() > from + kSecond / 4; }, kTimeoutMs);
    }
    // The log is read from its beginning each time, so the count adds up over a test. A count that
    // stays at 1 means that nothing new failed.
    QStringList failures() const
    {
        QStringList lines;
        for (const QString& line : page_->logLines()) {
            if (line.contains(kFailurePrefix))
                lines << line;
        }
        return lines;
    }

    // Declared first so that it is destroyed last, after the page that keeps its files there.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<SyncPageState> page_;
    std::optional<app::DesktopLibraryTrack> tone_, long_;
};

} // namespace

TEST_F(EqualizerEngineTest, TheChainReachesThePlayingEngine)
{
    // The track keeps playing while the rows replace one another, so each chain is swapped in
    // live.
    startPlaying(*long_);
    // Under a decimal comma, which the record test covers for the text alone.
    const LocaleScope scope{QLocale(QLocale::German)};
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.label);
        play().equalizerSettings = c.equalizer;
        play().playbackSettings.loudnessNormalization = c.loudness;
        // Changing the settings only changes the state; this call hands them to the engine. When
        // its task ends the property is already set, so it is read without waiting.
        runTask(play().applyEqualizer(), kTimeoutMs);
        EXPECT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), c.chain);
    }
    EXPECT_TRUE(advances());
    EXPECT_TRUE(failures().isEmpty()) << failures().join(u'|').toStdString();
}

// The exact text is covered by the table above. Here the expected chain comes from the program
// itself, and the question is whether the engine takes every preset and still plays.
TEST_F(EqualizerEngineTest, EveryPresetPlaysWithLoudnessAndPreamp)
{
    startPlaying(*long_);
    play().playbackSettings.loudnessNormalization = true;
    for (const QString& name : EqualizerSettings::presetNames()) {
        SCOPED_TRACE(name.toStdString());
        play().equalizerSettings = settingsWith(true, name, -3, *app::equalizerPresetGains(name));
        runTask(play().applyEqualizer(), kTimeoutMs);
        EXPECT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), play().audioFilterChain());
        EXPECT_TRUE(advances());
    }
    EXPECT_TRUE(failures().isEmpty()) << failures().join(u'|').toStdString();
}

TEST_F(EqualizerEngineTest, GaplessFollowsTheSettingAndEachStartApplies)
{
    // Set before the track starts and without a call to applyEqualizer(), so the start itself has
    // to hand over both the chain and the gapless setting.
    play().playbackSettings.gaplessPlayback = false;
    play().equalizerSettings = settingsWith(true, QStringLiteral("Custom"), -1.5);
    startPlaying(*tone_);
    EXPECT_EQ(player().propertyText(QStringLiteral("gapless-audio")), QStringLiteral("no"));
    EXPECT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), QStringLiteral("volume=-1.5dB"));
    play().playbackSettings.gaplessPlayback = true;
    runTask(play().applyEqualizer(), kTimeoutMs);
    EXPECT_EQ(player().propertyText(QStringLiteral("gapless-audio")), QStringLiteral("yes"));
}

TEST_F(EqualizerEngineTest, ARefusedChainIsLoggedAndTheOldOneStays)
{
    startPlaying(*long_);
    // Puts a known chain in place first, so that "the old one stays" can be checked against a
    // definite value.
    play().equalizerSettings = settingsWith(true, QStringLiteral("Custom"), -2);
    runTask(play().applyEqualizer(), kTimeoutMs);
    ASSERT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), QStringLiteral("volume=-2.0dB"));
    const QString gapless = player().propertyText(QStringLiteral("gapless-audio"));

    // Straight into the state: the reader would clamp it.
    play().equalizerSettings.bands[0] = 1000;
    // Asks for the opposite of what the engine has now. If gapless were still applied after the
    // chain was refused, the property would change and the check below would see it.
    play().playbackSettings.gaplessPlayback = gapless != QLatin1String("yes");
    runTask(play().applyEqualizer(), kTimeoutMs);
    ASSERT_EQ(failures().size(), 1);
    // The player's own message has to follow directly after the prefix.
    EXPECT_TRUE(failures().first().contains(kFailurePrefix + QStringLiteral("Audiofilter"))) << failures().first().toStdString();
    EXPECT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), QStringLiteral("volume=-2.0dB"));
    EXPECT_EQ(player().propertyText(QStringLiteral("gapless-audio")), gapless);
    // A refusal does not correct the settings; the value stays for the user to change.
    EXPECT_EQ(play().equalizerSettings.bands[0], 1000);
    EXPECT_TRUE(advances());

    // The next start tries again and plays.
    play().equalizerSettings.bands[0] = 4;
    startPlaying(*tone_);
    EXPECT_TRUE(advances());
    EXPECT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), QStringLiteral("volume=-2.0dB,") + band(60, "4.0"));
    // With an acceptable chain, the gapless change that was held back goes through as well.
    EXPECT_NE(player().propertyText(QStringLiteral("gapless-audio")), gapless);
    EXPECT_EQ(failures().size(), 1);
}

namespace {

// Works out where the current style draws the handle, so that the press lands on it and not on the
// groove, which would move the slider by a page instead of starting a drag.
QRect handleRect(QSlider* slider)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    // A vertical slider has its maximum at the top unless its appearance is inverted, and styles
    // call that upside down. Without this the rectangle would be mirrored and right only for the
    // middle value.
    option.upsideDown = slider->orientation() == Qt::Vertical ? !slider->invertedAppearance() : slider->invertedAppearance();
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// `buttons` is what is held down once the event has happened: the left button for a press or a
// move, none for the release. The event is delivered directly, so its handlers have run when this
// returns.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Drags the handle by `offset` pixels in `moves` steps; the caller releases.
QPoint pressAndDrag(QSlider* slider, QPoint offset, int moves)
{
    const QPoint start = handleRect(slider).center();
    sendMouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton);
    QPoint at = start;
    for (int i = 1; i <= moves; ++i) {
        // Multiplies before dividing, so that the last step lands exactly on the full offset. An
        // offset of -40 in 4 moves gives -10, -20, -30 and -40.
        at = start + offset * i / moves;
        sendMouse(slider, QEvent::MouseMove, at, Qt::LeftButton);
    }
    // The caller needs this point to release in the same place; another one could move the handle
    // again.
    return at;
}

void release(QSlider* slider, QPoint at) { sendMouse(slider, QEvent::MouseButtonRelease, at, Qt::NoButton); }

class EqualizerDialogTest : public EqualizerEngineTest {
protected:
    void SetUp() override
    {
        EqualizerEngineTest::SetUp();
        // The task lasts as long as the dialog is open, so it is started and not waited for;
        // `done_` turns true when it ends.
        done_ = testing_support::startTask(play().showEqualizerDialog());
        dialog_ = testing_support::waitForDialog<EqualizerDialog>();
        ASSERT_TRUE(dialog_);
    }
    void TearDown() override
    {
        // Some tests close the dialog themselves, and then the pointer is already null.
        if (dialog_)
            QTest::mouseClick(dialog_->doneButton(), Qt::LeftButton);
        // The task has to end before the base class destroys the page it belongs to.
        EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
        EqualizerEngineTest::TearDown();
    }

    // A reference to the live settings. Tests that need an earlier state have to copy it.
    EqualizerSettings& eq() { return play().equalizerSettings; }
    bool savedAs(const EqualizerSettings& settings)
    {
        // Polls the file, because the dialog saves without handing the test a task to wait for.
        // Called with eq(), it compares with the settings as they are at each look.
        return waitUntil([&] { return savedEqualizer() == jsonOf(settings); }, kTimeoutMs);
    }
    bool engineHas(const QString& chain)
    {
        return waitUntil([&] { return engineChain(player().propertyText(QStringLiteral("af"))) == chain; }, kTimeoutMs);
    }
    // Opens the list with a click and picks the entry with the keys (a release right after
    // the list opened counts as no choice).
    void choosePreset(const QString& text)
    {
        QComboBox* box = dialog_->presetBox();
        const int target = box->findText(text);
        ASSERT_GE(target, 0) << text.toStdString();
        QTest::mouseClick(box, Qt::LeftButton);
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
        // Starts from the first row whatever was selected before, so the number of steps down
        // equals the index: ten for "Eigenes Profil".
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < target; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !list->isVisible(); }));
        // Confirms that the keys reached the intended row. As in startPlaying(), a failed
        // assertion leaves only this helper.
        ASSERT_EQ(box->currentIndex(), target);
    }

    std::shared_ptr<bool> done_;
    QPointer<EqualizerDialog> dialog_;
};

} // namespace

TEST_F(EqualizerDialogTest, ShowsTheSettingsAndFertigCompletes)
{
    EXPECT_EQ(dialog_->width(), EqualizerDialog::kWidth);
    EXPECT_FALSE(dialog_->enabledSwitch()->isChecked());
    EXPECT_TRUE(dialog_->explanationLabel()->text().startsWith(QStringLiteral("Der Equalizer ist ausgeschaltet.")));
    // The ten presets and, at index 10, the user's own profile.
    EXPECT_EQ(dialog_->presetBox()->count(), 11);
    EXPECT_EQ(dialog_->presetBox()->itemText(10), QStringLiteral("Eigenes Profil"));
    EXPECT_EQ(dialog_->presetBox()->currentText(), QStringLiteral("Flat"));
    EXPECT_EQ(dialog_->preampValueLabel()->text(), QStringLiteral("+0.0 dB"));
    // Sliders count in half decibels: the preamp runs from -12 to +6 dB, the bands from -12 to +12
    // dB.
    EXPECT_EQ(dialog_->preampSlider()->minimum(), -24);
    EXPECT_EQ(dialog_->preampSlider()->maximum(), 12);
    EXPECT_EQ(dialog_->bandSlider(0)->minimum(), -24);
    EXPECT_EQ(dialog_->bandSlider(0)->maximum(), 24);
    EXPECT_EQ(dialog_->bandFrequencyLabel(9)->text(), QStringLiteral("16k"));
    EXPECT_EQ(dialog_->bandGainLabel(3)->text(), QStringLiteral("+0.0"));

    // The switch takes effect and is saved right away, without waiting for "Fertig".
    QTest::mouseClick(dialog_->enabledSwitch(), Qt::LeftButton);
    EXPECT_TRUE(eq().enabled);
    EXPECT_TRUE(dialog_->explanationLabel()->text().startsWith(QStringLiteral("Der Equalizer wirkt direkt")));
    EXPECT_TRUE(savedAs(eq()));

    // A gain between two steps from a hand-edited document is shown on the nearest step
    // and not written back.
    page_->setState([&] { eq().bands[2] = 0.06; eq().preamp = -0.0; });
    ASSERT_TRUE(waitUntil([&] { return dialog_->bandGainLabel(2)->text() == QStringLiteral("+0.1"); }));
    // 0.06 dB is 0.12 of a step, so the handle sits at 0 while the label, rounded to one decimal,
    // says "+0.1".
    EXPECT_EQ(dialog_->bandSlider(2)->value(), 0);
    // Placing the handle from code must not count as an edit, or the stored 0.06 would turn into
    // 0.
    EXPECT_EQ(eq().bands[2], 0.06);
    EXPECT_EQ(dialog_->preampValueLabel()->text(), QStringLiteral("+0.0 dB"));
    // A band with a gain has its label in the primary colour; band 3 is at zero and does not.
    EXPECT_EQ(dialog_->bandGainLabel(2)->palette().color(QPalette::WindowText), app::themeColors().primary);
    EXPECT_NE(dialog_->bandGainLabel(3)->palette().color(QPalette::WindowText), app::themeColors().primary);

    EXPECT_FALSE(*done_);
    QTest::mouseClick(dialog_->doneButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return *done_; }, kTimeoutMs));
    // The dialog is deleted after closing, so TearDown finds a null pointer and does not click
    // again.
    EXPECT_TRUE(waitUntil([&] { return dialog_.isNull(); }, kTimeoutMs));
}

TEST_F(EqualizerDialogTest, PresetsReplaceTheGainsAndTheOwnProfileKeepsThem)
{
    eq().enabled = true;
    // Hand edits by key steps: each is saved at once.
    QSlider* bass = dialog_->bandSlider(0);
    // Key events act on the slider itself here, one step each: two presses up make 1.0 dB.
    bass->setFocus();
    QTest::keyClick(bass, Qt::Key_Up);
    QTest::keyClick(bass, Qt::Key_Up);
    EXPECT_EQ(eq().bands[0], 1.0);
    EXPECT_EQ(eq().presetName, QStringLiteral("Custom"));
    EXPECT_EQ(dialog_->presetBox()->currentText(), QStringLiteral("Eigenes Profil"));
    EXPECT_EQ(dialog_->bandGainLabel(0)->text(), QStringLiteral("+1.0"));
    EXPECT_TRUE(savedAs(eq()));
    EXPECT_TRUE(engineHas(band(60, "1.0")));

    choosePreset(QStringLiteral("Rock"));
    EXPECT_EQ(eq().presetName, QStringLiteral("Rock"));
    EXPECT_EQ(eq().bands, *app::equalizerPresetGains(QStringLiteral("Rock")));
    // "Rock" has -2 dB at 1 kHz, which is four half-decibel steps below the middle.
    EXPECT_EQ(dialog_->bandSlider(4)->value(), -4);
    EXPECT_EQ(dialog_->bandGainLabel(4)->text(), QStringLiteral("-2.0"));
    EXPECT_TRUE(savedAs(eq()));

    // A copy, since eq() is live. Choosing the own profile has to change only the name and leave
    // these gains as a starting point.
    const app::EqualizerGains rock = eq().bands;
    choosePreset(QStringLiteral("Eigenes Profil"));
    EXPECT_EQ(eq().presetName, QStringLiteral("Custom"));
    EXPECT_EQ(eq().bands, rock);
    EXPECT_TRUE(savedAs(eq()));

    // The preamp moved after "Jazz" keeps "Jazz".
    choosePreset(QStringLiteral("Jazz"));
    QSlider* preamp = dialog_->preampSlider();
    preamp->setFocus();
    QTest::keyClick(preamp, Qt::Key_Left);
    // One step to the left is half a decibel less. The preamp is not part of a preset, so the name
    // stays, unlike after a band edit.
    EXPECT_EQ(eq().preamp, -0.5);
    EXPECT_EQ(eq().presetName, QStringLiteral("Jazz"));
    EXPECT_EQ(dialog_->presetBox()->currentText(), QStringLiteral("Jazz"));
    EXPECT_EQ(dialog_->preampValueLabel()->text(), QStringLiteral("-0.5 dB"));
    EXPECT_TRUE(savedAs(eq()));
    EXPECT_TRUE(engineHas(play().audioFilterChain()));
}

TEST_F(EqualizerDialogTest, ABandDragChangesAtOnceAndSavesAtTheRelease)
{
    eq().enabled = true;
    const EqualizerSettings before = eq();
    // Brings the file and the engine to the state before the drag, so that "unchanged" below is
    // measured against something definite.
    runTask(page_->saveDesktopLibrary(), kTimeoutMs);
    ASSERT_EQ(savedEqualizer(), jsonOf(before));
    runTask(play().applyEqualizer(), kTimeoutMs);
    ASSERT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), QString());

    QSlider* slider = dialog_->bandSlider(5);
    // Upwards is negative y, so this raises the gain. The button stays down until release(), which
    // leaves the test in the middle of the drag.
    const QPoint at = pressAndDrag(slider, QPoint(0, -slider->height() / 4), 6);
    ASSERT_TRUE(slider->isSliderDown());
    // The exact gain depends on how the style lays out the slider, so only its direction is
    // checked, and the label and tooltip are compared with the stored value.
    EXPECT_GT(eq().bands[5], 0);
    EXPECT_EQ(eq().presetName, QStringLiteral("Custom"));
    EXPECT_EQ(dialog_->presetBox()->currentText(), QStringLiteral("Eigenes Profil"));
    EXPECT_EQ(dialog_->bandGainLabel(5)->text(), app::signedGainText(eq().bands[5]));
    EXPECT_EQ(slider->toolTip(), app::signedGainText(eq().bands[5]));
    // The coalesced page refresh during the drag leaves the handle alone.
    const int held = slider->value();
    // Lets the pending refresh run now, while the handle is held.
    QCoreApplication::processEvents();
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    // With no save running or waiting, the unchanged file below is final and not merely early.
    EXPECT_TRUE(testing_support::librarySaveIdle(*page_));
    EXPECT_EQ(savedEqualizer(), jsonOf(before));
    EXPECT_EQ(engineChain(player().propertyText(QStringLiteral("af"))), QString());

    release(slider, at);
    EXPECT_TRUE(savedAs(eq()));
    EXPECT_TRUE(engineHas(play().audioFilterChain()));
    // Guards the line above, which would also hold if both chains were empty.
    EXPECT_FALSE(play().audioFilterChain().isEmpty());
}

TEST_F(EqualizerDialogTest, APreampDragKeepsThePresetAndTheResetKeepsTheSwitch)
{
    // Choosing a preset does not switch the equalizer on.
    choosePreset(QStringLiteral("Pop"));
    ASSERT_FALSE(eq().enabled);
    QSlider* preamp = dialog_->preampSlider();
    // The preamp slider is horizontal, so a drag to the right raises it.
    const QPoint at = pressAndDrag(preamp, QPoint(preamp->width() / 5, 0), 4);
    EXPECT_GT(eq().preamp, 0);
    EXPECT_EQ(eq().presetName, QStringLiteral("Pop"));
    EXPECT_EQ(dialog_->preampValueLabel()->text(), app::signedGainText(eq().preamp) + QStringLiteral(" dB"));
    release(preamp, at);
    EXPECT_TRUE(savedAs(eq()));
    // Off: the sliders store, the sound stays unfiltered.
    EXPECT_TRUE(engineHas(QString()));

    QTest::mouseClick(dialog_->resetButton(), Qt::LeftButton);
    EXPECT_FALSE(eq().enabled);
    // The reset restores every default. The switch was off before and is off by default, so the
    // whole record can be compared.
    EXPECT_EQ(eq(), EqualizerSettings());
    EXPECT_EQ(dialog_->presetBox()->currentText(), QStringLiteral("Flat"));
    EXPECT_EQ(dialog_->preampSlider()->value(), 0);
    EXPECT_TRUE(savedAs(eq()));
}
