// The sync selection: songs from files and profile sources, library sources resolved against
// the library, additions recorded in the managed profile.
#include "core/file_choice.h"
#include "core/folder_choice.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "sync/selection/sync_selection.h"
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <ostream>

// Failures show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// Entries are joined with a bar, so a failed list comparison shows where one text ends and the
// next begins.
inline void PrintTo(const QStringList& texts, std::ostream* out) { *out << texts.join(u'|').toStdString(); }

using namespace app;
using namespace testing_support;
using namespace Qt::StringLiterals;

namespace {

// An ID3v2.3 tag with title and artist, followed by a little audio-like filler.
QByteArray mp3Bytes(const QString& title, const QString& artist)
{
    // Builds one text frame: four letters of id, the body size as four bytes with the highest
    // first, two flag bytes, then the body. Version 2.3 uses all eight bits of each size byte
    // here, unlike the tag header below. For "Band" the body has 5 bytes, so the size is 00 00 00
    // 05 and the frame is 15 bytes long.
    const auto frame = [](const QByteArray& id, const QString& text) {
        // The leading zero byte declares the text as Latin-1, so titles and artists passed in have
        // to fit that encoding.
        const QByteArray body = QByteArray(1, '\0') + text.toLatin1();
        const quint32 n = quint32(body.size());
        QByteArray out = id;
        out += char(n >> 24);
        out += char(n >> 16);
        out += char(n >> 8);
        out += char(n);
        out += QByteArray(2, '\0');
        return out + body;
    };
    const QByteArray frames = frame("TIT2", title) + frame("TPE1", artist);
    const quint32 n = quint32(frames.size());
    // The length is given because the literal contains zero bytes; without it the array would end
    // at the first one and the header would be too short.
    QByteArray header("ID3\x03\x00\x00", 6);
    // The tag size uses only seven bits per byte, so that no size byte has its top bit set. It
    // counts the frames without the ten header bytes. A size of 200 becomes 00 00 01 48: 200 >> 7
    // is 1, and the remaining 72 is hex 48.
    header += char((n >> 21) & 0x7f);
    header += char((n >> 14) & 0x7f);
    header += char((n >> 7) & 0x7f);
    header += char(n & 0x7f);
    return header + frames + QByteArray(400, '\0');
}

ProfileSource group(ProfileSourceType type, const QString& value) { return ProfileSource::libraryGroup(type, value); }

// Profiles are active unless a test says otherwise. The name is "Profil " plus the id, so log
// texts that quote the name can be told from ones that would quote the id.
SyncProfile profileOf(const QString& id, const QString& device, QList<ProfileSource> sources, bool active = true)
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = device;
    f.name = "Profil "_L1 + id;
    f.sources = std::move(sources);
    f.isActive = active;
    return SyncProfile(f);
}

class SyncSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = makeTempFolder();
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(startPageState(*page_));
        // The page is also the context object, so the connection ends with it. The tests read the
        // collected texts by index, in the order of the requests.
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        // Tests replace the profile list directly; the store has to be idle first so that its work
        // from the start does not overlap with that.
        ASSERT_TRUE(waitUntil([this] { return sync().syncProfileStore.idle(); }));
    }
    void TearDown() override
    {
        // The answers are set through free functions, not in the fixture, and several capture
        // locals of a test body by reference. They are reset here so that none is called in a
        // later test.
        setFileChoiceAnswer({});
        setFolderChoiceAnswer({});
        setLibrarySourceChoiceAnswer({});
        // The page is disposed only after the last save, because the store belongs to it.
        runTask(sync().syncProfileStore.waitForSaves());
        runTask(page_->dispose());
    }

    SyncState& sync() { return page_->sync(); }
    LibraryState& lib() { return page_->library(); }
    DeviceProfiles& profiles() { return sync().deviceProfiles; }
    // Writes a real tagged file below the test folder and returns its path. Without a title the
    // base name is used, so "Album/2.mp3" gets the title "2"; the artist is "Band" in each case.
    QString song(const QString& relative, const QString& title = {})
    {
        const QString path = folder_ + u'/' + relative;
        writeFile(path, mp3Bytes(title.isEmpty() ? QFileInfo(path).baseName() : title, "Band"_L1));
        return path;
    }
    // Library tracks of real files, with what `fill` sets.
    DesktopLibraryTrack libraryTrack(const QString& relative, const TrackFill& fill = {})
    {
        return makeTrack(song(relative), fill);
    }
    QStringList songPaths() const
    {
        QStringList paths;
        // The constness of this method does not reach through the pointer to the page. Without
        // as_const the loop would run over a mutable list, and Qt could detach it, which means
        // copying it.
        for (const SyncSong& s : std::as_const(page_->sync().syncSongs))
            paths << s.sourcePath;
        return paths;
    }
    QStringList playlistNames() const
    {
        QStringList names;
        for (const SyncPlaylist& p : std::as_const(page_->sync().syncPlaylists))
            names << p.name;
        return names;
    }
    // Text of the newest log line without the part before the first double space, or an empty
    // string while the log is empty.
    QString lastLog() const { return page_->logLines().isEmpty() ? QString() : page_->logLines().last().section("  "_L1, 1); }
    bool logged(const QString& text) const
    {
        for (const QString& line : page_->logLines()) {
            if (line.section("  "_L1, 1) == text)
                return true;
        }
        return false;
    }
    // A connected phone "P" with this profile managed.
    void connect(const QList<SyncProfile>& list)
    {
        // The list is set in memory only. What the store returns later was therefore saved by the
        // step under test.
        profiles().syncProfiles = list;
        sync().phoneDeviceId = "P"_L1;
    }
    // Gives each field that expectSessionCleared checks a value other than its cleared one. The
    // two belong together: a field added to only one of them would be checked for nothing or not
    // at all.
    void prepareSession()
    {
        sync().syncSessionId = "s1"_L1;
        sync().neededSourceIds = {"a"_L1};
        sync().existingSourceIds = {"b"_L1};
        sync().neededSongCount = 3;
        sync().skipCount = 2;
        sync().conflictCount = 1;
    }
    // Counterpart of prepareSession; call it after the step that has to discard the session.
    void expectSessionCleared()
    {
        EXPECT_TRUE(sync().syncSessionId.isEmpty());
        EXPECT_TRUE(sync().neededSourceIds.isEmpty());
        EXPECT_TRUE(sync().existingSourceIds.isEmpty());
        EXPECT_EQ(sync().neededSongCount, 0);
        EXPECT_EQ(sync().skipCount, 0);
        EXPECT_EQ(sync().conflictCount, 0);
    }

    FreshAppSupportFolder support_;
    QString folder_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
};

