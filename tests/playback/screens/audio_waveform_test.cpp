/*
 * Follows a waveform from the bytes of a file to the pixels and mouse presses of the strip that
 * shows it. The first group asks the playback state for values, which returns a placeholder at
 * once, loads in the background and keeps the result in a cache keyed by normalized path. The
 * painter group draws into images and inspects single pixels, with no player involved. The last
 * group plays a real tone and checks that presses on the strip seek and that the strip follows the
 * player. Loads and player commands are asynchronous, so results are awaited with a timeout
 * instead of being read straight after the call.
 */
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/audio_waveform_painter.h"
#include "playback/screens/audio_waveform_strip.h"
#include "playback/waveform_values.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using app::AudioWaveformPainter;
using app::AudioWaveformPixmaps;
using app::AudioWaveformStrip;
using app::DesktopLibraryTrack;
using app::PlaybackState;
using app::SyncPageState;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Upper bound for a wait, in milliseconds. A wait ends as soon as its condition holds, so a
// generous value costs time just when a test fails.
constexpr int kTimeoutMs = 15000;
// One second in the unit of the player's positions and durations, which is microseconds.
constexpr qint64 kSecond = 1'000'000;

QByteArray repeated(int count, char byte) { return QByteArray(count, byte); }

// The value wraps after 255, so ascending(256) holds each byte value once and can be repeated
// without a seam.
QByteArray ascending(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(i));
    return bytes;
}

// Starts a complete page state for each test and takes it down again. Tests reach the waveform
// cache and the player through play().
class WaveformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        page_ = std::make_unique<SyncPageState>();
        // A fatal failure here makes the framework skip the test body, so tests can rely on a
        // started page state.
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
    }

    // Runs even when SetUp failed. Disposal is waited for before the state is freed, so its
    // remaining work doesn't meet a deleted object. One test disposes the page itself, so
    // dispose() has to accept a second call.
    void TearDown() override
    {
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    PlaybackState& play() { return page_->playback(); }

    // Writes the bytes into this test's own folder, so equal file names in different tests don't
    // share a path.
    DesktopLibraryTrack fileTrack(const QString& name, const QByteArray& content)
    {
        return testing_support::makeTrack(testing_support::writeFile(folder_ + QLatin1Char('/') + name, content));
    }

    // Asks for the values, waits for the load to end and returns what the cache then holds.
    std::optional<QList<double>> load(const DesktopLibraryTrack& track)
    {
        // The return value is dropped because this call matters for its side effect. The key is in
        // waveformLoading when it returns, so the wait below can't end before the load has begun.
        play().waveformFor(track);
        const QString key = track.normalizedPath();
        // The key leaves the set whether the load succeeded or failed. The cache then tells the
        // two apart, and a missing entry comes back as nullopt.
        EXPECT_TRUE(waitUntil([&] { return !play().waveformLoading.contains(key); }, kTimeoutMs));
        if (!play().waveformCache.contains(key))
            return std::nullopt;
        return play().waveformCache.value(key);
    }

    // Declared first, so the fresh support folder exists before SetUp creates the page state and
    // outlives it.
    testing_support::FreshAppSupportFolder appSupport_;
    QString folder_;
    std::unique_ptr<SyncPageState> page_;
};

