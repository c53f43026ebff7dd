// Whole sync runs of the real page state against the fake_phone program in its own
// process: the prepare of a large selection, many small and a few large uploads, the play
// counts, metadata, playlists and covers of a second run, the phone's changes taken back
// and the clean-up selection of many old songs. Run by hand from the release build, on
// two cores:
//   taskset -c 0,1 bin/sync_run_bench [prepare|uploads|large|counts|second|covers|changes|cleanup|plays|ownwrites]
//   taskset -c 0,1 bin/sync_run_bench countsmemory [phone songs of its own]   (not in the default run)
#include "core/app_identity.h"
#include "core/heap_trim.h"
#include "core/iso_time.h"
#include "document/desktop_library_data.h"
#include "library/library_state.h"
#include "library/tags/mp3_tag_writer.h"
#include "shell/sync_page_state.h"
#include "sync/phone/phone_api.h"
#include "sync/run/cleanup_dialogs.h"
#include "sync/run/storage_rules.h"
#include "sync/run/sync_run.h"
#include "sync/sync_state.h"

#include "bench_support.h"
#include "fake_phone_process.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <time.h>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// Drives single sync steps and whole runs against a phone program and prints each result beside
// its target. A measurement typically prepares its songs, writes a seed file if the phone should
// know them already, opens a session, sets library, profile and selection, and only then starts
// the clock and the UI watch. A session ties one page state to one phone process and has to be
// opened before anything else is called on it. Many fixtures only name their songs; the uploads
// and the plays write real files. The measurements share one temporary folder, so they use
// subfolders and overwrite one seed file.
constexpr qint64 kib = 1024;
constexpr qint64 mib = 1024 * kib;

using bench::residentBytes;

using bench::threadCpuMs;

using bench::UiWatch;

// Turns an awaited step into a plain call that hands back the step's result. The task is moved on
// because a QCoro task cannot be copied.
template<typename T>
T run(QCoro::Task<T> task)
{
    return bench::runTaskIdle(std::move(task));
}

// The number alone makes the path unique within a folder; the remainder only spreads the songs
// over 50 subfolders. Number 1234 gives Band 34/Titel 1234.mp3.
QString songPath(const QString& folder, int i)
{
    return QDir(folder).filePath(QStringLiteral("Band %1/Titel %2.mp3").arg(i % 50).arg(i));
}

// A song of the selection that names a file without reading it: the prepare and the steps
// after the uploads never open the file.
SyncSong listedSong(const QString& path, int i)
{
    SyncSong song;
    song.sourcePath = path;
    song.fileName = QFileInfo(path).fileName();
    song.title = QStringLiteral("Titel %1").arg(i);
    song.artist = QStringLiteral("Band %1").arg(i % 50);
    song.album = QStringLiteral("Album %1").arg(i / 12);
    song.year = QString::number(1970 + i % 50);
    // The size differs from song to song. For number 1234 it is 5,001,234, with album 102, year
    // 2004, rating 4 and 34 plays.
    song.sizeBytes = 5'000'000 + i;
    song.addedAtIso = QStringLiteral("2024-03-01T12:34:56.789Z");
    song.rating = i % 6;
    song.playCount = i % 40;
    // Comes last because the id is made from the path, the size and the time set above. Changing
    // one of them afterwards would leave the song with an id that no longer fits it.
    song.sourceId = syncSourceId(path, song.sizeBytes, song.addedAtIso);
    return song;
}

// Builds the library's view of a selected song from the same path, counts and times, so that both
// sides describe one file. Optional fields without a value become empty strings.
DesktopLibraryTrack libraryTrackOf(const SyncSong& song)
{
    return testing_support::makeTrack(song.sourcePath, [&](DesktopLibraryTrackFields& f) {
        f.title = song.title;
        f.artist = song.artist.value_or(QString());
        f.album = song.album.value_or(QString());
        f.year = song.year.value_or(QString());
        f.rating = song.rating;
        f.playCount = song.playCount;
        f.sizeBytes = song.sizeBytes;
        f.addedAtIso = song.addedAtIso;
        f.coverPath = song.coverPath;
    });
}

// A real file of the selection, read by the upload.
SyncSong fileSong(const QString& path, qint64 size, int i)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write a song file");
    // At most 4 MiB are held in memory, however large the file is. The pattern is shifted by the
    // song's number, so neighbouring songs differ in content.
    QByteArray chunk(std::min<qint64>(size, 4 * mib), Qt::Uninitialized);
    for (qsizetype k = 0; k < chunk.size(); ++k)
        chunk[k] = char((k * 131 + i) & 0xFF);
    // The last write is cut to what is left. A song of 48 KiB takes one write, one of 64 MiB takes
    // 16 writes of 4 MiB, and a size of 0 writes nothing.
    for (qint64 written = 0; written < size; written += chunk.size())
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
    // Closing flushes what is still buffered, so the file has its full size on disk before the
    // song is built from it.
    file.close();
    const DesktopLibraryTrack track = testing_support::makeTrack(path, [&](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Titel %1").arg(i);
        f.artist = QStringLiteral("Band");
    });
    return SyncSong::build(path, std::nullopt, track, 0, 0);
}

