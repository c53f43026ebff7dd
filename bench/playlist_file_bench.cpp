// Auto playlists and playlist files with 100,000 library tracks: a refresh of 20 rule-based
// lists that changes nothing, reading a 10,000-entry M3U8, resolving its references and
// building the file-name index. Run by hand from the release build, pinned to two cores.
#include "core/app_identity.h"
#include "library/library_state.h"
#include "library/playlists/playlist_file.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace app;

// This list and kArtists both hold eight entries and are indexed by the same i % 8, so genre and
// artist go together: a track with i % 8 == 1 is Pop and by Kraftwerk. A change to the length of
// one list breaks this pairing and alters how many tracks match the rules below.
const QStringList kGenres = {QStringLiteral("Rock"), QStringLiteral("Pop"), QStringLiteral("Electronic"),
                             QStringLiteral("Klassik"), QStringLiteral("Hip-Hop"), QStringLiteral("Jazz"),
                             QStringLiteral("Schlager"), QString()};
const QStringList kArtists = {QStringLiteral("Die Ärzte"), QStringLiteral("Kraftwerk"), QStringLiteral("Nena"),
                              QStringLiteral("Rammstein"), QStringLiteral("Beethoven"), QStringLiteral("Daft Punk"),
                              QStringLiteral("ABBA"), QStringLiteral("Element of Crime")};

// The running number makes the name unique in the library, which lookups by bare file name rely
// on. The first part cycles from 01 to 12: fileName(5) is "06 - Titel Nummer 5.mp3".
QString fileName(int i) { return QStringLiteral("%1 - Titel Nummer %2.mp3").arg(i % 12 + 1, 2, 10, QLatin1Char('0')).arg(i); }

QString folderOf(int i)
{
    // The artist changes with each track but the album number only after twelve, so one album
    // number is spread over eight artist folders. Tracks 0 and 8 share "Die Ärzte/Album 0", while
    // track 5 lies in "Daft Punk/Album 0".
    return QStringLiteral("/home/anna/Musik/%1/Album %2").arg(kArtists[i % kArtists.size()]).arg(i / 12);
}

QList<DesktopLibraryTrack> makeLibrary(int count)
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (int i = 0; i < count; ++i) {
        DesktopLibraryTrackFields f;
        f.fileName = fileName(i);
        f.path = folderOf(i) + QLatin1Char('/') + f.fileName;
        f.sourceFolder = QStringLiteral("/home/anna/Musik");
        f.title = QStringLiteral("Titel Nummer %1").arg(i);
        f.artist = kArtists[i % kArtists.size()];
        f.album = QStringLiteral("Album %1").arg(i / 12);
        f.genre = kGenres[i % kGenres.size()];
        // Track 0 and each 17th after it carry a full date instead of a bare year, so the year
        // rules meet both forms. The others run from 1960 to 2019: i = 35 gives 1995.
        f.year = i % 17 == 0 ? QStringLiteral("1999-01-01") : QString::number(1960 + i % 60);
        f.rating = i % 6;
        // The fields are moved out, which is fine because f is made anew in each pass.
        tracks.append(DesktopLibraryTrack(std::move(f)));
    }
    return tracks;
}