// The windows behind the bars are 768 bytes long. Byte 128 acts as the quiet middle and byte 0
// lies far from it, so the inputs mix the two to get known heights.
TEST_F(WaveformTest, ValuesFromFileBytes)
{
    struct Case {
        const char* name;
        QByteArray content;
        std::function<void(const QList<double>&)> check;
    };
    const auto allOne = [](const QList<double>& v) {
        for (double x : v)
            EXPECT_DOUBLE_EQ(x, 1.0);
    };
    // A file no longer than one window gives 88 equal bars, and equal bars scale to 1.0; that
    // covers the 100 ascending bytes and the 768 zeros. In halves.bin the quiet first half rests
    // on the floor of 0.13 while the second half reaches the top.
    const Case cases[] = {
        {"ascending.bin", ascending(100), allOne},
        {"zeros.bin", repeated(768, 0), allOne},
        {"halves.bin", repeated(5000, char(128)) + repeated(5000, 0),
         [](const QList<double>& v) {
             EXPECT_DOUBLE_EQ(v.first(), 0.13);
             EXPECT_DOUBLE_EQ(v.last(), 1.0);
         }},
        {"shifted.bin", repeated(87, char(128)) + repeated(768, 0),
         [](const QList<double>& v) {
             // The file has 855 bytes, 87 more than a window, so the 88 windows start one byte
             // apart. Window i still holds 87 - i quiet bytes, so the bars rise strictly. Window
             // 86 has one left and ends just under 1.0; window 87 has none.
             for (int i = 1; i < v.size(); ++i)
                 EXPECT_GT(v[i], v[i - 1]) << "bar " << i;
             EXPECT_NEAR(v[86], 0.99943, 1e-5);
             EXPECT_DOUBLE_EQ(v[87], 1.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DesktopLibraryTrack track = fileTrack(QString::fromLatin1(c.name), c.content);
        const std::optional<QList<double>> values = load(track);
        ASSERT_TRUE(values);
        // Must be fatal, because the checks index up to bar 87.
        ASSERT_EQ(values->size(), 88);
        c.check(*values);
        // A second request is answered from the cache, and the next line shows that it started no
        // new load.
        EXPECT_EQ(play().waveformFor(track), *values);
        EXPECT_FALSE(play().waveformLoading.contains(track.normalizedPath()));
    }
}

// A file of 128 bytes throughout has no level to scale by. The placeholder is stored as its
// result, so later calls find a cache entry and don't read the file again, unlike the unreadable
// sources in the next test.
TEST_F(WaveformTest, FlatFileCachesThePlaceholderAndLoadsNoMore)
{
    const DesktopLibraryTrack track = fileTrack(QStringLiteral("flat.bin"), repeated(768, char(128)));
    const std::optional<QList<double>> values = load(track);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, PlaybackState::waveformPlaceholder(track.normalizedPath()));
    EXPECT_EQ(play().waveformFor(track), *values);
    EXPECT_FALSE(play().waveformLoading.contains(track.normalizedPath()));
}

TEST_F(WaveformTest, UnreadableSourcesKeepThePlaceholderAndRetry)
{
    // Sources that give no bytes to read: an empty file, a missing one, a web stream and a folder.
    std::vector<DesktopLibraryTrack> tracks = {
        fileTrack(QStringLiteral("empty.mp3"), {}),
        testing_support::makeTrack(folder_ + QStringLiteral("/missing.mp3")),
        testing_support::makeTrack(QStringLiteral("http://127.0.0.1:9/radio.mp3")),
        testing_support::makeTrack(folder_),
    };
#ifdef Q_OS_UNIX
    // Opening a pipe that has no writer normally blocks. The load has to end within the timeout
    // anyway.
    const QString fifo = folder_ + QStringLiteral("/pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    tracks.push_back(testing_support::makeTrack(fifo));
#endif
    for (const DesktopLibraryTrack& track : tracks) {
        SCOPED_TRACE(track.path().toStdString());
        const QString key = track.normalizedPath();
        // The second attempt shows that a failure isn't remembered: nothing was cached, so the
        // same call starts another load.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(play().waveformFor(track), PlaybackState::waveformPlaceholder(key));
            EXPECT_TRUE(play().waveformLoading.contains(key)) << "attempt " << attempt;
            ASSERT_TRUE(waitUntil([&] { return !play().waveformLoading.contains(key); }, kTimeoutMs));
            EXPECT_FALSE(play().waveformCache.contains(key));
        }
    }
}

// The placeholder depends on the key alone, so a track keeps its shape between repaints while two
// tracks look different. Its bars stay in 0.18 to below 0.56, clearly under the 1.0 peak of loaded
// values.
TEST_F(WaveformTest, PlaceholderIsStablePerKey)
{
    const QList<double> a = PlaybackState::waveformPlaceholder(QStringLiteral("/music/a.mp3"));
    EXPECT_EQ(a, PlaybackState::waveformPlaceholder(QStringLiteral("/music/a.mp3")));
    EXPECT_NE(a, PlaybackState::waveformPlaceholder(QStringLiteral("/music/b.mp3")));
    ASSERT_EQ(a.size(), 88);
    for (double v : a) {
        EXPECT_GE(v, 0.18);
        EXPECT_LT(v, 0.56);
    }
}

// The set of running loads is keyed by path, so the second request finds the first and joins it.
// By the time the values are visible in the cache, the key must have left the set.
TEST_F(WaveformTest, OneLoadPerFileAtATime)
{
    const DesktopLibraryTrack track = fileTrack(QStringLiteral("zeros.bin"), repeated(768, 0));
    const QString key = track.normalizedPath();
    play().waveformFor(track);
    play().waveformFor(track);
    EXPECT_EQ(play().waveformLoading.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return play().waveformCache.contains(key); }, kTimeoutMs));
    EXPECT_TRUE(play().waveformLoading.isEmpty());
}