// The descriptive fields only. The id, the size and the play counts stand beside this object in a
// seed entry, not inside it.
QJsonObject phoneMembers(const SyncSong& song)
{
    return {{u"sourcePath"_s, song.sourcePath}, {u"fileName"_s, song.fileName}, {u"title"_s, song.title},
            {u"artist"_s, song.artist.value_or(QString())}, {u"album"_s, song.album.value_or(QString())},
            {u"year"_s, song.year.value_or(QString())}, {u"rating"_s, song.rating}};
}

// The name is fixed, so a second seed in the same folder replaces the first. The file is complete
// only on return, when the local file object closes, and the phone must be started after that.
QString writeSeed(const QString& folder, const QJsonArray& songs, const QJsonArray& playlists = {})
{
    const QString path = QDir(folder).filePath(QStringLiteral("seed.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the seed file");
    file.write(QJsonDocument(QJsonObject{{u"songs"_s, songs}, {u"playlists"_s, playlists}}).toJson(QJsonDocument::Compact));
    return path;
}

// One page state with a support folder of its own, connected to a fake_phone process.
class Session {
public:
    bool open(QStringList phoneArguments)
    {
        // Set before the page state is made, so that its stores already work in this session's own
        // folder and not in that of an earlier session.
        setAppSupportFolderOverride(support_.path());
        phoneArguments << u"--auto-approve"_s << u"1"_s;
        if (!bench::startPhone(phone_, phoneArguments)) {
            std::fprintf(stderr, "fake_phone did not start\n");
            return false;
        }
        page = std::make_unique<SyncPageState>();
        bench::startPageState(*page);
        // Stopped so that no periodic refresh falls into a timed step and adds its requests and
        // CPU time to the figures.
        page->statusRefreshTimer.stop();
        sync().syncAddressController = QStringLiteral("127.0.0.1:%1").arg(phone_.port);
        sync().pinController = u"4711"_s;
        run(sync().connect());
        // The end of the connect call alone is not enough. The session also waits until the
        // release by the phone is logged and the profile store has nothing left to write, for up
        // to 60 seconds.
        const bool trusted = testing_support::waitUntil(
            [this] {
                // Compared with the whole text of the log line. If the app's wording changes, this
                // must change with it, or each session waits out the full minute and then reports
                // that the phone did not connect.
                return logged(u"Dieser PC wurde vom Handy freigegeben. Künftig genügt die Adresse."_s)
                    && sync().syncProfileStore.idle();
            },
            60000);
        // The active profile is checked as well because later steps read it through the optional
        // without asking again.
        if (!sync().phoneConnected || !trusted || !sync().deviceProfiles.activeProfile()) {
            std::fprintf(stderr, "the phone did not connect\n");
            return false;
        }
        return true;
    }
    // Runs before the members are destroyed, so the page state is gone before its support folder
    // is removed. After an explicit close it finds no page and no running process, and does
    // nothing.
    ~Session() { close(); }
    // The phone's summary line.
    QJsonObject close()
    {
        // The order matters: pending profile saves end first, then the page is disposed of and
        // destroyed, and only then does the phone lose its input. The phone is thus still there
        // for whatever the page does while it shuts down.
        if (page) {
            run(sync().syncProfileStore.waitForSaves());
            run(page->dispose());
            page.reset();
        }
        if (phone_.process.state() == QProcess::NotRunning)
            return {};
        // The end of its input tells the phone to finish. Its output is read after it has ended,
        // and the last line is taken as the summary; if that line is no JSON object, the figures
        // print as 0.
        phone_.process.closeWriteChannel();
        phone_.process.waitForFinished(60000);
        const QJsonObject summary
            = QJsonDocument::fromJson(phone_.process.readAll().trimmed().split('\n').last()).object();
        std::printf("  phone: %lld requests, %lld violations, at most %lld connections\n",
                    qlonglong(summary.value("requests"_L1).toInteger()),
                    qlonglong(summary.value("violations"_L1).toInteger()),
                    qlonglong(summary.value("maxConnections"_L1).toInteger()));
        return summary;
    }

    SyncState& sync() { return page->sync(); }
    // Valid only once a connect has set the address, since the optional is read without a check.
    QUrl base() { return *sync().phoneApi.baseUri(); }
    bool logged(const QString& text) const
    {
        // A log line has something in front of its text, divided from it by two blanks. Everything
        // after the first such gap is compared, so a text that itself contains two blanks still
        // matches whole.
        for (const QString& line : page->logLines())
            if (line.section(QStringLiteral("  "), 1) == text)
                return true;
        return false;
    }
    void select(const QList<SyncSong>& songs, const QList<SyncPlaylist>& playlists = {})
    {
        // The prepared session belongs to the old selection and is dropped in the same state
        // change. That also makes selecting the same songs again a way to force a fresh prepare.
        page->setState([&] {
            sync().selection.syncSongs = songs;
            sync().selection.syncPlaylists = playlists;
            sync().discardPreparedSession();
        });
    }
    void setLibrary(const QList<SyncSong>& songs)
    {
        DesktopLibraryData document;
        document.updatedAt = QDateTime::currentDateTime();
        for (const SyncSong& song : songs)
            document.tracks.append(libraryTrackOf(song));
        bench::applyDocument(*page, document);
    }
    void changeProfile(const SyncProfile::Changes& changes)
    {
        // Works on a copy of the list and puts it back in one state change, then waits for the
        // save, so that no write from the set-up runs on into a measurement. If no profile is
        // active, the list goes back as it was.
        QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        for (SyncProfile& profile : profiles)
            if (profile.isActive())
                profile = profile.copyWith(changes);
        page->setState([&] { sync().deviceProfiles.syncProfiles = profiles; });
        run(sync().deviceProfiles.saveProfiles());
    }
    void setParallel(int p)
    {
        SyncProfile::Changes changes;
        changes.parallelTransfers = p;
        changeProfile(changes);
    }
    // Remembered before a step, it lets the lines logged by that step be cut out afterwards.
    qsizetype logCount() const { return page->logLines().size(); }

    // Null until open has started the phone, and null again after close; the accessors above read
    // it without a check.
    std::unique_ptr<SyncPageState> page;

private:
    QTemporaryDir support_;
    bench::Phone phone_;
};

QList<SyncPlaylist> playlistsOf(const QList<SyncSong>& songs, int count, int entries)
{
    QList<SyncPlaylist> playlists;
    for (int p = 0; p < count; ++p) {
        SyncPlaylist playlist{QStringLiteral("Liste %1").arg(p), QStringLiteral("C:\\Listen\\liste %1.m3u").arg(p), {}};
        // The songs must not be empty, since their number is the divisor. With 5,000 songs, list 6
        // starts at 5862 and wraps to song 862. Steps of 31 keep the entries of one list distinct
        // at the sizes used here.
        for (int e = 0; e < entries; ++e)
            playlist.entries.append(normalize(songs[(p * 977 + e * 31) % songs.size()].sourcePath));
        playlists.append(playlist);
    }
    return playlists;
}

void benchPrepare(const QString& folder)
{
    Session session;
    if (!session.open({u"--sink"_s}))
        return;
    QList<SyncSong> songs;
    for (int i = 0; i < 50000; ++i)
        songs.append(listedSong(songPath(folder, i), i));
    const QList<SyncPlaylist> playlists = playlistsOf(songs, 20, 200);
    session.select(songs, playlists);

    QByteArray body;
    // The body is built here on its own, apart from the request, so that its share of the whole
    // can be printed. The last result is kept for its size.
    const double bodyMs = bench::medianMs(5, [&] { body = SyncRun::prepareBody(songs, playlists); });
    QSet<QString> needed;
    for (const SyncSong& song : songs)
        needed.insert(song.sourceId);
    const std::optional<SyncProfile> profile = session.sync().deviceProfiles.activeProfile();
    // The third argument comes to 100 GiB. It is worked out in 64 bits because mib is a qint64.
    // The lookup passed last finds no tracks, so its cost stays out of the figure.
    const double rulesMs = bench::medianMs(5, [&] {
        applyStorageRules(profile, needed, 100 * mib * 1024, songs, [](const QString&) { return QList<DesktopLibraryTrack>(); });
    });

    std::vector<double> totals;
    double worstBusy = 0;
    double worstLate = 0;
    double uiCpu = 0;
    for (int round = 0; round < 3; ++round) {
        // Selecting again drops the session prepared by the round before, so that each round sends
        // the full request.
        session.select(songs, playlists);
        UiWatch watch(10);
        QElapsedTimer clock;
        clock.start();
        run(session.sync().prepareSession());
        totals.push_back(clock.nsecsElapsed() / 1e6);
        // Times are reported as a median, but delays and CPU time as the worst of the three
        // rounds, because one long stall is what a user would notice.
        worstBusy = std::max(worstBusy, watch.maxBusyMs);
        worstLate = std::max(worstLate, watch.maxLateMs);
        uiCpu = std::max(uiCpu, watch.uiCpuMs());
    }
    std::printf("prepare of 50000 songs and 20 playlists of 200: %lld needed; whole request %.0f ms median (phone "
                "included); body %.0f ms (%.1f MiB, pool job), storage rules %.0f ms, UI thread %.0f ms of CPU "
                "(target: client share <= 400 ms); UI thread busy %.1f ms at most (target <= 16), 10 ms timer %.1f ms "
                "late at most (target <= 50)\n",
                qlonglong(session.sync().neededSongCount), bench::median(totals), bodyMs, body.size() / double(mib),
                rulesMs, uiCpu, worstBusy, worstLate);
}

// One run of the prepared selection; the songs per second of the uploads.
double uploadRun(Session& session, int p, const QList<SyncSong>& songs, double& lateMs)
{
    // Number of transfers, selection and prepare come before the clock, in this order, so that the
    // rate covers startSync alone.
    session.setParallel(p);
    session.select(songs);
    run(session.sync().prepareSession());
    UiWatch watch(10);
    QElapsedTimer clock;
    clock.start();
    run(session.sync().startSync());
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Carries the worst delay across calls: the caller passes the same variable for both runs and
    // prints one figure.
    lateMs = std::max(lateMs, watch.maxLateMs);
    if (session.sync().sentSongs != songs.size())
        std::printf("  only %lld of %lld sent: %s\n", qlonglong(session.sync().sentSongs), qlonglong(songs.size()),
                    qPrintable(session.sync().syncStatus));
    // Counts the songs really sent, not those selected. If 4,000 of 5,000 arrive in 8 seconds, the
    // rate is 500 songs per second and the line above tells of the gap.
    return session.sync().sentSongs / seconds;
}

void benchUploads(const QString& folder)
{
    QList<SyncSong> songs;
    for (int i = 0; i < 5000; ++i)
        songs.append(fileSong(songPath(QDir(folder).filePath(u"klein"_s), i), 48 * kib, i));
    double late = 0;
    // Each run gets a store of its own. With a shared one, the second phone would already have the
    // songs of the first and there would be little left to upload.
    QTemporaryDir store4;
    QTemporaryDir store8;
    double rate4 = 0;
    double rate8 = 0;
    {
        // The block ends the first session, and with it its phone process, before the second
        // starts, so the two never compete for the cores.
        Session session;
        if (!session.open({u"--store"_s, store4.path()}))
            return;
        rate4 = uploadRun(session, 4, songs, late);
    }
    {
        Session session;
        if (!session.open({u"--store"_s, store8.path()}))
            return;
        rate8 = uploadRun(session, 8, songs, late);
    }
    std::printf("5000 songs of 48 KiB stored on the phone: P = 4 %.0f songs/s (target >= 500), P = 8 %.0f songs/s "
                "(%.2f of P = 4, target >= 0.9); 10 ms timer %.1f ms late at most (target <= 50)\n",
                rate4, rate8, rate8 / rate4, late);
    // Frees the disk space and leaves the shared folder without these songs for the next
    // measurement.
    QDir(QDir(folder).filePath(u"klein"_s)).removeRecursively();
}

void benchLarge(const QString& folder)
{
    QList<SyncSong> songs;
    // 16 files of 64 MiB take 1 GiB on the disk, so the temporary folder needs that much room.
    for (int i = 0; i < 16; ++i)
        songs.append(fileSong(songPath(QDir(folder).filePath(u"gross"_s), i), 64 * mib, i));
    Session session;
    if (!session.open({u"--sink"_s, u"--sink-no-hash"_s}))
        return;
    session.setParallel(4);
    session.select(songs);
    run(session.sync().prepareSession());
    // Read after the prepare, so that the growth shows what the uploads hold in memory and not
    // what the selection and the page state already took.
    const qint64 before = residentBytes();
    UiWatch watch(10);
    QElapsedTimer clock;
    clock.start();
    run(session.sync().startSync());
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The rate is taken from the bytes the app counted: 1024 MiB in 4 seconds are 256 MiB/s.
    std::printf("16 files of 64 MiB to a sink at P = 4: %.0f MiB/s (target >= 200), %lld sent; resident growth "
                "%.1f MiB at most (target <= 48); 10 ms timer %.1f ms late at most (target <= 50), UI thread busy "
                "%.1f ms at most\n",
                session.sync().transferredBytes / double(mib) / seconds, qlonglong(session.sync().sentSongs),
                (watch.peakResident - before) / double(mib), watch.maxLateMs, watch.maxBusyMs);
    QDir(QDir(folder).filePath(u"gross"_s)).removeRecursively();
}

// 5,000 selected songs in the library and on the phone, 15,000 more of the phone's own;
// `newPlays` of the selected ones were played twice on the phone since the last sync.
struct CountsSetup {
    // The songs as the PC selects them, and the path of the seed file that describes the same
    // songs to the phone.
    QList<SyncSong> songs;
    QString seed;
};

CountsSetup countsSetup(const QString& folder, int newPlays, bool withCovers = false)
{
    CountsSetup setup;
    QJsonArray seeded;
    for (int i = 0; i < 5000; ++i) {
        // Number i picks cover i % 500, so 5,000 songs share 500 files, ten songs to each.
        SyncSong song = listedSong(songPath(folder, i), i);
        if (withCovers)
            song.coverPath = QDir(folder).filePath(QStringLiteral("cover/%1.jpg").arg(i % 500));
        setup.songs.append(song);
        // The phone's own count is raised by two while the external count stays at the PC's value;
        // the difference is the new plays. Song 7 has 7 plays on the PC, so the phone reports 9
        // with 7 external ones.
        const qint64 plays = i < newPlays ? song.playCount + 2 : song.playCount;
        seeded.append(QJsonObject{{u"sourceId"_s, song.sourceId}, {u"members"_s, phoneMembers(song)},
                                  {u"playCount"_s, plays}, {u"externalPlayCount"_s, song.playCount},
                                  {u"sizeBytes"_s, song.sizeBytes}});
    }
    setup.seed = writeSeed(folder, seeded);
    return setup;
}

// PC master with every song acknowledged: the phone's new plays reach the PC.
void acknowledgeAll(Session& session, const QList<SyncSong>& songs)
{
    // Only the two fields set here are meant to change. Each song gets a baseline entry of 0 under
    // its id, so the ids must be those of the selection that is synced afterwards.
    SyncProfile::Changes changes;
    changes.phoneIsPlayCountMaster = false;
    QHash<QString, qint64> baselines;
    for (const SyncSong& song : songs)
        baselines.insert(song.sourceId, 0);
    changes.playCountBaselines = baselines;
    session.changeProfile(changes);
}

void benchCounts(const QString& folder)
{
    const CountsSetup setup = countsSetup(folder, 2000);
    Session session;
    if (!session.open({u"--sink"_s, u"--seed"_s, setup.seed, u"--seed-local"_s, u"15000"_s}))
        return;
    // The library holds the same paths as the selection, so the phone's new plays have tracks to
    // land on.
    session.setLibrary(setup.songs);
    acknowledgeAll(session, setup.songs);
    session.select(setup.songs);
    const qsizetype linesBefore = session.logCount();
    UiWatch watch(10);
    QElapsedTimer clock;
    clock.start();
    const qint64 changed = run(session.sync().syncPlayCountsBeforeTransfer(session.base(), u"4711"_s));
    const double ms = clock.nsecsElapsed() / 1e6;
    // Read before the log is searched, so that the search below does not count as work of the
    // step.
    const double uiCpu = watch.uiCpuMs();
    qsizetype details = 0;
    // Skips the lines that connecting and setting up had logged and counts only those that name a
    // single song's play count.
    for (const QString& line : session.page->logLines().mid(linesBefore))
        details += line.contains(u"Hörzahl · "_s) ? 1 : 0;
    std::printf("play counts of 5000 selected songs against 20000 phone entries, 2000 with new plays: %lld changed, "
                "%.0f ms in all (transfer included), UI thread %.0f ms of CPU (target: client work <= 250 ms); %lld "
                "detail lines (target <= 120); UI thread busy %.1f ms at most (target <= 16), 10 ms timer %.1f ms "
                "late at most\n",
                qlonglong(changed), ms, uiCpu, qlonglong(details), watch.maxBusyMs, watch.maxLateMs);
}

// The largest resident size since the last reset (Linux: VmHWM, reset through clear_refs).
qint64 peakResidentSinceReset()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The kernel gives the value in kB, so it is multiplied by 1024 to be in bytes like the other
    // resident sizes here. A missing file or line gives 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// The play counts of benchCounts against a phone that lists `local` songs of its own beside
// them: the resident peak of the step and what it holds 3 s later.
void benchCountsMemory(const QString& folder, int local)
{
    const CountsSetup setup = countsSetup(folder, 2000);
    Session session;
    if (!session.open({u"--sink"_s, u"--seed"_s, setup.seed, u"--seed-local"_s, QString::number(local)}))
        return;
    session.setLibrary(setup.songs);
    acknowledgeAll(session, setup.songs);
    session.select(setup.songs);
    const QUrl uri = PhoneApi::routeUri(session.base(), u"/library/tracks"_s);
    qsizetype replyBytes = 0;
    {
        // Fetched once just to learn how large the reply is, measured as compact JSON. The block
        // frees the parsed object before the starting size is read.
        const QJsonObject reply = run(session.sync().phoneApi.getJson(uri, u"4711"_s));
        replyBytes = QJsonDocument(reply).toJson(QJsonDocument::Compact).size();
    }
    // Hands the memory freed above back to the system first. Otherwise the starting size would
    // still contain it, and the step could reuse it without the peak showing it.
    returnFreedHeap();
    const qint64 before = residentBytes();
    // Writing 5 to this file makes Linux set the process's peak back to its current size. It has
    // to come after the starting size is read and before the step.
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
    // The closing is what sends the buffered byte to the kernel, so it must happen before the step
    // begins.
    refs.close();
    const qint64 changed = run(session.sync().syncPlayCountsBeforeTransfer(session.base(), u"4711"_s));
    const qint64 peak = peakResidentSinceReset() - before;
    // Waits inside an event loop, not in a sleep, so that timers and deferred deletions can still
    // run before the memory is read again.
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit);
    settle.exec();
    const qint64 held = residentBytes() - before;
    std::printf("play counts of 5000 selected songs against %d phone songs in all (%.1f MiB library reply): "
                "%lld changed; peak %.0f MiB above the start (%.1f x the reply; target <= 2), %.0f MiB held 3 s later "
                "(target <= 50)\n",
                local + 5000, replyBytes / double(mib), qlonglong(changed), peak / double(mib),
                double(peak) / double(replyBytes), held / double(mib));
}