TEST_F(SyncSelectionTest, GroupSourcesSelectExactValues)
{
    const auto fields = [](QString genre, QString year, qint64 rating) {
        // Captured by value, since the returned filler is called after the parameters of this
        // lambda are gone.
        return TrackFill([=](DesktopLibraryTrackFields& f) {
            f.genre = genre;
            f.year = year;
            f.rating = rating;
        });
    };
    // The three rock genres differ only in case or in a trailing blank, and must stay three
    // groups. The years of b and c are a blank and an empty text; both count as having no year.
    lib().replaceLibraryTracks({
        makeTrack("/m/Live/a.mp3"_L1, fields("Rock"_L1, "1999"_L1, 5)),
        makeTrack("/m/x/b.mp3"_L1, fields("rock"_L1, " "_L1, 0)),
        makeTrack("/n/y/Live/c.mp3"_L1, fields("Rock "_L1, ""_L1, 1)),
        makeTrack("/m/Studio/d.mp3"_L1, fields("Pop"_L1, "2001"_L1, 5)),
    });
    // Joins the file names in result order, so the cases check the order of the tracks as well as
    // their choice.
    const auto names = [this](const ProfileSource& source) {
        QStringList out;
        for (const DesktopLibraryTrack& t : sync().resolveLibraryProfileSource(source).tracks)
            out << QFileInfo(t.path()).fileName();
        return out.join(u',');
    };
    // A folder source goes by the name of the folder that directly holds the file, so "Live" finds
    // tracks under both /m and /n/y. A rating of 0 belongs to the group without rating. The last
    // case is a plain song source: it resolves to nothing here although the library has that path.
    struct Case {
        ProfileSource source;
        QString tracks;
    } const cases[] = {
        {group(ProfileSourceType::libraryGenre, "Rock"_L1), "a.mp3"_L1},
        {group(ProfileSourceType::libraryGenre, "rock"_L1), "b.mp3"_L1},
        {group(ProfileSourceType::libraryGenre, "Rock "_L1), "c.mp3"_L1},
        {group(ProfileSourceType::libraryYear, "Ohne Jahr"_L1), "b.mp3,c.mp3"_L1},
        {group(ProfileSourceType::libraryFolder, "Live"_L1), "a.mp3,c.mp3"_L1},
        {group(ProfileSourceType::libraryRating, "Ohne Bewertung"_L1), "b.mp3"_L1},
        {group(ProfileSourceType::libraryRating, "5 Sterne"_L1), "a.mp3,d.mp3"_L1},
        {group(ProfileSourceType::libraryRating, "1 Sterne"_L1), "c.mp3"_L1},
        {group(ProfileSourceType::libraryComposer, "Ohne Komponist"_L1), "a.mp3,b.mp3,c.mp3,d.mp3"_L1},
        {group(ProfileSourceType::libraryAll, "*"_L1), "a.mp3,b.mp3,c.mp3,d.mp3"_L1},
        {ProfileSource::song("/m/Live/a.mp3"_L1), ""_L1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.key().toStdString());
        EXPECT_EQ(names(c.source), c.tracks);
        EXPECT_FALSE(sync().resolveLibraryProfileSource(c.source).playlist);
    }
}