// Disposes the page while the load is pending. The load must still clear its key, or waiters would
// hang, but it may not write into the cache of a disposed state.
TEST_F(WaveformTest, LoadEndingAfterDisposalStoresNothing)
{
    const DesktopLibraryTrack track = fileTrack(QStringLiteral("zeros.bin"), repeated(768, 0));
    const QString key = track.normalizedPath();
    play().waveformFor(track);
    runTask(page_->dispose(), kTimeoutMs);
    ASSERT_TRUE(waitUntil([&] { return !play().waveformLoading.contains(key); }, kTimeoutMs));
    EXPECT_FALSE(play().waveformCache.contains(key));
}

// The file has 256 * 4096 = 1048576 bytes, yet 88 windows of 768 bytes read just 67584 of them.
// The cost of a waveform therefore doesn't grow with the length of the track.
TEST(WaveformValues, ReadsAtMostEightyEightWindows)
{
    const QString folder = testing_support::makeTempFolder();
    const QString path = testing_support::writeFile(folder + QStringLiteral("/big.bin"), ascending(256).repeated(4096));
    qint64 bytes = 0;
    const std::optional<QList<double>> raw = app::readWaveformValues(path, &bytes);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 88);
    EXPECT_EQ(bytes, 88 * 768);
}

// Painter, by pixels.

QImage blankImage(int w, int h)
{
    // The opaque background differs from both bar colours, so an untouched pixel can be told from
    // a painted one.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(10, 10, 20));
    return image;
}

QImage painted(const AudioWaveformPainter& waveform, int w, int h)
{
    QImage image = blankImage(w, h);
    QPainter painter(&image);
    waveform.paint(painter, QSizeF(w, h));
    return image;
}

// Largest difference in red, green or blue over the image; alpha is left out. Both images must
// have the same size, since b is read at the coordinates of a.
int maxChannelDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

const QColor kPlayed(200, 40, 40);
const QColor kUnplayed(40, 200, 40);

TEST(AudioWaveformPainter, BarsLeftOfProgressArePlayed)
{
    const int w = 880, h = 40;
    const QImage image = painted(AudioWaveformPainter(QList<double>(88, 0.5), 0.5, kPlayed, kUnplayed), w, h);
    // 880 px over 88 bars gives slots of 10 px, and i * 10 + 5 is the middle of a bar. Progress
    // 0.5 lies at x = 440, so bar 43 with its centre at 435 is played and bar 44 at 445 is not.
    for (int i = 0; i < 88; ++i) {
        const int centre = i * 10 + 5;
        EXPECT_EQ(image.pixelColor(centre, h / 2), i < 44 ? kPlayed : kUnplayed) << "bar " << i;
    }
}

TEST(AudioWaveformPainter, PlayheadAtProgress)
{
    const int w = 880, h = 40;
    const QImage image = painted(AudioWaveformPainter(QList<double>(88, 0.5), 0.5, kPlayed, kUnplayed), w, h);
    const QColor background = blankImage(1, 1).pixelColor(0, 0);
    // Top row: above the bars, only the playhead's 1 px line straddling x = 440.
    QList<int> lit;
    for (int x = 0; x < w; ++x)
        if (image.pixelColor(x, 1) != background)
            lit << x;
    EXPECT_EQ(lit, (QList<int>{439, 440}));
}

TEST(AudioWaveformPainter, NarrowStripDrawsThinBars)
{
    // 44 px: slot 0.5, bars 1.5 px; only bar 40 reaches the upper rows.
    QList<double> samples(88, 0.0);
    // With the other samples at 0, the row read below crosses this one bar.
    samples[40] = 1.0;
    QImage image(44, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        AudioWaveformPainter(samples, 0.0, Qt::white, Qt::white).paint(painter, QSizeF(44, 20));
    }
    // White on black makes red / 255 the covered share of a pixel. Adding the shares gives the
    // bar's width even though its edges fall inside pixels.
    double covered = 0;
    // Past the playhead at x = 0.
    for (int x = 2; x < 44; ++x)
        covered += qRed(image.pixel(x, 4)) / 255.0;
    EXPECT_NEAR(covered, 1.5, 0.05);
}