void benchSecondRun(const QString& folder)
{
    const CountsSetup setup = countsSetup(folder, 0);
    Session session;
    if (!session.open({u"--sink"_s, u"--seed"_s, setup.seed}))
        return;
    session.setLibrary(setup.songs);
    acknowledgeAll(session, setup.songs);
    // Nothing is prepared here, so the prepare falls into the timed startSync. The lists reuse
    // songs the phone already has.
    session.select(setup.songs, playlistsOf(setup.songs, 50, 100));
    UiWatch watch(10);
    QElapsedTimer clock;
    clock.start();
    run(session.sync().startSync());
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("second run of 5000 songs already on the phone (prepare, %lld metadata checked, 50 playlists): %.2f s "
                "(target <= 3), status \"%s\"; UI thread busy %.1f ms at most, 10 ms timer %.1f ms late at most\n",
                qlonglong(session.sync().metadataChecked), seconds, qPrintable(session.sync().syncStatus),
                watch.maxBusyMs, watch.maxLateMs);
}

void benchCovers(const QString& folder)
{
    QDir().mkpath(QDir(folder).filePath(u"cover"_s));
    for (int c = 0; c < 500; ++c) {
        QFile file(QDir(folder).filePath(QStringLiteral("cover/%1.jpg").arg(c)));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write a cover");
        // 51,200 bytes of one value; the files only need the right size and a path that the songs
        // refer to.
        file.write(QByteArray(50 * kib, char(c)));
    }
    const CountsSetup setup = countsSetup(folder, 0, true);
    Session session;
    if (!session.open({u"--sink"_s, u"--seed"_s, setup.seed}))
        return;
    session.select(setup.songs);
    // The prepare is needed first but stays outside the clock. The covers are then sent by calling
    // their step directly, so no song upload or metadata check is mixed into the time.
    run(session.sync().prepareSession());
    UiWatch watch(10);
    QElapsedTimer clock;
    clock.start();
    run(session.sync().sendCovers(session.base(), u"4711"_s));
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The rate counts songs, not files: 5,000 songs in 10 seconds are 500 covers per second,
    // although only 500 files lie on the disk.
    std::printf("covers: 500 files of 50 KiB, each shared by ten of 5000 songs: %.0f covers/s (%.2f s; target >= "
                "300); UI thread busy %.1f ms at most, 10 ms timer %.1f ms late at most\n",
                5000 / seconds, seconds, watch.maxBusyMs, watch.maxLateMs);
}

