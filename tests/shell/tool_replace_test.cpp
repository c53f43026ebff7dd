// What a tool that replaces originals leaves for the user's own lists: the playlists, the
// sync selection and the listening history name the new files, in their places.
#include "core/app_identity.h"
#include "core/ffmpeg_locator.h"
#include "library/library_state.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>

#include <functional>
#include <memory>

namespace {

using app::DesktopLibraryTrack;
using app::ProfileSource;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

// Reads from the program folder, the same folder SetUp passes to the override, so the tone and the
// tools share one base folder for ffmpeg.
QString realFfmpeg() { return *app::bundledFfmpegExecutable(app::programFolder()); }

// A second of a tone as MP3, made once per executable.
QString cachedTone()
{
    // The static folder keeps the path the same from call to call. With a new folder each time the
    // check for an existing file would never hit, and each song would be encoded again.
    static const QString folder = testing_support::makeTempFolder();
    const QString path = folder + "/tone.mp3";
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        ffmpeg.start(realFfmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
                                    "libmp3lame", "-b:a", "128k", path});
        // waitForFinished also gives false when the process never started or ran past the minute.
        // A helper that returns a value cannot use ASSERT, so it throws, and gtest reports the
        // exception as a failure.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            throw std::runtime_error("ffmpeg failed");
    }
    return path;
}

// Gives each test an empty music folder and a started page state whose library has that folder as
// its only source. TearDown waits for the page's dispose task before destroying the object.
class ToolReplaceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        music_ = folder_ + "/Musik";
        QDir().mkpath(music_);
        // The override is global, not part of the page. It is set before the page state exists and
        // cleared in TearDown, so it does not reach tests of other suites.
        app::setFfmpegBaseFolderOverride(app::programFolder());
        page_ = std::make_unique<app::SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        page_->library().sourceFolders = {music_};
    }
    void TearDown() override
    {
        app::setFfmpegBaseFolderOverride({});
        // TearDown runs even when SetUp failed, possibly before page_ was made, hence the check.
        if (page_)
            runTask(page_->dispose(), 30000);
        page_.reset();
    }
    QString song(const QString& name)
    {
        const QString path = music_ + "/" + name;
        // QFile::copy does not overwrite: a name left over from an earlier case makes it return
        // false. The caller therefore empties the folder first.
        if (!QFile::copy(cachedTone(), path))
            throw std::runtime_error("copy failed");
        return path;
    }
    // Answers the copy-or-replace question with "Originale ersetzen" or "Kopie erstellen".
    void answer(std::shared_ptr<bool> done, bool replace)
    {
        // The tool's task is already started when this is called. It waits at its question, the
        // click lets it go on, and done turns true at its end.
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(dialog);
        (replace ? dialog->yesButton() : dialog->noButton())->click();
        ASSERT_TRUE(waitUntil([&] { return *done; }, 120000));
        // The end of the task is not the end of saving. Waiting for an idle library keeps a late
        // save out of the next case, which uses the same page.
        ASSERT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }));
    }

    QString folder_;
    QString music_;
    // Created with the fixture object, so before SetUp builds the page, and destroyed after page_,
    // since members go in reverse order.
    testing_support::FreshAppSupportFolder appSupport_;
    std::unique_ptr<app::SyncPageState> page_;
};

