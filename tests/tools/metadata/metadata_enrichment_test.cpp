// The metadata completion run: which fields it fills, the MP3 tags it rewrites, the library
// update at its end, its stop, and the question before it.
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "core/platform/platform_path.h"
#include "library/tags/id3_tags.h"
#include "library/tags/track_covers.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/fake_web_service.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "tools/metadata/free_metadata_lookup.h"
#include "tools/metadata/metadata_enrichment.h"
#include "tools/metadata/metadata_enrichment_card.h"
#include "tools/metadata/metadata_services.h"
#include "tools/tool_counts.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

namespace {

using app::DesktopLibraryTrack;
using app::FreeMetadataLookup;
using app::SyncPageState;
using testing_support::FakeWebService;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;
using Answer = FakeWebService::Answer;

// One fake service plays the search, the cover listing, the picture host and the tempo service;
// these paths keep them apart.
const QString searchPath = QStringLiteral("/ws/2/recording");
const QString releasePath = QStringLiteral("/release/rel-1");
const QString audioDbPath = QStringLiteral("/api/v1/json/2/searchtrack.php");
const QString coverPath = QStringLiteral("/img/500.jpg");
const QByteArray coverBytes = QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(200, 'j');

// The title does not match the "Mein Lied" of the test tracks, but as the only candidate it is
// still taken. It also shows that a present title is never replaced, since "Gefundener Titel" must
// not turn up in the library.
const QByteArray searchReply = R"({"recordings":[{"title":"Gefundener Titel","score":100,)"
                               R"("artist-credit":[{"name":"Die Gruppe"}],)"
                               R"("releases":[{"id":"rel-1","title":"Das Album","date":"2001-02-03"}]}]})";

// Where a cover fetched for the track is kept.
QString webCover(const QString& trackPath)
{
    // The name is derived from the track's path, so a test can work it out without asking the run.
    // The extension is jpg because the picture is served as image/jpeg.
    return app::joinPath(app::coversFolder(), app::coverFileName(trackPath, QStringLiteral("jpg")));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the completion through a real page state: start() answers the question dialog, the lookups
// go to the fake service, and the results are read from the library, the log and the last message.
// The run continues in the event loop after start() returns, so tests step it with waitUntil and
// with replies the service holds back.
class MetadataEnrichmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeMetadataLookup::forgetLastSearch();
        app::setMetadataServicesOverride(
            app::MetadataServices{service.baseUrl(), service.baseUrl(), service.baseUrl(), QStringLiteral("2")});
        service.setAnswer(searchPath, Answer::json(searchReply));
        // The listing has to carry the picture's full address, and the port is known only once the
        // service runs. So it is put together here and not written as a constant.
        service.setAnswer(releasePath, Answer::json(R"({"images":[{"front":true,"thumbnails":{"500":")"
                                                    + service.url(coverPath).toUtf8() + R"("}}]})"));
        Answer picture = Answer::json(coverBytes);
        picture.contentType = "image/jpeg";
        service.setAnswer(coverPath, picture);
        service.setAnswer(audioDbPath, Answer::json(R"({"track":[{"strGenre":"Rock","intTempo":"128"}]})"));
        folder = testing_support::makeTempFolder();
        page = std::make_unique<SyncPageState>();
        // If this fails, the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(testing_support::startPageState(*page));
        // The spacing asks for waits on a clock that stands still; none is slept.
        page->clock().setNow(QDateTime::currentDateTimeUtc());
        // The first search needs no wait, so wait number n comes just before search n + 1. onWait
        // receives n and runs before that search is sent, which lets a test change the service's
        // answer between two tracks.
        page->tools().metadataLookupWait = [this](qint64 ms) -> QCoro::Task<> {
            waits.append(ms);
            if (onWait)
                onWait(int(waits.size()));
            co_return;
        };
        // Must be set up before a run starts, as it only records messages sent from then on.
        snacks = std::make_unique<QSignalSpy>(page.get(), &SyncPageState::snackBarRequested);
    }
    void TearDown() override
    {
        // Work still pending on the page is ended before the page is destroyed and before the
        // service addresses change. ADisposedPageEndsTheRunQuietly has already disposed of its
        // page when this runs.
        runTask(page->dispose(), 30000);
        page.reset();
        const QString closed = testing_support::unusedLoopbackUrl();
        app::setMetadataServicesOverride(app::MetadataServices{closed, closed, closed, QStringLiteral("2")});
        FreeMetadataLookup::forgetLastSearch();
    }

    QString copyOf(const QString& format, const QString& name)
    {
        const QString path = folder + u'/' + name;
        // QFile::copy does not overwrite, so a name can be used only once per folder.
        QFile::copy(testing_support::audioFixtures().tone(format), path);
        // The copy can take over a read-only mode from the fixture, and the run has to be able to
        // rewrite the tags.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }
    // By default title and artist are present, album and genre are placeholders, and year, tempo
    // and cover are not set. The fill runs last, so it can override each of these.
    DesktopLibraryTrack track(const QString& path, const testing_support::TrackFill& fill = {})
    {
        return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Mein Lied");
            f.artist = QStringLiteral("Band");
            f.album = QStringLiteral("Unbekanntes Album");
            f.genre = QStringLiteral("Unbekanntes Genre");
            if (fill)
                fill(f);
        });
    }
    void setLibrary(const QList<DesktopLibraryTrack>& tracks)
    {
        page->setState([&] { page->library().replaceLibraryTracks(tracks); });
    }
    // The path must be in the library, as the pointer is dereferenced unchecked. The reference
    // points into the library's list, so it should be fetched again after a run or an edit.
    const DesktopLibraryTrack& inLibrary(const QString& path) const { return *page->library().trackForPath(path); }
    // Returns as soon as the question is answered; the flag turns true when the run has ended. Use
    // it only where a question is expected, not for an empty list or while another run is active.
    std::shared_ptr<bool> start(const QList<DesktopLibraryTrack>& tracks, bool yes = true)
    {
        auto done = startTask(page->tools().startMetadataEnrichment(tracks));
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        EXPECT_TRUE(dialog);
        if (dialog)
            (yes ? dialog->yesButton() : dialog->noButton())->click();
        return done;
    }
    void runToEnd(const QList<DesktopLibraryTrack>& tracks)
    {
        auto done = start(tracks);
        // A failed ASSERT leaves only this helper. The calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(waitUntil([&] { return *done; }, 120000));
    }
    QString lastSnack() const { return snacks->isEmpty() ? QString() : snacks->last().at(0).toString(); }
    // Counts searches only. Cover, picture and tempo requests reach the same service and would
    // blur the number of tracks looked up.
    qsizetype searches() const
    {
        qsizetype count = 0;
        for (const auto& request : service.requests())
            count += request.path == searchPath ? 1 : 0;
        return count;
    }
    bool logged(const QString& text) const
    {
        return std::any_of(page->logLines().begin(), page->logLines().end(),
                           [&](const QString& line) { return line.contains(text); });
    }

    FakeWebService service;
    testing_support::FreshAppSupportFolder appSupport;
    QString folder;
    std::unique_ptr<SyncPageState> page;
    std::unique_ptr<QSignalSpy> snacks;
    QList<qint64> waits;
    std::function<void(int)> onWait;
};