void benchChanges(const QString& folder)
{
    QList<SyncSong> songs;
    QJsonArray seeded;
    for (int i = 0; i < 5000; ++i) {
        const SyncSong song = listedSong(songPath(folder, i), i);
        songs.append(song);
        // The id stays that of the PC's song while the title may differ, so the phone's entry is
        // still matched and only its title counts as changed. Two of five songs are altered: 5 and
        // 6 get a new title, 7, 8 and 9 keep theirs, which makes 2,000.
        QJsonObject members = phoneMembers(song);
        if (i % 5 < 2)
            members.insert(u"title"_s, QStringLiteral("Neuer Titel %1").arg(i));
        seeded.append(QJsonObject{{u"sourceId"_s, song.sourceId}, {u"members"_s, members},
                                  {u"sizeBytes"_s, song.sizeBytes}});
    }
    QJsonArray lists;
    for (int p = 0; p < 300; ++p) {
        QJsonArray ids;
        // Steps of 11 cover at most 539 songs, so no song appears twice in a list. List 299 starts
        // at 11063, which wraps to song 1063.
        for (int e = 0; e < 50; ++e)
            ids.append(songs[(p * 37 + e * 11) % 5000].sourceId);
        lists.append(QJsonObject{{u"name"_s, QStringLiteral("Handy-Liste %1").arg(p)}, {u"sourceIds"_s, ids}});
    }
    const QString seed = writeSeed(folder, seeded, lists);
    Session session;
    if (!session.open({u"--sink"_s, u"--seed"_s, seed}))
        return;
    session.setLibrary(songs);
    SyncProfile::Changes changes;
    changes.phoneIsPlayCountMaster = true;
    session.changeProfile(changes);
    session.select(songs);
    UiWatch watch(10);
    QElapsedTimer clock;
    clock.start();
    run(session.sync().syncChangesFromPhone());
    const double ms = clock.nsecsElapsed() / 1e6;
    const double uiCpu = watch.uiCpuMs();
    // The last line tells in the output how the step ended. The check for an empty log is needed
    // because last must not be called on an empty list.
    const QString last = session.page->logLines().isEmpty() ? QString() : session.page->logLines().last();
    std::printf("phone changes of 5000 matched songs (2000 changed) and 300 playlists of 50: %.0f ms in all (transfer "
                "included), UI thread %.0f ms of CPU (target: client work <= 300 ms); UI thread busy %.1f ms at most "
                "(target <= 16), 10 ms timer %.1f ms late at most; %lld library playlists; last line: %s\n",
                ms, uiCpu, watch.maxBusyMs, watch.maxLateMs, qlonglong(session.page->library().musicPlaylists.size()),
                qPrintable(last));
}