TEST_F(SyncSelectionTest, ResolvesLibraryPlaylistKeys)
{
    lib().replaceLibraryTracks({makeTrack("/m/a.mp3"_L1, [](auto& f) { f.genre = "Jazz"_L1; }),
                                makeTrack("/m/b.mp3"_L1), makeTrack("/m/c.mp3"_L1)});
    MusicPlaylist own;
    own.id = "p1"_L1;
    own.name = "Eigene"_L1;
    // Covers three situations at once: a path in different case, one the library does not have,
    // and a repeated one. The result is c, a, c: matches ignore case and take the spelling of the
    // library, the unknown path is dropped, and the repetition stays.
    own.trackPaths = {"/M/C.mp3"_L1, "/m/gone.mp3"_L1, "/m/a.mp3"_L1, "/m/c.mp3"_L1};
    lib().musicPlaylists = {own};
    AutoPlaylist fed;
    // The id contains a colon itself, so the key "auto:file_C:/x.m3u" may be split at its first
    // colon only.
    fed.id = "file_C:/x.m3u"_L1;
    fed.name = "Aus Datei"_L1;
    fed.sourcePlaylistPath = "C:/x.m3u"_L1;
    fed.trackPaths = {"/m/b.mp3"_L1};
    // This one lists no paths; its genre rule finds a.mp3 through the library.
    AutoPlaylist rules;
    rules.id = "r1"_L1;
    rules.name = "Jazz-Regel"_L1;
    rules.genres.insert("Jazz"_L1);
    lib().autoPlaylists = {fed, rules};

    // Keys that lead nowhere still give a playlist, without entries and with a substitute name. A
    // deleted id and an unknown prefix share one name, while a key without any prefix gets
    // another.
    struct Case {
        QString key;
        QString name;
        QStringList entries;
    } const cases[] = {
        {"manual:p1"_L1, "Eigene"_L1, {"/m/c.mp3"_L1, "/m/a.mp3"_L1, "/m/c.mp3"_L1}},
        {"auto:file_C:/x.m3u"_L1, "Aus Datei"_L1, {"/m/b.mp3"_L1}},
        {"auto:r1"_L1, "Jazz-Regel"_L1, {"/m/a.mp3"_L1}},
        {"manual:deleted"_L1, "Nicht mehr vorhandene Playlist"_L1, {}},
        {"other:p1"_L1, "Nicht mehr vorhandene Playlist"_L1, {}},
        {"p1"_L1, "Playlist"_L1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const ResolvedLibrarySource resolved =
            sync().resolveLibraryProfileSource(group(ProfileSourceType::libraryPlaylist, c.key));
        ASSERT_TRUE(resolved.playlist);
        EXPECT_EQ(resolved.playlist->name, c.name);
        // The whole key stays in the path behind "profile:", so the source can be told again from
        // a selected playlist.
        EXPECT_EQ(resolved.playlist->sourcePath, "profile:"_L1 + c.key);
        EXPECT_EQ(resolved.playlist->entries, c.entries);
        // A repeated entry also appears twice among the tracks, so both counts agree.
        EXPECT_EQ(resolved.tracks.size(), c.entries.size());
    }
    const QList<LibraryPlaylistChoice> choices = sync().selection.libraryPlaylistChoices();
    // The rule playlist is offered with a count of 0 although its key resolves to one track above,
    // so this number must not be read as the resolved size. The last value is true for the
    // automatic playlists.
    const QList<LibraryPlaylistChoice> expected = {{"manual:p1"_L1, "Eigene"_L1, 3, false},
                                                   {"auto:file_C:/x.m3u"_L1, "Aus Datei"_L1, 1, true},
                                                   {"auto:r1"_L1, "Jazz-Regel"_L1, 0, true}};
    EXPECT_EQ(choices, expected);
}

TEST_F(SyncSelectionTest, LoadFilesAddsOncePerPathAndDiscardsTheSession)
{
    const QString a = song("a.mp3"_L1, "Erster"_L1);
    const QString b = song("b.mp3"_L1);
    const QString text = writeFile(folder_ + "/notes.txt"_L1, "x");
    QDir().mkpath(folder_ + "/ordner.mp3"_L1); // exists, but no song can be built from it
    // The library knows a.mp3 under another title than its tag. The title and play count expected
    // below show that the library entry wins; b.mp3 is not in the library and takes its title from
    // the file.
    lib().replaceLibraryTracks({makeTrack(a, [](auto& f) {
        f.title = "Aus der Mediathek"_L1;
        f.playCount = 7;
        f.rating = 4;
    })});
    prepareSession();

    // Six paths give two songs and one error. The text file and the missing file are passed over
    // without being counted as errors, and the upper-case path is the same song as the first.
    runTask(sync().loadFiles({a, text, folder_ + "/fehlt.mp3"_L1, b, folder_ + "/ordner.mp3"_L1, a.toUpper()}));
    EXPECT_EQ(songPaths(), (QStringList{a, b}));
    EXPECT_EQ(sync().syncSongs[0].title, "Aus der Mediathek");
    EXPECT_EQ(sync().syncSongs[0].playCount, 7);
    EXPECT_EQ(sync().syncSongs[1].title, "b");
    EXPECT_EQ(lastLog(), "2 Song(s) hinzugefuegt. 1 Fehler.");
    EXPECT_EQ(sync().syncStatus, "Quellen geladen");
    EXPECT_EQ(sync().syncSongCount(), 2);
    expectSessionCleared();

    // Nothing new: the session is discarded all the same; the earlier song stays.
    prepareSession();
    const QString c = song("c.mp3"_L1);
    // b is already selected and keeps its place, so only c counts as added.
    runTask(sync().loadFiles({b, c}));
    EXPECT_EQ(songPaths(), (QStringList{a, b, c}));
    EXPECT_EQ(lastLog(), "1 Song(s) hinzugefuegt.");
    expectSessionCleared();
    prepareSession();
    // Even an empty list discards the session and writes its log line.
    runTask(sync().loadFiles({}));
    expectSessionCleared();
    EXPECT_EQ(lastLog(), "0 Song(s) hinzugefuegt.");
}

TEST_F(SyncSelectionTest, ProfileLoadReplacesTheSelectionInSourceOrder)
{
    // Written before 1.mp3, so the expected order 1, 2 cannot come from the order in which the
    // files were made.
    const QString inner = song("Album/2.mp3"_L1);
    const QString first = song("Album/1.mp3"_L1);
    const QString deep = song("Album/Sub/3.mp3"_L1);
    writeFile(folder_ + "/Album/cover.jpg"_L1, "x");
    const QString single = song("single.mp3"_L1);
    // Entries are relative to the folder of the playlist. The comment line and the text file must
    // not become entries, which leaves two of the four lines.
    const QString m3u = writeFile(folder_ + "/Liste.m3u"_L1, QStringLiteral("#EXTM3U\nsingle.mp3\nAlbum/1.mp3\nnotes.txt\n").toUtf8());
    const QString stale = song("old.mp3"_L1);
    runTask(sync().loadFiles({stale}));

    // Seven sources, three of which do not exist: a song, a folder and a playlist. 2.mp3 comes
    // once through its folder and once by itself, and must be selected once.
    const SyncProfile profile = profileOf("A"_L1, "P"_L1,
                                          {ProfileSource::folder(folder_ + "/Album"_L1), ProfileSource::song(inner),
                                           ProfileSource::song(folder_ + "/fehlt.mp3"_L1),
                                           ProfileSource::folder(folder_ + "/Fehlt"_L1),
                                           ProfileSource::playlist(folder_ + "/fehlt.m3u"_L1), ProfileSource::playlist(m3u),
                                           ProfileSource::song(single)});
    connect({profile});
    runTask(sync().loadProfileSources(profile));
    // The folder yields its own files, then those of its subfolder, without the picture;
    // single.mp3 follows as the later source. The song loaded before is gone, because a profile
    // load replaces the selection.
    EXPECT_EQ(songPaths(), (QStringList{first, inner, deep, single}));
    ASSERT_EQ(playlistNames(), QStringList{"Liste"});
    // Playlist entries keep the order of the file, not that of the selected songs, and are stored
    // as normalized full paths.
    EXPECT_EQ(sync().syncPlaylists[0].entries, (QStringList{normalize(single), normalize(first)}));
    // Searched in the whole log, because the summary of the profile load is written after this
    // line.
    EXPECT_TRUE(logged("4 Song(s) hinzugefuegt."));
    EXPECT_EQ(lastLog(), "Geräteprofil „Profil A“ geladen: 4 Songs, 1 Playlists. 3 Quellen wurden nicht gefunden.");
    EXPECT_EQ(sync().syncStatus, "Geräteprofil geladen");
    EXPECT_FALSE(sync().phoneBusy);
    EXPECT_FALSE(sync().loadingProfileSources);
    // A load records nothing in the profile.
    EXPECT_EQ(profiles().syncProfiles[0].sources(), profile.sources());
}

TEST_F(SyncSelectionTest, AFolderWithALinkLoopListsEachFileOnce)
{
    const QString a = song("Loop/a.mp3"_L1);
    const QString b = song("Loop/Sub/b.mp3"_L1);
    // The link in the subfolder points back to the folder being listed. A walk that followed it
    // without noticing would come past a.mp3 again and again.
    ASSERT_TRUE(QFile::link(folder_ + "/Loop"_L1, folder_ + "/Loop/Sub/zurueck"_L1));
    const AudioFolderListing listing = listAudioFiles(folder_ + "/Loop"_L1);
    EXPECT_TRUE(listing.error.isEmpty());
    EXPECT_EQ(listing.files, (QStringList{a, b}));
    // A missing folder reports an error text, so callers can tell it from a folder without audio
    // files.
    EXPECT_FALSE(listAudioFiles(folder_ + "/Nirgends"_L1).error.isEmpty());
}

TEST_F(SyncSelectionTest, AnUnreadablePlaylistFailsTheLoadAndKeepsTheSelection)
{
    const QString kept = song("kept.mp3"_L1);
    runTask(sync().loadFiles({kept}));
    // The bytes ff and fe never occur in valid UTF-8, so the file exists but its text cannot be
    // decoded. This differs from a missing playlist, which is only counted in the summary.
    const QString broken = writeFile(folder_ + "/Kaputt.m3u"_L1, QByteArray("a.mp3\n\xff\xfe\n"));
    // The song before the broken playlist is fine, yet it must not appear in the selection: the
    // load takes effect as a whole or not at all.
    const SyncProfile profile = profileOf("A"_L1, "P"_L1, {ProfileSource::song(song("x.mp3"_L1)), ProfileSource::playlist(broken)});
    connect({profile});
    sync().phoneBusy = true; // held by the caller: stays set
    runTask(sync().loadProfileSources(profile));
    EXPECT_EQ(songPaths(), QStringList{kept});
    EXPECT_TRUE(lastLog().startsWith(u"Geräteprofil konnte nicht vollständig geladen werden: "_s)) << lastLog().toStdString();
    // The fixed beginning has 54 characters, so a length above 55 shows that a reason follows it.
    EXPECT_GT(lastLog().size(), 55);
    EXPECT_TRUE(sync().phoneBusy);
    EXPECT_FALSE(sync().loadingProfileSources);

    // Added by hand: logged with its name, still recorded as a playlist source.
    setFileChoiceAnswer([&](const QString& label, const QStringList&) {
        return label == "Playlists"_L1 ? QStringList{broken} : QStringList{};
    });
    runTask(sync().addPlaylists());
    // The whole log is searched, because the line with the count follows the error.
    EXPECT_TRUE(std::any_of(page_->logLines().begin(), page_->logLines().end(), [](const QString& line) {
        return line.section("  "_L1, 1).startsWith("Playlist konnte nicht gelesen werden (Kaputt.m3u): "_L1);
    }));
    EXPECT_EQ(lastLog(), "0 Playlist(s) geladen.");
    EXPECT_EQ(profiles().syncProfiles[0].sources().last(), ProfileSource::playlist(broken));
}

TEST_F(SyncSelectionTest, ALoadWhileOneRunsIsDropped)
{
    const QString a = song("a.mp3"_L1);
    runTask(sync().loadFiles({a}));
    const SyncProfile other = profileOf("B"_L1, "P"_L1, {ProfileSource::song(song("b.mp3"_L1))});
    connect({other});
    // Set by hand in place of a real load, so the call below meets the state of a load under way.
    sync().loadingProfileSources = true; // a load runs
    // A known text, so that any status written by the dropped call would show.
    sync().syncStatus = "Bereit"_L1;
    runTask(sync().loadProfileSources(other));
    EXPECT_EQ(songPaths(), QStringList{a});
    EXPECT_EQ(sync().syncStatus, "Bereit");
    EXPECT_FALSE(sync().phoneBusy);
    // The flag belongs to the load that set it; if the dropped call cleared it, a third load could
    // start beside the first.
    EXPECT_TRUE(sync().loadingProfileSources);
    sync().loadingProfileSources = false;
}

TEST_F(SyncSelectionTest, AdditionsAreRecordedInTheManagedProfile)
{
    // Without a managed profile songs enter the selection only.
    const QString a = song("a.mp3"_L1);
    // Stays set for the whole test and gives the same song at the second call too, where only the
    // recording is new.
    setFileChoiceAnswer([&](const QString& label, const QStringList& extensions) {
        EXPECT_EQ(label, "Audio");
        EXPECT_EQ(extensions.size(), 10);
        return QStringList{a};
    });
    runTask(sync().addSongs());
    EXPECT_EQ(songPaths(), QStringList{a});

    connect({profileOf("A"_L1, "P"_L1, {})});
    const QString b = song("Ordner/b.mp3"_L1);
    setFolderChoiceAnswer([&](const QString& label) {
        EXPECT_EQ(label, "Ordner verwenden");
        return std::optional<QString>(folder_ + "/Ordner"_L1);
    });
    // The song from the folder joins the earlier one. The profile gets the folder as its source,
    // not the single file.
    runTask(sync().addFolder());
    EXPECT_EQ(songPaths(), (QStringList{a, b}));
    EXPECT_FALSE(sync().phoneBusy);
    // The song is already selected, but now a managed profile exists, so it is recorded after the
    // folder. The first call left nothing in the profile, otherwise the song would stand first.
    runTask(sync().addSongs());
    EXPECT_EQ(profiles().syncProfiles[0].sources(),
              (QList<ProfileSource>{ProfileSource::folder(folder_ + "/Ordner"_L1), ProfileSource::song(a)}));

    // Two genre sources that differ in case are one source: the later value in the first place.
    runTask(sync().addSourcesToActiveProfile({group(ProfileSourceType::libraryGenre, "Rock"_L1)}));
    // Both additions replace an entry already there: the song at position 1 takes the upper-case
    // path, the genre at position 2 the lower-case value. The list stays at three sources.
    runTask(sync().addSourcesToActiveProfile(
        {group(ProfileSourceType::libraryGenre, "rock"_L1), ProfileSource::song(a.toUpper())}));
    const QList<ProfileSource> stored = profiles().syncProfiles[0].sources();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1], ProfileSource::song(a.toUpper()));
    EXPECT_EQ(stored[2], group(ProfileSourceType::libraryGenre, "rock"_L1));
    const SyncProfile saved = runTask(sync().syncProfileStore.load()).first();
    EXPECT_EQ(saved.sources(), stored);

    // Case is ignored when sources are compared for recording, but not when a genre is resolved.
    // The stored "rock" therefore finds r2 alone.
    lib().replaceLibraryTracks({libraryTrack("r1.mp3"_L1, [](auto& f) { f.genre = "Rock"_L1; }),
                                libraryTrack("r2.mp3"_L1, [](auto& f) { f.genre = "rock"_L1; })});
    const SyncProfile genreOnly = profileOf("G"_L1, "P"_L1, {stored[2]});
    runTask(sync().loadProfileSources(genreOnly));
    EXPECT_EQ(songPaths(), QStringList{folder_ + "/r2.mp3"_L1});
}