TEST_F(MetadataEnrichmentTest, FillsOnlyMissingFieldsAndRewritesMp3Tags)
{
    // The upper-case extension is deliberate: the tag checks below hold only if the file is
    // recognised as an MP3 regardless of case.
    const QString mp3 = copyOf("mp3", "eins.MP3");
    const QString flac = copyOf("flac", "zwei.flac");
    const QString full = copyOf("mp3", "voll.mp3");
    const QString kept = copyOf("mp3", "bpm.mp3");
    const QList<DesktopLibraryTrack> tracks{
        // Placeholder artist: the candidate's artist, no TheAudioDB (so no genre), the cover.
        track(mp3, [](auto& f) {
            f.artist = QStringLiteral("Unbekannter Interpret");
            f.bpm = 0.0;
        }),
        // A real artist, genre and cover stay; the tempo 0 is filled, album and year too.
        track(flac, [](auto& f) {
            f.genre = QStringLiteral("Pop");
            f.bpm = 0.0;
            f.coverPath = QStringLiteral("/covers/zwei.jpg");
        }),
        // Nothing missing: nothing changes, nothing is written.
        track(full, [](auto& f) {
            f.album = QStringLiteral("A");
            f.genre = QStringLiteral("G");
            f.year = QStringLiteral("1990");
            f.bpm = 90.0;
            f.coverPath = QStringLiteral("/c.jpg");
        }),
        // Genre and cover missing, a tempo present.
        track(kept, [](auto& f) { f.bpm = 101.0; }),
    };
    setLibrary(tracks);
    // Taken before the run, so that any rewrite shows, even one that would put back the same tags.
    const QByteArray flacBefore = readAll(flac);
    const QByteArray fullBefore = readAll(full);

    runToEnd(tracks);

    struct Expected {
        QString path;
        QString title, artist, album, genre, year, cover;
        std::optional<double> bpm;
    };
    // The first track keeps its placeholder genre and the tempo 0, because without a real artist
    // the tempo service is not asked, even though the run fills in "Die Gruppe" itself. The last
    // one keeps 101 although the service offers 128.
    const Expected expected[] = {
        // A cover from the web becomes a picture of the covers folder.
        {mp3, "Mein Lied", "Die Gruppe", "Das Album", "Unbekanntes Genre", "2001", webCover(mp3), 0.0},
        {flac, "Mein Lied", "Band", "Das Album", "Pop", "2001", "/covers/zwei.jpg", 128.0},
        {full, "Mein Lied", "Band", "A", "G", "1990", "/c.jpg", 90.0},
        {kept, "Mein Lied", "Band", "Das Album", "Rock", "2001", webCover(kept), 101.0},
    };
    // Checks the content as well as the path: the picture was really downloaded, not just linked.
    EXPECT_EQ(readAll(webCover(mp3)), coverBytes);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path.toStdString());
        const DesktopLibraryTrack& t = inLibrary(e.path);
        EXPECT_EQ(t.title(), e.title);
        EXPECT_EQ(t.artist(), e.artist);
        EXPECT_EQ(t.album(), e.album);
        EXPECT_EQ(t.genre(), e.genre);
        EXPECT_EQ(t.year(), e.year);
        EXPECT_EQ(t.coverPath(), e.cover);
        EXPECT_EQ(t.bpm(), e.bpm);
    }
    // The MP3s carry the record's texts; the FLAC and the unchanged MP3 are untouched.
    const app::Id3v2Tags first = app::readId3v2Tags(mp3);
    EXPECT_EQ(first.artist, "Die Gruppe");
    EXPECT_EQ(first.album, "Das Album");
    EXPECT_EQ(first.title, "Mein Lied");
    EXPECT_EQ(first.year, "2001");
    const app::Id3v2Tags fourth = app::readId3v2Tags(kept);
    EXPECT_EQ(fourth.genre, "Rock");
    // The tempo was in the library and not in the service's answer that was used, so the tags are
    // written from the complete record, not only from the fields just filled.
    EXPECT_EQ(fourth.bpm, 101.0);
    EXPECT_EQ(readAll(flac), flacBefore);
    EXPECT_EQ(readAll(full), fullBefore);

    const app::ToolsState& tools = page->tools();
    EXPECT_EQ(tools.metadataEnrichmentChecked, 4);
    // Checked counts every track, completed only those that changed. The full one makes the
    // difference between 4 and 3.
    EXPECT_EQ(tools.metadataEnrichmentCompleted, 3);
    EXPECT_EQ(lastSnack(), "Meta-Vervollständigung abgeschlossen: 3 Titel ergänzt.");
    EXPECT_FALSE(tools.metadataEnrichmentRunning);
    EXPECT_TRUE(tools.metadataEnrichmentStatus.isEmpty());
    // Four searches, the three after the first spaced.
    EXPECT_EQ(searches(), 4);
    // The page's clock stands still, so no time ever seems to have passed and each wait is the
    // full 1100 ms. The complete track is searched as well, hence three waits and not two.
    EXPECT_EQ(waits, QList<qint64>({1100, 1100, 1100}));
}