void benchCleanup(const QString& folder)
{
    QJsonArray seeded;
    for (int i = 0; i < 5000; ++i) {
        const SyncSong song = listedSong(songPath(folder, i), i);
        seeded.append(QJsonObject{{u"sourceId"_s, song.sourceId}, {u"members"_s, phoneMembers(song)},
                                  {u"sizeBytes"_s, song.sizeBytes}});
    }
    const QString seed = writeSeed(folder, seeded);
    Session session;
    if (!session.open({u"--sink"_s, u"--seed"_s, seed}))
        return;
    // A profile whose one source, an empty folder, keeps nothing on the phone.
    const QString empty = QDir(folder).filePath(u"leer"_s);
    QDir().mkpath(empty);
    SyncProfile::Changes changes;
    changes.sources = QList<ProfileSource>{ProfileSource::folder(empty)};
    session.changeProfile(changes);
    std::vector<double> opened;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        // Started without waiting for it: the task goes on only once the selection dialog is
        // closed, so a blocking run would never come back.
        auto done
            = testing_support::startTask(session.sync().previewAndCleanPhone(*session.sync().deviceProfiles.activeProfile()));
        const bool shown = testing_support::waitUntil(
            [&] {
                // The dialog does not exist until the phone's answer has been worked through, so
                // the pointer is tested before its visibility.
                const auto& dialog = session.sync().phoneCleanup.selectionDialog;
                return dialog && dialog->isVisible();
            },
            60000);
        opened.push_back(clock.nsecsElapsed() / 1e6);
        if (!shown) {
            std::printf("  the selection did not open\n");
            return;
        }
        // Turning the dialog down lets the pending task finish. Waiting for that end keeps the
        // next round from starting while the old one is still open.
        session.sync().phoneCleanup.selectionDialog->reject();
        testing_support::waitUntil([&] { return *done; }, 60000);
    }
    std::printf("clean-up preview of 5000 candidates: the selection open after %.0f ms median (target <= 150; "
                "request included)\n",
                bench::median(opened));
}

