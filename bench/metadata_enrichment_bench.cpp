// The metadata completion: reading and scoring one MusicBrainz reply of 8 recordings, a run
// of 20 tracks against local fake services end to end (with the longest UI-thread stall
// meanwhile), and the library update after 500 changed tracks in a library of 100,000.
// Run by hand from the release build: bin/metadata_enrichment_bench
#include "library/library_state.h"
#include "tools/metadata/free_metadata_lookup.h"
#include "tools/metadata/metadata_services.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include "bench_support.h"
#include "support/fake_web_service.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace app;
using testing_support::FakeWebService;

namespace {

// Builds the reply by hand, with ids rec-0 to rec-7, titles "Mein Lied 0" to "Mein Lied 7", scores
// falling from 100 to 93 and lengths rising from 200000 to 207000. Part 1 parses it directly, and
// part 2 serves it for the recording search.
QByteArray eightRecordings()
{
    QByteArray json = R"({"created":"2024-01-01T00:00:00Z","count":8,"offset":0,"recordings":[)";
    for (int i = 0; i < 8; ++i) {
        if (i > 0)
            json += ',';
        json += R"({"id":"rec-)" + QByteArray::number(i) + R"(","score":)" + QByteArray::number(100 - i)
            + R"(,"title":"Mein Lied )" + QByteArray::number(i) + R"(","length":)" + QByteArray::number(200000 + i * 1000)
            + R"(,"artist-credit":[{"name":"Band","artist":{"id":"a","name":"Band","sort-name":"Band"}}],)"
              R"("releases":[{"id":"rel-)"
            + QByteArray::number(i) + R"(","title":"Album","status":"Official","date":"1999-05-01",)"
              R"("release-group":{"id":"rg","primary-type":"Album"},"media":[{"position":1,"format":"CD"}]}]})";
    }
    return json + "]}";
}