TEST_F(MetadataEnrichmentTest, FailuresAreLoggedAndTheRunGoesOn)
{
    // A folder with the name of an MP3: the run treats it as one, but its tags cannot be written.
    const QString folderNamedMp3 = folder + "/kaputt.mp3";
    ASSERT_TRUE(QDir().mkpath(folderNamedMp3));
    const QString flac = copyOf("flac", "gut.flac");
    const QList<DesktopLibraryTrack> tracks{track(folderNamedMp3), track(flac)};
    setLibrary(tracks);
    // The first search answers bad JSON once, then the service recovers.
    service.setAnswer(searchPath, Answer::json("{\"recordings\":"));
    // Runs before the second search, so exactly the first one sees the broken reply. Setting the
    // good answer again before the third changes nothing.
    onWait = [this](int) { service.setAnswer(searchPath, Answer::json(searchReply)); };
    // The same track twice brings out both kinds of failure. The first pass fails at the search,
    // the second gets a result and fails at writing the tags, and the FLAC behind them shows that
    // the run went on.
    const QList<DesktopLibraryTrack> three{tracks[0], tracks[0], tracks[1]};

    runToEnd(three);

    EXPECT_TRUE(logged("Meta-Prüfung fehlgeschlagen für kaputt.mp3: Ungültiges JSON an Position"));
    // The tag write into a folder fails; the library still takes the values.
    qsizetype writeFailures = 0;
    for (const QString& line : page->logLines())
        writeFailures += line.contains("Meta-Prüfung fehlgeschlagen für kaputt.mp3: ") ? 1 : 0;
    // One line from the search and one from the tag write, both with the same beginning.
    EXPECT_EQ(writeFailures, 2);
    EXPECT_EQ(inLibrary(folderNamedMp3).genre(), "Rock");
    EXPECT_EQ(inLibrary(flac).genre(), "Rock");
    EXPECT_EQ(page->tools().metadataEnrichmentChecked, 3);
    // The second pass counts as completed despite its failed tag write, because the library took
    // the values. Only the failed search is missing from the count.
    EXPECT_EQ(page->tools().metadataEnrichmentCompleted, 2);
    EXPECT_EQ(lastSnack(), "Meta-Vervollständigung abgeschlossen: 2 Titel ergänzt.");
}