// An MP3 as players write them: an ID3v2.3 tag with room to spare, then the audio.
// A tag of 1024 bytes, all padding; with `mixed`, every tenth file has no tag and every
// tenth after it a tag without padding, so own writes must make them grow.
QString taggedFile(const QString& path, int i, bool mixed = false)
{
    QDir().mkpath(QFileInfo(path).path());
    // The last four bytes hold the tag size with seven bits each, so 08 00 means 8 * 128 = 1024.
    // The length 10 is passed because the text contains zero bytes and would otherwise be cut at
    // the first one.
    QByteArray bytes("ID3\x03\x00\x00\x00\x00\x08\x00", 10); // 1024 bytes of tag
    bytes += QByteArray(1024, '\0');
    // File 20 starts directly with the audio. File 21 gets a tag whose size of 12 is exactly one
    // title frame, ten bytes of frame header and two of content, so nothing can be added without
    // moving the audio.
    if (mixed && i % 10 == 0)
        bytes.clear();
    else if (mixed && i % 10 == 1)
        bytes = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x0c" "TIT2\x00\x00\x00\x02\x00\x00\x00T", 22);
    QByteArray audio(16 * kib, Qt::Uninitialized);
    for (qsizetype k = 0; k < audio.size(); ++k)
        audio[k] = char((k * 131 + i) & 0xFF);
    bytes += audio;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write a song file");
    return path;
}