TEST_F(SyncSelectionTest, AFolderSourceThenASongInsideItSelectsTheSongOnceAtItsFolderPlace)
{
    const QString one = song("F/1.mp3"_L1);
    const QString two = song("F/2.mp3"_L1);
    const QString three = song("F/3.mp3"_L1);
    // The song is named a second time after its folder. It must neither appear twice nor move
    // behind 3.mp3.
    const SyncProfile profile =
        profileOf("A"_L1, "P"_L1, {ProfileSource::folder(folder_ + "/F"_L1), ProfileSource::song(two)});
    connect({profile});
    runTask(sync().loadProfileSources(profile));
    EXPECT_EQ(songPaths(), (QStringList{one, two, three}));

    // Removing the folder source takes its songs out of the selection.
    runTask(sync().removeProfileSource(ProfileSource::folder(folder_ + "/f"_L1)));
    EXPECT_EQ(profiles().syncProfiles[0].sources(), QList<ProfileSource>{ProfileSource::song(two)});
    EXPECT_EQ(songPaths(), QStringList{two});
}

TEST_F(SyncSelectionTest, ClearingDiscardsTheSessionAndTheManagedProfilesSources)
{
    const QString a = song("a.mp3"_L1);
    const SyncProfile profile = profileOf("A"_L1, "P"_L1, {ProfileSource::song(a)});
    connect({profile});
    runTask(sync().loadProfileSources(profile));
    // The load gave no playlist, so one is added by hand to see the list emptied.
    sync().syncPlaylists.append(SyncPlaylist{"X"_L1, "x.m3u"_L1, {}});
    prepareSession();
    // Clearing is a plain call and not a task, so it returns before its save has to be finished.
    sync().clearSources();
    EXPECT_TRUE(sync().syncSongs.isEmpty());
    EXPECT_TRUE(sync().syncPlaylists.isEmpty());
    expectSessionCleared();
    EXPECT_EQ(sync().syncStatus, "Quellen geleert");
    EXPECT_EQ(lastLog(), "Quellenauswahl geleert.");
    EXPECT_TRUE(profiles().syncProfiles[0].sources().isEmpty());
    // Without this wait the store could still return the sources from before the clearing.
    runTask(sync().syncProfileStore.waitForSaves());
    EXPECT_TRUE(runTask(sync().syncProfileStore.load()).first().sources().isEmpty());
}