TEST_F(MetadataEnrichmentTest, AStopDuringTheThirdOfFiveStillAppliesTheThird)
{
    // None of these files exists. That is enough here, because the run does not write into FLAC
    // files and the values go to the library.
    QList<DesktopLibraryTrack> tracks;
    for (const char* name : {"a.flac", "b.flac", "c.flac", "d.flac", "e.flac"})
        tracks.append(track(folder + u'/' + QString::fromLatin1(name)));
    setLibrary(tracks);
    // Before the third search: hold its reply.
    onWait = [this](int count) {
        // Wait number 2 comes before the third search, as the first search has none.
        if (count == 2) {
            Answer held = Answer::json(searchReply);
            held.mode = Answer::Mode::held;
            service.setAnswer(searchPath, held);
        }
    };
    auto done = start(tracks);
    app::ToolsState& tools = page->tools();
    // The third search has arrived and is unanswered. Two tracks are done at this point and the
    // status names the third, so the checks below do not depend on timing.
    ASSERT_TRUE(waitUntil([&] { return service.held() == 1; }, 60000));
    EXPECT_EQ(tools.metadataEnrichmentStatus, "Band – Mein Lied");
    EXPECT_EQ(tools.metadataEnrichmentChecked, 2);

    // A second start while it runs does nothing, not even ask.
    auto second = startTask(tools.startMetadataEnrichment(tracks));
    // If it had asked its question, the task would still be waiting for an answer and this would
    // time out.
    ASSERT_TRUE(waitUntil([&] { return *second; }));

    // A stop does not break off the track in progress. Its lookup is finished and applied, and the
    // run ends before the next one.
    page->setState([&] { tools.metadataEnrichmentCancelRequested = true; });
    // Ordinary answers again before the release. A run that ignored the stop would then go through
    // all five tracks and fail the counts, not hang on another held reply.
    service.setAnswer(searchPath, Answer::json(searchReply));
    service.release();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(inLibrary(tracks[i].path()).genre(), i < 3 ? "Rock" : "Unbekanntes Genre") << i;
    EXPECT_EQ(tools.metadataEnrichmentChecked, 3);
    EXPECT_EQ(searches(), 3);
    EXPECT_EQ(lastSnack(), "Meta-Vervollständigung abgebrochen: 3 Titel ergänzt.");
    EXPECT_FALSE(tools.metadataEnrichmentRunning);
}