// 2000 songs on the phone; plays on the PC between two syncs rewrite the counter frames of
// 100 files (with `ownWrites` also 100 ratings and 100 tempos, on files among which some
// have no tag or no padding). The run after them must send nothing and take as long as one
// after no plays.
void benchPlays(const QString& folder, bool ownWrites = false)
{
    Session session;
    if (!session.open({u"--sink"_s}))
        return;
    const QString root = QDir(folder).filePath(u"gespielt"_s);
    DesktopLibraryData document;
    document.updatedAt = QDateTime::currentDateTime();
    for (int i = 0; i < 2000; ++i) {
        // These files must be real, since the tag writers below change them on disk and the sync
        // then has to judge them anew.
        const QString path = taggedFile(songPath(root, i), i, ownWrites);
        document.tracks.append(testing_support::makeTrack(path, [&](DesktopLibraryTrackFields& f) {
            f.title = QStringLiteral("Titel %1").arg(i);
            f.artist = QStringLiteral("Band %1").arg(i % 50);
        }));
    }
    bench::applyDocument(*session.page, document);
    SyncProfile::Changes changes;
    changes.sources = QList<ProfileSource>{ProfileSource::folder(root)};
    session.changeProfile(changes);
    SyncState& sync = session.sync();
    const auto syncOnce = [&](double& ms) {
        // Reading the profile's folder into the selection is left out of the time; the clock
        // covers startSync alone. The result goes out through the reference, and a run that ended
        // with another status is reported.
        run(sync.loadProfileSources(*sync.deviceProfiles.activeProfile()));
        QElapsedTimer clock;
        clock.start();
        run(sync.startSync());
        ms = clock.nsecsElapsed() / 1e6;
        if (sync.syncStatus != u"Sync abgeschlossen"_s)
            std::printf("  run ended: %s\n", qPrintable(sync.syncStatus));
    };
    double ms = 0;
    syncOnce(ms);
    // Read before the next run starts, so that it is the figure of the first upload.
    const qint64 firstSent = sync.sentSongs;
    syncOnce(ms); // the first run that finds the songs on the phone sets the counts' start
    std::vector<double> unchanged;
    std::vector<double> played;
    qint64 uploadsAfterPlays = 0;
    qint64 tagErrors = 0;
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        // Each round times a run without changes right before the one with plays, so that both
        // medians come from the same stretch of time and the same state of the machine.
        syncOnce(ms);
        unchanged.push_back(ms);
        // The position is carried on from round to round. As 7 and 2000 share no factor, the 300
        // plays fall on 300 different files, even after the index wraps. The step stands in the
        // loop head, so the continue below does not skip it.
        for (int k = 0; k < 100; ++k, next = (next + 7) % 2000) {
            LibraryState& lib = session.page->library();
            DesktopLibraryTrack::Changes count;
            count.playCount = lib.libraryTracks()[next].playCount() + 1;
            const DesktopLibraryTrack updated = lib.libraryTracks()[next].copyWith(count);
            // The library takes the new count first, then the same count is written into the file,
            // so the two agree when the next sync compares them.
            session.page->setState([&] { lib.replaceLibraryTrack(next, updated); });
            const TagWriteResult counted = run(writeEmbeddedPlayCount(updated.path(), updated.playCount()));
            tagErrors += counted.written ? 0 : 1;
            // As the player does: a counter frame that made the file grow is noted and saved.
            if (lib.noteOwnTagWrite(updated.path(), counted))
                run(session.page->saveDesktopLibraryAndLogFailure());
            if (!ownWrites)
                continue;
            // Rating and tempo go to other files than the play: for position 1400 the rating goes
            // to 400 and the tempo to 1900.
            const int other = (next + 1000) % 2000;
            run(lib.setTrackRating(lib.libraryTracks()[other], 1 + (round + k) % 5));
            // Limits the write to the tempo frame and keeps the file's time, so that the write
            // changes as little as possible of what a sync could take for a new file.
            TagWriteOptions tempoOnly;
            tempoOnly.onlyFrames = QList<QByteArray>{"TBPM"};
            tempoOnly.keepModifiedTime = true;
            const DesktopLibraryTrack tempoTrack = lib.libraryTracks()[(next + 500) % 2000];
            const TagWriteResult tempo
                = run(writeEmbeddedMetadata(tempoTrack.path(), tempoTrack.copyWith({.bpm = 90.0 + round}), tempoOnly));
            tagErrors += tempo.written ? 0 : 1;
            // The result of the write is noted in the library, so that the file's changed state is
            // known as the app's own doing when the next run looks at it.
            session.page->setState([&] { lib.noteOwnTagWrite(tempoTrack.path(), tempo); });
        }
        // One save after the whole batch puts the noted writes on disk before the sync.
        if (ownWrites)
            run(session.page->saveDesktopLibraryAndLogFailure());
        syncOnce(ms);
        played.push_back(ms);
        // Adds up the songs that the runs after the plays processed. A value above 0 means that a
        // tag write was taken for a changed song.
        uploadsAfterPlays += sync.processedSongs;
    }
    // The change is given relative to the runs without plays: 400 ms before and 420 ms after print
    // as +5.0 %.
    const double base = bench::median(unchanged);
    const double after = bench::median(played);
    std::printf("sync of 2000 songs on the phone%s: first run sent %lld; after 100 plays%s on the PC (%lld tag "
                "errors) %lld uploads in 3 runs (target 0); run %.0f ms median after them, %.0f ms after none "
                "(%+.1f %%, target within 10 %%)\n",
                ownWrites ? " (every tenth untagged, every tenth padless)" : "", qlonglong(firstSent),
                ownWrites ? ", 100 ratings and 100 tempos" : "", qlonglong(tagErrors), qlonglong(uploadsAfterPlays),
                after, base, (after - base) / base * 100);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, whose constructor chooses the platform. The
    // clean-up opens a real dialog, which needs a QApplication but no screen.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    // Declared here so that it outlives each session and is removed with its contents at the end.
    QTemporaryDir files;
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto wanted = [&only](const char* part) { return only.isEmpty() || only == QLatin1StringView(part); };
    if (wanted("prepare"))
        benchPrepare(files.path());
    if (wanted("uploads"))
        benchUploads(files.path());
    if (wanted("large"))
        benchLarge(files.path());
    if (wanted("counts"))
        benchCounts(files.path());
    // Runs only when named, because its phone lists a million songs by default. A second argument
    // that is no number reads as 0 and is raised to 1.
    if (only == "countsmemory"_L1)
        benchCountsMemory(files.path(), argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000);
    if (wanted("second"))
        benchSecondRun(files.path());
    if (wanted("covers"))
        benchCovers(files.path());
    if (wanted("changes"))
        benchChanges(files.path());
    if (wanted("cleanup"))
        benchCleanup(files.path());
    if (wanted("plays"))
        benchPlays(files.path());
    if (wanted("ownwrites"))
        benchPlays(files.path(), true);
    return 0;
}