TEST_F(ToolReplaceTest, OwnPlaylistsAndSyncSourcesNameTheNewFilesInTheirPlaces)
{
    struct Case {
        const char* name;
        // Runs the tool on B and D (the cutter on B only) and answers its question.
        std::function<void(ToolReplaceTest&, const QString& b, const QString& d)> run;
        const char* newB; // the file B's entries name afterwards
        const char* newD;
        QStringList files; // the music folder afterwards
    };
    // The returned function holds format and replace by value, as it runs long after this call has
    // returned.
    const auto convert = [](const char* format, bool replace) {
        return [format, replace](ToolReplaceTest& t, const QString& b, const QString& d) {
            t.page_->tools().setAudioConversionFormat(QString::fromLatin1(format));
            t.page_->setState([&] { t.page_->tools().converterFiles = {b, d}; });
            t.answer(startTask(t.page_->tools().startAudioConversion()), replace);
        };
    };
    // Leaves D alone and always answers with replace, so the cut cases expect D.mp3 unchanged.
    const auto cut = [](const char* format) {
        return [format](ToolReplaceTest& t, const QString& b, const QString&) {
            app::ToolsState& tools = t.page_->tools();
            t.page_->setState([&] {
                tools.audioEditorTrack = *t.page_->library().trackForPath(b);
                tools.audioEditorCuts = {{200, 400}};
                tools.audioEditorFormatId = QString::fromLatin1(format);
                // Comes after the format id, because the quality is picked from the list of the
                // format now chosen.
                tools.audioEditorQuality = tools.audioEditorFormat().qualities.first().value;
            });
            t.answer(startTask(tools.saveAudioEdit()), true);
        };
    };
    // The files stand in the order of QDir::Name. A space sorts before a dot, so "B -
    // konvertiert.opus" comes before "B.mp3".
    const Case cases[] = {
        {"converted to Opus", convert("opus", true), "B.opus", "D.opus", {"A.mp3", "B.opus", "C.mp3", "D.opus", "E.mp3"}},
        {"converted to MP3 in place", convert("mp3", true), "B.mp3", "D.mp3",
         {"A.mp3", "B.mp3", "C.mp3", "D.mp3", "E.mp3"}},
        {"copies", convert("opus", false), "B.mp3", "D.mp3",
         {"A.mp3", "B - konvertiert.opus", "B.mp3", "C.mp3", "D - konvertiert.opus", "D.mp3", "E.mp3"}},
        {"cut as FLAC", cut("flac"), "B.flac", "D.mp3", {"A.mp3", "B.flac", "C.mp3", "D.mp3", "E.mp3"}},
        {"cut in place", cut("mp3"), "B.mp3", "D.mp3", {"A.mp3", "B.mp3", "C.mp3", "D.mp3", "E.mp3"}},
    };
    // The cases share one page and one folder, so every round sets up the files, lists and history
    // again before its tool runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(music_).entryList(QDir::Files))
            QFile::remove(music_ + "/" + name);
        QStringList paths;
        QList<DesktopLibraryTrack> tracks;
        for (const char* name : {"A", "B", "C", "D", "E"}) {
            paths << song(QString::fromLatin1(name) + ".mp3");
            tracks << testing_support::makeFileTrack(paths.last(), [&](app::DesktopLibraryTrackFields& f) {
                f.sourceFolder = music_;
                f.title = QString::fromLatin1(name);
                f.rating = 3;
            });
        }
        const QString b = paths[1];
        const QString d = paths[3];
        app::SyncProfileFields fields;
        fields.profileId = "sync-1";
        fields.deviceId = "phone";
        fields.name = "Handy";
        // B is spelled in capitals to show that a source is matched without regard to case. The
        // folder between the two songs shows that positions are kept.
        fields.sources = {ProfileSource::song(d), ProfileSource::folder(music_), ProfileSource::song(b.toUpper())};
        page_->setState([&] {
            page_->library().replaceLibraryTracks(tracks);
            app::MusicPlaylist trip;
            trip.id = "1";
            trip.name = "Reise durch Köln";
            trip.trackPaths = paths;
            app::MusicPlaylist other;
            other.id = "2";
            other.name = "Andere";
            // D stands here twice: both entries have to change, not just the first.
            other.trackPaths = {d, b, d};
            page_->library().musicPlaylists = {trip, other};
            page_->sync().deviceProfiles.syncProfiles = {app::SyncProfile(fields)};
            page_->sync().syncSongs = {app::SyncSong::build(paths[0], std::nullopt, tracks[0], 0, 3),
                                       app::SyncSong::build(b, std::nullopt, tracks[1], 0, 3)};
            app::OrderedMap<QString, QString> lastPlayed;
            // The keys are normalized paths, so the check below looks up the normalized new path
            // as well.
            lastPlayed.insert(app::normalize(b), "2026-03-01T10:00:00Z");
            lastPlayed.insert(app::normalize(paths[0]), "2026-03-02T10:00:00Z");
            page_->library().lastPlayedAtIso = lastPlayed;
            page_->library().recentlyPlayedPaths = QStringList{d, paths[0], b};
            page_->playback().listeningEvents = QList<app::DesktopListeningEvent>{
                {"e1", b, "2026-03-01T10:00:00Z", 60000, app::DesktopListeningEventKind::play},
                {"e2", paths[2], "2026-03-01T11:00:00Z", 1000, app::DesktopListeningEventKind::skip}};
        });

        c.run(*this, b, d);

        EXPECT_EQ(QDir(music_).entryList(QDir::Files, QDir::Name), c.files);
        const QString newB = music_ + "/" + c.newB;
        const QString newD = music_ + "/" + c.newD;
        const QList<app::MusicPlaylist>& lists = page_->library().musicPlaylists;
        ASSERT_EQ(lists.size(), 2);
        EXPECT_EQ(lists[0].trackPaths, (QStringList{paths[0], newB, paths[2], newD, paths[4]}));
        EXPECT_EQ(lists[1].trackPaths, (QStringList{newD, newB, newD}));
        // The sync songs may follow after the tool has ended, so they are polled. B was second and
        // must still be.
        ASSERT_TRUE(waitUntil([&] {
            const QList<app::SyncSong>& songs = page_->sync().syncSongs;
            return songs.size() == 2 && songs[1].sourcePath == newB;
        }, 20000));
        const QList<ProfileSource> sources = page_->sync().deviceProfiles.syncProfiles[0].sources();
        // When the path stays the same, as with "cut in place", the source keeps its capital
        // spelling. When B becomes B.opus, it takes the new path as written.
        const QString spelledB = newB == b ? b.toUpper() : newB;
        EXPECT_EQ(sources, (QList<ProfileSource>{ProfileSource::song(newD), ProfileSource::folder(music_),
                                                 ProfileSource::song(spelledB)}));
        // The listening history follows the file: its last play, the recent list, its events.
        EXPECT_EQ(page_->library().lastPlayedAtIso->value(app::normalize(newB)), "2026-03-01T10:00:00Z");
        // Two entries went in. A third would mean that B's old key was left beside the new one.
        EXPECT_EQ(page_->library().lastPlayedAtIso->size(), 2);
        EXPECT_EQ(*page_->library().recentlyPlayedPaths, (QStringList{newD, paths[0], newB}));
        const QList<app::DesktopListeningEvent>& events = *page_->playback().listeningEvents;
        ASSERT_EQ(events.size(), 2);
        EXPECT_EQ(events[0].path, newB);
        EXPECT_EQ(events[1].path, paths[2]);
        const DesktopLibraryTrack* record = page_->library().trackForPath(newB);
        ASSERT_TRUE(record);
        // The rating of 3 was set on the track before the tool ran, so the new file's entry must
        // have inherited it.
        EXPECT_EQ(record->rating(), 3);
    }
}

} // namespace