TEST(AudioWaveformPainter, NothingForEmptyInput)
{
    const QImage untouched = blankImage(100, 20);
    struct Case {
        QList<double> samples;
        QSizeF size;
    };
    // No samples, no width, no height and a negative width. Each would otherwise lead to a
    // division by zero or an inverted area.
    const Case cases[] = {{{}, QSizeF(100, 20)}, {QList<double>(88, 1.0), QSizeF(0, 20)},
                          {QList<double>(88, 1.0), QSizeF(100, 0)}, {QList<double>(88, 1.0), QSizeF(-5, 20)}};
    for (const Case& c : cases) {
        QImage image = blankImage(100, 20);
        {
            // The painter has to end before the image is compared, hence the inner scope. Direct
            // and cached painting share the image, so a stray pixel from either one fails the
            // case.
            QPainter painter(&image);
            AudioWaveformPainter waveform(c.samples, 0.5, kPlayed, kUnplayed);
            waveform.paint(painter, c.size);
            AudioWaveformPixmaps().paint(painter, c.size, QStringLiteral("k"), waveform, 1.0);
        }
        EXPECT_EQ(image, untouched);
    }
}

TEST(AudioWaveformPainter, ShouldRepaintOnChangedValues)
{
    const QList<double> samples = PlaybackState::waveformPlaceholder(QStringLiteral("/a"));
    // The baseline. Equal inputs need no repaint, while changing the samples, the progress or one
    // of the two colours on its own does.
    const AudioWaveformPainter base(samples, 0.3, kPlayed, kUnplayed);
    EXPECT_FALSE(AudioWaveformPainter(QList<double>(samples), 0.3, kPlayed, kUnplayed).shouldRepaint(base));
    QList<double> other = samples;
    other[5] += 0.01;
    EXPECT_TRUE(AudioWaveformPainter(other, 0.3, kPlayed, kUnplayed).shouldRepaint(base));
    EXPECT_TRUE(AudioWaveformPainter(samples, 0.31, kPlayed, kUnplayed).shouldRepaint(base));
    EXPECT_TRUE(AudioWaveformPainter(samples, 0.3, kUnplayed, kUnplayed).shouldRepaint(base));
    EXPECT_TRUE(AudioWaveformPainter(samples, 0.3, kPlayed, kPlayed).shouldRepaint(base));
}

TEST(AudioWaveformPainter, CachedPaintMatchesBarByBar)
{
    const QList<double> samples = PlaybackState::waveformPlaceholder(QStringLiteral("/music/x.mp3"));
    const QColor unplayed = QColor::fromRgbF(1, 1, 1, 0.22);
    // The widths cover wide slots of about 14.5 px down to 100 / 88, about 1.1 px, where bars
    // crowd together and rounding shows most.
    for (int w : {1280, 400, 132, 100}) {
        for (double progress : {0.0, 0.37, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " progress " << progress);
            const AudioWaveformPainter waveform(samples, progress, kPlayed, unplayed);
            const QImage direct = painted(waveform, w, 72);
            AudioWaveformPixmaps pixmaps;
            QImage cached = blankImage(w, 72);
            // The same pixmaps object paints twice with equal key and size, so the second pass can
            // reuse what the first prepared. The image compared afterwards is that of the second
            // pass.
            for (int pass = 0; pass < 2; ++pass) {
                // The unplayed colour is translucent, so painting over the first pass would blend
                // it twice. Each pass needs a fresh background.
                cached = blankImage(w, 72);
                QPainter painter(&cached);
                pixmaps.paint(painter, QSizeF(w, 72), QStringLiteral("/music/x.mp3"), waveform, 1.0);
            }
            // Compositing a pixmap rounds once more than drawing the bar; one or two levels.
            EXPECT_LE(maxChannelDifference(direct, cached), 2);
        }
    }
}

// The strip with the real player.