TEST_F(MetadataEnrichmentTest, AnEditWhileTheLookupWaitsIsKept)
{
    const QString flac = folder + "/edit.flac";
    const QList<DesktopLibraryTrack> tracks{track(flac)};
    setLibrary(tracks);
    Answer held = Answer::json(searchReply);
    held.mode = Answer::Mode::held;
    service.setAnswer(searchPath, held);
    auto done = start(tracks);
    // From here on the run has read the track but not yet its answer, which is the moment an edit
    // could be lost.
    ASSERT_TRUE(waitUntil([&] { return service.held() == 1; }, 60000));

    // The user names the album and rates the track meanwhile.
    page->setState([&] {
        app::LibraryState& library = page->library();
        const DesktopLibraryTrack* current = library.trackForPath(flac);
        DesktopLibraryTrack::Changes edit;
        edit.album = QStringLiteral("Mein Album");
        edit.rating = 4;
        // trackForPath points into the library's own list, so the distance to the start of the
        // list is the track's index. copyWith changes only the fields set in edit.
        library.replaceLibraryTrack(current - library.libraryTracks().constData(), current->copyWith(edit));
    });
    service.release();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    const DesktopLibraryTrack& t = inLibrary(flac);
    // The search offered "Das Album", and the track was without an album when the run began. What
    // is missing is therefore decided on the library's current record, not on the copy the run was
    // started with.
    EXPECT_EQ(t.album(), "Mein Album");
    EXPECT_EQ(t.rating(), 4);
    EXPECT_EQ(t.genre(), "Rock");
    EXPECT_EQ(t.year(), "2001");
}

TEST_F(MetadataEnrichmentTest, NothingRunsWithoutTracksOrWithoutYes)
{
    // An empty selection is answered with a message and no question, so the task ends without a
    // click.
    auto empty = startTask(page->tools().startMetadataEnrichment({}));
    ASSERT_TRUE(waitUntil([&] { return *empty; }));
    EXPECT_EQ(lastSnack(), "Keine Titel zum Prüfen ausgewählt.");

    const QList<DesktopLibraryTrack> tracks{track(folder + "/x.flac")};
    setLibrary(tracks);
    auto cancelled = start(tracks, false);
    ASSERT_TRUE(waitUntil([&] { return *cancelled; }));
    auto closed = startTask(page->tools().startMetadataEnrichment(tracks));
    auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
    ASSERT_TRUE(dialog);
    // Closing the dialog without choosing counts the same as no.
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return *closed; }));

    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_FALSE(page->tools().metadataEnrichmentRunning);
    // The counters are set up only after a yes.
    EXPECT_EQ(page->tools().metadataEnrichmentTotal, 0);
}

TEST_F(MetadataEnrichmentTest, TheCardShowsTheRunAndStopsIt)
{
    QList<DesktopLibraryTrack> tracks;
    for (const char* name : {"a.flac", "b.flac", "c.flac"})
        tracks.append(track(folder + u'/' + QString::fromLatin1(name)));
    setLibrary(tracks);
    app::SettingsRefreshers refreshers;
    const auto counts = std::make_shared<app::ToolCounts>();
    std::unique_ptr<QWidget> card(app::metadataEnrichmentCard(*page, counts, refreshers));
    // The card puts its update functions into this list and does not follow the state by itself
    // here, so the test calls them after each change.
    const auto refresh = [&] {
        for (const auto& refresher : refreshers)
            refresher();
    };
    // Unlike the stop test this holds from the first wait on, that is from the second search. The
    // first track is finished by then, which gives "1 von 3 geprüft · 1 ergänzt".
    onWait = [this](int) {
        Answer held = Answer::json(searchReply);
        held.mode = Answer::Mode::held;
        service.setAnswer(searchPath, held);
    };
    auto done = start(tracks);
    ASSERT_TRUE(waitUntil([&] { return service.held() == 1; }, 60000));
    refresh();
    EXPECT_EQ(card->findChild<QLabel*>("metadataProgressText")->text(), "1 von 3 geprüft · 1 ergänzt");
    EXPECT_EQ(card->findChild<QLabel*>("metadataStatus")->text(), "Band – Mein Lied");
    // Titles and artists come from files and services. With QLabel's default setting, text that
    // looks like markup would be rendered as such.
    EXPECT_EQ(card->findChild<QLabel*>("metadataStatus")->textFormat(), Qt::PlainText);
    card->findChild<QPushButton*>("metadataStopButton")->click();
    EXPECT_TRUE(page->tools().metadataEnrichmentCancelRequested);
    service.release();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    // The second track was in progress when the stop came and is still applied, so the count is 2.
    EXPECT_EQ(lastSnack(), "Meta-Vervollständigung abgebrochen: 2 Titel ergänzt.");
    refresh();
    // The card is never shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the label would appear if the card did.
    EXPECT_FALSE(card->findChild<QLabel*>("metadataProgressText")->isVisibleTo(card.get()));
}