// Twenty lists of the kinds users make: one genre, a few genres, decades, an artist,
// ratings and mixtures of these.
QList<AutoPlaylist> makeRuleLists()
{
    QList<AutoPlaylist> lists;
    for (int n = 0; n < 20; ++n) {
        AutoPlaylist l;
        l.id = QString::number(1700000000000000LL + n);
        l.name = QStringLiteral("Regel %1").arg(n);
        // Twenty lists over five cases give four lists of each kind.
        switch (n % 5) {
        case 0: l.genres.insert(kGenres[n % kGenres.size()]); break;
        case 1:
            // The bounds differ by nine: n = 1 gives 1961 to 1970, n = 16 gives 1976 to 1985, so
            // the four ranges overlap.
            l.yearFrom = 1960 + n;
            l.yearTo = 1969 + n;
            break;
        // The rule text is three letters with a blank on each side: n = 2 gives " Nen " and n = 12
        // gives " Bee ".
        case 2: l.artistContains = QStringLiteral(" %1 ").arg(kArtists[n % kArtists.size()].left(3)); break;
        case 3: l.minimumRating = 1 + n % 5; break;
        case 4:
            l.genres.insert(QStringLiteral("Rock"));
            l.genres.insert(QStringLiteral("Pop"));
            l.yearFrom = 1980;
            l.minimumRating = 3;
            break;
        }
        lists.append(l);
    }
    return lists;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin in the QApplication constructor, so this has to come first.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    // Set before the page state exists, so that its files go to the temporary folder. The folder
    // is declared before the page and therefore outlives it.
    setAppSupportFolderOverride(folder.path());

    SyncPageState page;
    bench::startPageState(page);
    LibraryState& lib = page.library();
    const QList<DesktopLibraryTrack> library = makeLibrary(100000);
    lib.replaceLibraryTracks(library);
    lib.autoPlaylists = makeRuleLists();
    // This first refresh fills the new lists with their tracks; the second one starts from that
    // result, so the measured runs find nothing left to change.
    testing_support::runTask(lib.refreshAutoPlaylists(true), 60000);
    testing_support::runTask(lib.refreshAutoPlaylists(true), 60000);
    QCoreApplication::processEvents();
    const int writes = page.desktopLibraryStore.writeCount();
    const double refreshMs = bench::medianMs(15, [&] { testing_support::runTask(lib.refreshAutoPlaylists(true), 60000); });
    // A save in the measured runs would mean that a list was taken as changed, and refreshMs would
    // then include work that does not belong to it. Both a pending save and a finished write are
    // caught.
    if (!testing_support::librarySaveIdle(page) || page.desktopLibraryStore.writeCount() != writes)
        std::printf("error: an unchanged refresh saved\n");

    // A cold refresh: the per-track rule keys are computed again after a library change.
    const double coldMs = bench::medianMs(5, [&] {
        // Handing over the library again is part of the measured time, not just the refresh after
        // it.
        lib.replaceLibraryTracks(library);
        testing_support::runTask(lib.refreshAutoPlaylists(false), 60000);
    });

    // 10,000 entries: most relative to the list's folder, some from another computer.
    QByteArray m3u = "#EXTM3U\n";
    for (int e = 0; e < 10000; ++e) {
        // The highest value is 9,999 * 7 = 69,993, below the library's size, so the entries name
        // 10,000 different tracks.
        const int i = (e * 7) % 100000;
        m3u += "#EXTINF:215," + kArtists[i % kArtists.size()].toUtf8() + " - Titel\n";
        // Every fifth entry has a foreign drive path and a CRLF ending, so 2,000 references can
        // match by file name only; e = 4 names "05 - Titel Nummer 28.mp3". For the others, mid(17)
        // cuts the music folder with its final slash, and the 17 must follow if that folder
        // changes.
        if (e % 5 == 4)
            m3u += "E:\\Andere\\Musik\\" + fileName(i).toUtf8() + "\r\n";
        else
            m3u += "../Musik/" + folderOf(i).mid(17).toUtf8() + '/' + fileName(i).toUtf8() + "\n";
    }
    const QString listPath = folder.path() + QStringLiteral("/lists/Alles.m3u8");
    testing_support::writeFile(listPath, m3u);
    // The list's folder is beside the music folder of the paths above.
    const QString movedList = QStringLiteral("/home/anna/Listen/Alles.m3u8");
    // The text is parsed as if it lay at movedList, so that "../Musik/" leads to the library's
    // paths. The copy on disk lies in the temporary folder, where the same references lead
    // elsewhere; its result is used just for the time and the count.
    const PlaylistFileRead parsed = parsePlaylistFile(m3u, movedList);
    PlaylistFileRead read;
    const double readMs = bench::medianMs(15, [&] { read = testing_support::runTask(referencedFiles(listPath), 60000); });
    const double parseMs = bench::medianMs(15, [&] { (void)parsePlaylistFile(m3u, movedList); });

    (void)lib.resolveImportedPlaylistTracks(parsed.files); // builds the indexes
    qsizetype resolved = 0;
    const double resolveMs = bench::medianMs(15, [&] { resolved = lib.resolveImportedPlaylistTracks(parsed.files).size(); });

    // One reference found only by its name: the file-name index is built for it.
    const QStringList nameOnly = {QStringLiteral("F:\\x\\") + fileName(5)};
    std::vector<double> indexRuns;
    for (int run = 0; run < 9; ++run) {
        // A new library for each run, so that the file-name index is built again and not taken
        // from the run before.
        lib.replaceLibraryTracks(library);
        (void)lib.trackForPath(nameOnly.first()); // the path index is the track store's
        QElapsedTimer timer;
        // Started after the path lookup, so the figure holds the name index and a single
        // resolution.
        timer.start();
        (void)lib.resolveImportedPlaylistTracks(nameOnly);
        indexRuns.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double indexMs = bench::median(indexRuns);

    // The targets are just printed beside the figures; nothing here compares them.
    std::printf("refresh of 20 rule-based lists, nothing changed: median %.2f ms (target <= 50)\n", refreshMs);
    std::printf("  the same after a library change (keys computed again): median %.2f ms\n", coldMs);
    std::printf("referencedFiles of a 10,000-entry M3U8: median %.2f ms (target <= 25); %lld references\n", readMs,
                qlonglong(read.files.size()));
    std::printf("  parsing alone: median %.2f ms\n", parseMs);
    std::printf("resolving 10,000 references, indexes built: median %.2f ms (target <= 10); %lld tracks\n", resolveMs,
                qlonglong(resolved));
    std::printf("building the file-name index: median %.2f ms (target <= 30)\n", indexMs);
    return 0;
}