TEST_F(SyncSelectionTest, AddFromTheLibraryAsksTheSeamAndKeepsOnePlaylistPerSource)
{
    // The check for a profile comes before the one for an empty library: both apply here, and the
    // message is about the profile.
    runTask(sync().addFromMusicLibrary());
    // value() gives an empty text when there is no such message, so a missing one fails the check
    // instead of stopping the program.
    EXPECT_EQ(snacks_.value(0),
              "Lege zuerst ein Geräteprofil an, damit die Mediathek-Auswahl dauerhaft gespeichert werden kann.");
    connect({profileOf("A"_L1, "P"_L1, {})});
    runTask(sync().addFromMusicLibrary());
    EXPECT_EQ(snacks_.value(1),
              "Deine PC-Mediathek ist noch leer. Füge zuerst in den Einstellungen Musikordner hinzu.");

    const DesktopLibraryTrack a = libraryTrack("a.mp3"_L1, [](auto& f) { f.artist = "Anna"_L1; });
    const DesktopLibraryTrack b = libraryTrack("b.mp3"_L1, [](auto& f) { f.artist = "Bert"_L1; });
    lib().replaceLibraryTracks({a, b});
    MusicPlaylist own;
    own.id = "p1"_L1;
    own.name = "Eigene"_L1;
    own.trackPaths = {b.path(), a.path()};
    lib().musicPlaylists = {own};

    QList<LibraryPlaylistChoice> offered;
    std::optional<LibrarySyncSourceKind> kind;
    // The two sources overlap: the playlist holds b and a, and the artist source finds a again.
    // The selection must come out as b, a, in playlist order.
    QList<ProfileSource> answer{group(ProfileSourceType::libraryPlaylist, "manual:p1"_L1),
                                group(ProfileSourceType::libraryArtist, "Anna"_L1)};
    // Stands in for the dialog and notes what it was offered. The locals are captured by reference
    // and outlive the calls in this test.
    setLibrarySourceChoiceAnswer([&](const QList<DesktopLibraryTrack>& tracks,
                                     const QList<LibraryPlaylistChoice>& choices, LibrarySyncSourceKind initial) {
        EXPECT_EQ(tracks.size(), 2);
        offered = choices;
        kind = initial;
        return std::optional(answer);
    });
    // Opens the same choice as addFromMusicLibrary, but starting with the playlists.
    runTask(sync().addPlayerPlaylistsToSync());
    EXPECT_EQ(kind, LibrarySyncSourceKind::playlist);
    EXPECT_EQ(offered, (QList<LibraryPlaylistChoice>{{"manual:p1"_L1, "Eigene"_L1, 2, false}}));
    EXPECT_EQ(songPaths(), (QStringList{b.path(), a.path()}));
    EXPECT_EQ(playlistNames(), QStringList{"Eigene"});
    EXPECT_EQ(lastLog(), "2 Mediathek-Quelle(n) zum Profil hinzugefügt.");
    EXPECT_EQ(profiles().syncProfiles[0].sources(), answer);

    // The same playlist again is not selected twice; a cancelled dialog changes nothing.
    runTask(sync().addFromMusicLibrary(LibrarySyncSourceKind::artist));
    EXPECT_EQ(kind, LibrarySyncSourceKind::artist);
    EXPECT_EQ(playlistNames(), QStringList{"Eigene"});
    // An empty optional means that the dialog was cancelled, which is not the same as a confirmed
    // empty choice.
    setLibrarySourceChoiceAnswer([](auto&&...) { return std::optional<QList<ProfileSource>>(); });
    // Successful additions write a log line, so an unchanged number of lines shows that the
    // cancelled call stopped early.
    const qsizetype lines = page_->logLines().size();
    runTask(sync().addFromMusicLibrary());
    EXPECT_EQ(page_->logLines().size(), lines);
}

} // namespace