TEST_F(MetadataEnrichmentTest, AFailedSaveIsLoggedAndTheValuesStay)
{
    // A folder where the document goes: the save's rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(app::desktopLibraryFile() + "/blocked"));
    const QList<DesktopLibraryTrack> tracks{track(folder + "/s.flac")};
    setLibrary(tracks);
    runToEnd(tracks);
    // The values enter the library before it is saved. A failed save is therefore only logged, and
    // the closing message still counts the track.
    EXPECT_TRUE(logged("Die Mediathek konnte nicht gespeichert werden: "));
    EXPECT_EQ(lastSnack(), "Meta-Vervollständigung abgeschlossen: 1 Titel ergänzt.");
    EXPECT_EQ(inLibrary(tracks[0].path()).genre(), "Rock");
    EXPECT_FALSE(page->tools().metadataEnrichmentRunning);
    // Frees the document's path again before TearDown disposes of the page.
    QDir(app::desktopLibraryFile()).removeRecursively();
}

TEST_F(MetadataEnrichmentTest, ADisposedPageEndsTheRunQuietly)
{
    const QList<DesktopLibraryTrack> tracks{track(folder + "/d.flac")};
    setLibrary(tracks);
    Answer held = Answer::json(searchReply);
    held.mode = Answer::Mode::held;
    service.setAnswer(searchPath, held);
    auto done = start(tracks);
    ASSERT_TRUE(waitUntil([&] { return service.held() == 1; }, 60000));
    // Disposes in the middle of the lookup and releases the reply only afterwards. The task still
    // has to come to its end, but its result must no longer reach the library.
    runTask(page->dispose(), 30000);
    service.release();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    // The page is disposed of but not yet destroyed, so its library can still be read.
    EXPECT_EQ(inLibrary(tracks[0].path()).genre(), "Unbekanntes Genre");
}

TEST_F(MetadataEnrichmentTest, TheFillTakesOnlyWhatIsMissingAndNew)
{
    // A blank year and a negative tempo count as missing, just like an empty year and a tempo of
    // 0.
    const DesktopLibraryTrack t = track("/m/a.mp3", [](auto& f) {
        f.year = QStringLiteral(" ");
        f.bpm = -1.0;
    });
    app::FreeMetadataLookupResult same;
    same.title = "Anders";          // the title is present
    same.genre = "Unbekanntes Genre"; // equal to the placeholder
    // No fill at all is an empty optional, which lets the caller treat the track as unchanged.
    EXPECT_FALSE(app::metadataFill(t, same));

    app::FreeMetadataLookupResult zeroTempo;
    zeroTempo.bpm = 0.0; // what the service writes for an unknown tempo
    EXPECT_FALSE(app::metadataFill(t, zeroTempo));

    app::FreeMetadataLookupResult found;
    found.year = "2001";
    found.bpm = 120.0;
    found.album = "Album";
    const auto fill = app::metadataFill(t, found);
    ASSERT_TRUE(fill);
    // The fill is applied to a copy; t itself keeps its old values.
    const DesktopLibraryTrack filled = app::withMetadataFill(t, *fill);
    EXPECT_EQ(filled.year(), "2001");
    EXPECT_EQ(filled.bpm(), 120.0);
    EXPECT_EQ(filled.album(), "Album");
    EXPECT_EQ(filled.title(), "Mein Lied");
}

} // namespace