class WaveformStripTest : public WaveformTest {
protected:
    // Must run before strip(), which needs track_ and a known duration. With paused set, the
    // player is left resting near one second, a position that later changes just by a seek.
    void startTone(bool paused = false)
    {
        track_ = testing_support::makeTrack(testing_support::audioFixtures().tone(QStringLiteral("mp3")));
        runTask(play().startLibraryTrack(*track_), kTimeoutMs);
        ASSERT_TRUE(waitUntil([&] { return player().playing() && player().duration() > 0; }, kTimeoutMs));
        if (paused) {
            runTask(player().pause(), kTimeoutMs);
            runTask(player().seek(kSecond), kTimeoutMs);
            ASSERT_TRUE(waitUntil([&] { return std::llabs(player().position() - kSecond) < kSecond / 4; }, kTimeoutMs));
        }
    }
    app::MediaPlayer& player() { return *play().mainPlayer(); }
    // The caller owns the strip. At 400 px wide, x = 200 stands for the middle of the track.
    std::unique_ptr<AudioWaveformStrip> strip()
    {
        std::unique_ptr<AudioWaveformStrip> s(
            play().audioWaveform(player().duration(), player().position(), *track_, 72));
        s->resize(400, 72);
        return s;
    }
    // Empty until startTone() sets it.
    std::optional<DesktopLibraryTrack> track_;
};

TEST_F(WaveformStripTest, PressSeeksBeforeRelease)
{
    // Paused, so only a seek moves the position.
    startTone(true);
    auto s = strip();
    EXPECT_EQ(s->toolTip(), QStringLiteral("Audioverlauf – klicke auf eine Stelle, um dorthin zu springen"));
    EXPECT_EQ(s->cursor().shape(), Qt::PointingHandCursor);

    QTest::mousePress(s.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 30));
    // Pressed at 200 of 400 px, so half the duration is the target. The wait runs while the button
    // is still down, which shows that the press itself seeks.
    const qint64 middle = player().duration() / 2;
    ASSERT_TRUE(waitUntil([&] { return std::llabs(player().position() - middle) < kSecond / 2; }, kTimeoutMs));
    QTest::mouseRelease(s.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 30));

    QTest::mousePress(s.get(), Qt::LeftButton, Qt::NoModifier, QPoint(0, 30));
    ASSERT_TRUE(waitUntil([&] { return player().position() < kSecond / 4; }, kTimeoutMs));
    QTest::mouseRelease(s.get(), Qt::LeftButton, Qt::NoModifier, QPoint(0, 30));
}

TEST_F(WaveformStripTest, PressAtRightEdgeReachesTheEnd)
{
    // Left playing, because the track has to run out after the seek to be reported as completed.
    startTone();
    auto s = strip();
    bool completed = false;
    // The flag latches: a later signal with false can't undo a completion that was seen.
    QObject::connect(&play(), &PlaybackState::completedChanged, s.get(), [&](bool done) { completed |= done; });
    // x = width() is one past the last pixel column and must still map to the end of the track.
    QTest::mousePress(s.get(), Qt::LeftButton, Qt::NoModifier, QPoint(s->width(), 30));
    EXPECT_TRUE(waitUntil([&] { return completed; }, kTimeoutMs));
}

TEST_F(WaveformStripTest, UnknownDurationIgnoresPresses)
{
    startTone(true);
    // Duration 0 stands for unknown, although the player itself has a loaded track that it could
    // seek in.
    std::unique_ptr<AudioWaveformStrip> s(play().audioWaveform(0, 0, *track_, 72));
    s->resize(400, 72);
    // Cut off from the stream, so the duration stays unknown.
    QObject::disconnect(&play(), nullptr, s.get(), nullptr);
    EXPECT_EQ(s->toolTip(), QStringLiteral("Audioverlauf wird vorbereitet"));
    EXPECT_NE(s->cursor().shape(), Qt::PointingHandCursor);
    // With a known duration this press would jump to the end. The player must instead stay within
    // a quarter second of where startTone() left it.
    QTest::mousePress(s.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 30));
    // A request after the press is answered after anything the press had sent.
    runTask(player().pause(), kTimeoutMs);
    EXPECT_LT(std::llabs(player().position() - kSecond), kSecond / 4);
    EXPECT_FALSE(player().completed());
}

TEST_F(WaveformStripTest, FollowsPositionAndLoadedValues)
{
    startTone(true);
    auto s = strip();
    // The player is paused, so the strip's progress can reach the middle just by following the
    // seek.
    runTask(player().seek(player().duration() / 2), kTimeoutMs);
    EXPECT_TRUE(waitUntil([&] { return std::abs(s->progress() - 0.5) < 0.1; }, kTimeoutMs));
    const QString key = track_->normalizedPath();
    ASSERT_TRUE(waitUntil([&] { return play().waveformCache.contains(key); }, kTimeoutMs));
    // Setting the track again makes the strip fetch its values anew, now from the cache instead of
    // the placeholder.
    s->setTrack(*track_);
    EXPECT_EQ(s->samples(), play().waveformCache.value(key));
}

} // namespace