// The path and title depend only on the arguments, so a second call with the same number and
// folder names the same track. Part 3 relies on this to make keys that match the library. No year
// is set here.
DesktopLibraryTrack benchTrack(int i, const QString& folder)
{
    return testing_support::makeTrack(folder + QStringLiteral("/t%1.flac").arg(i), [i](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Mein Lied %1").arg(i);
        f.artist = QStringLiteral("Band");
        f.album = QStringLiteral("Unbekanntes Album");
        f.genre = QStringLiteral("Unbekanntes Genre");
        f.durationMs = 200000;
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = testing_support::makeTempFolder();

    // 1. One reply read and scored.
    const QByteArray reply = eightRecordings();
    // Track 3 shares its title with rec-3, but its length of 200000 ms is 3000 ms short of that
    // recording's 203000.
    const DesktopLibraryTrack track = benchTrack(3, folder);
    // Worked out once before the timing, so the median covers only the JSON parse and the ranking.
    const QStringList variants = FreeMetadataLookup::titleVariants(track.title());
    // Adds up the candidate counts so that the ranking has a used result; the exit code depends on
    // it.
    qsizetype sink = 0;
    const double scoreMs = bench::medianMs(2001, [&] {
        const QJsonObject object = QJsonDocument::fromJson(reply).object();
        sink += FreeMetadataLookup::rankedCandidates(object, variants, track).size();
    });
    std::printf("reading and scoring one reply of 8 recordings: %.4f ms median\n", scoreMs);

    // 2. A run of 20 tracks with present titles, the real spacing included.
    FakeWebService service;
    // One fake server stands in for all three services, so only the request path tells them apart.
    // The "2" returns as a segment of the searchtrack.php path below.
    setMetadataServicesOverride(MetadataServices{service.baseUrl(), service.baseUrl(), service.baseUrl(),
                                                 QStringLiteral("2")});
    FakeWebService::Answer search = FakeWebService::Answer::json(reply);
    // Each search gets the same eight recordings whatever it asks for. Tracks 0 to 7 find their
    // own title among them, tracks 8 to 19 do not.
    service.setAnswer(QStringLiteral("/ws/2/recording"), search);
    service.setAnswer(QStringLiteral("/release/rel-3"),
                      FakeWebService::Answer::json(R"({"images":[{"front":true,"thumbnails":{"500":"http://c/1"}}]})"));
    service.setAnswer(QStringLiteral("/api/v1/json/2/searchtrack.php"),
                      FakeWebService::Answer::json(R"({"track":[{"strGenre":"Pop","intTempo":"120"}]})"));

    SyncPageState page;
    bench::startPageState(page);
    QList<DesktopLibraryTrack> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(benchTrack(i, folder));
    page.setState([&] { page.library().replaceLibraryTracks(twenty); });

    // The heartbeat fires on the UI thread, so a handler that blocks the event loop delays the
    // next beat. The longest time between two beats is the stall, the timer's own 1 ms interval
    // included: a 40 ms block shows as about 41 ms.
    qint64 longestStallMs = 0;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestStallMs = std::max(longestStallMs, beat.restart());
    });
    // The task is only started here, because it asks a question first and the code below has to
    // answer it.
    auto done = testing_support::startTask(page.tools().startMetadataEnrichment(twenty));
    auto* dialog = testing_support::waitForDialog<QuestionDialog>();
    if (!dialog)
        qFatal("no question");
    // The clocks start after the dialog has appeared and just before the click, so opening it is
    // not counted. The beat clock must run before the heartbeat does, since the first tick already
    // restarts it.
    QElapsedTimer run;
    run.start();
    beat.start();
    heartbeat.start();
    // Held in an optional so that the watch can end before the report. Its maximum has to be read
    // before reset() destroys it.
    std::optional<bench::UiWatch> watch(std::in_place, 5);
    dialog->yesButton()->click();
    testing_support::waitUntil([&] { return *done; }, 120000);
    heartbeat.stop();
    const double runBusyMs = watch->maxBusyMs;
    watch.reset();
    // Twenty tracks have 19 gaps between them, so the limit is 19 * 1.1 + 2 = 22.9 s. It is
    // printed for comparison and does not affect the exit code.
    std::printf("a run of 20 tracks: %.2f s end to end (limit %.2f s), longest UI-thread stall %lld ms (UI-thread "
                "work in a gap at most %.1f ms), %d ergänzt\n",
                run.elapsed() / 1000.0, 19 * 1.1 + 2, static_cast<long long>(longestStallMs), runBusyMs,
                page.tools().metadataEnrichmentCompleted);

    // 3. The library update after 500 changed tracks in 100,000.
    const auto largeLibrary = [&folder] {
        // Made anew for each round, so a round starts from unfilled tracks and not from those the
        // round before has changed.
        QList<DesktopLibraryTrack> large;
        large.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            large.append(benchTrack(i, folder));
        return large;
    };
    QHash<QString, DesktopLibraryTrack::Changes> filled;
    // A step of 200 picks tracks 0, 200, up to 99800: 500 changes spread evenly over the whole
    // list.
    for (int i = 0; i < 100000; i += 200) {
        DesktopLibraryTrack::Changes fill;
        fill.genre = QStringLiteral("Pop");
        fill.year = QStringLiteral("1999");
        filled.insert(benchTrack(i, folder).normalizedPath(), fill);
    }
    std::vector<double> updates;
    std::vector<double> turns;
    for (int round = 0; round < 5; ++round) {
        // The library's own list, its path index built, as during a run.
        page.setState([&] { page.library().replaceLibraryTracks(largeLibrary()); });
        // Handles the events left by the replacement now, or they would be counted in the refresh
        // turn measured below.
        QCoreApplication::processEvents();
        // Called for the path index and not for its result, so that building the index stays out
        // of the timed update.
        page.library().trackForNormalizedPath(filled.begin().key());
        QElapsedTimer timer;
        timer.start();
        page.setState([&] { page.tools().applyMetadataChanges(filled); });
        updates.push_back(timer.nsecsElapsed() / 1e6);
        // The second measurement covers the work the update left to the event loop, apart from the
        // update call itself.
        timer.restart();
        QCoreApplication::processEvents();
        turns.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("library update after %lld changed tracks in 100,000: %.2f ms median, then %.2f ms for the "
                "page's refresh turn\n",
                static_cast<long long>(filled.size()), bench::median(updates), bench::median(turns));
    // The page is disposed of while the event loop can still run and before the fake service,
    // declared earlier, is destroyed.
    testing_support::runTask(page.dispose(), 60000);
    return sink > 0 ? 0 : 1;
}
