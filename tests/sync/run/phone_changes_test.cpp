// Taking the phone's metadata and playlists back into the library, against the fake phone.
#include "phone_link_fixture.h"

#include "core/json/json_read.h"
#include "core/own_error.h"
#include "library/library_state.h"
#include "support/track_builder.h"
#include "sync/run/phone_changes.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace app;
using namespace phone_link;
using namespace testing_support;
using namespace Qt::StringLiterals;
using fakephone::FakeFault;

namespace {

// Each test builds both sides by hand: librarySong puts a song into the PC library and usually the
// selection, onPhone stores the phone's copy under the same source id, and run carries the phone's
// changes back. The checks then read the library, the log and the phone's recorded requests.
class PhoneChangesTest : public PhoneLinkTest {
protected:
    void SetUp() override
    {
        PhoneLinkTest::SetUp();
        folder_ = makeTempFolder();
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        // The connection writes this line some time after it stands. Waiting for it here keeps it
        // from arriving later and upsetting a test that compares the number of log lines before
        // and after a run.
        ASSERT_TRUE(waitLogged(QStringLiteral("Freigabe am Handy wurde nicht rechtzeitig bestätigt.")));
        // The clock stands still at this moment, so a test can read the same microseconds after a
        // run that the run itself used for a new playlist id.
        page->clock().setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
    }

    // A song of the selection whose file is in the library.
    SyncSong librarySong(const QString& name, const TrackFill& fill = {}, bool inSelection = true)
    {
        // The title is the file name with its ending, so a test can tell an untouched title from
        // one taken from the phone. fill runs last and may therefore override title and artist as
        // well.
        const QString path = writeFile(QDir(folder_).filePath(name), QByteArray(64, 'm'));
        const DesktopLibraryTrack track = makeTrack(path, [&](DesktopLibraryTrackFields& f) {
            f.title = name;
            f.artist = u"Band"_s;
            if (fill)
                fill(f);
        });
        // The song is made from the finished track and exists even for one outside the selection.
        // Such a song still has a source id, so a test can place it on the phone and show that
        // being there is not enough.
        SyncSong song = runTask(SyncSong::fromFile(path, std::nullopt, track, 0, 0), 30000);
        page->setState([&] {
            page->library().appendLibraryTrack(track);
            if (inSelection)
                sync().selection.syncSongs.append(song);
        });
        return song;
    }
    // The song on the phone with these members (the PC's title and artist unless given).
    QString onPhone(const SyncSong& song, QJsonObject members = {})
    {
        // The source id and path tie the phone's copy to the PC song, and the path given here
        // replaces any the caller passed. The returned id is the phone's own; seeded playlists
        // refer to songs by it, not by the source id.
        fakephone::FakeSong fake;
        fake.sourceId = song.sourceId;
        members.insert(u"sourcePath"_s, song.sourcePath);
        fake.members = members;
        return phone.seedSong(fake);
    }
    void setMaster(bool phoneMaster)
    {
        // Changes a copy of the first profile and stores the whole list again. A failed ASSERT
        // leaves only this helper, not the calling test. The last check makes sure a profile is
        // still active after the list was replaced, since the master setting is read from there.
        QList<SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        ASSERT_FALSE(profiles.isEmpty());
        SyncProfile::Changes changes;
        changes.phoneIsPlayCountMaster = phoneMaster;
        profiles[0] = profiles[0].copyWith(changes);
        setProfiles(profiles);
        ASSERT_TRUE(sync().deviceProfiles.activeProfile());
    }
    void run() { runTask(sync().syncChangesFromPhone(), 60000); }
    // Looks the track up afresh by its normalised path at each call, so a check after run sees the
    // current values and not those the song was made with.
    const DesktopLibraryTrack& libraryTrack(const SyncSong& song)
    {
        const DesktopLibraryTrack* track = page->library().trackForNormalizedPath(normalize(song.sourcePath));
        EXPECT_NE(track, nullptr);
        return *track;
    }
    // Compares names exactly, case included. A null result is what the tests expect for a phone
    // playlist that must not arrive.
    const MusicPlaylist* pcPlaylist(const QString& name)
    {
        for (const MusicPlaylist& list : page->library().musicPlaylists)
            if (list.name == name)
                return &list;
        return nullptr;
    }
    // Counts the requests to one path, skipping the first ones when from is given. Taking
    // phone.requests().size() before a run and passing it here leaves out whatever the connection
    // already asked for.
    qsizetype requestsTo(const QByteArray& path, qsizetype from = 0) const
    {
        const QList<fakephone::FakeRequest> all = phone.requests();
        return std::count_if(all.begin() + from, all.end(), [&](const auto& r) { return r.path == path; });
    }
    // The number counts changed tracks and changed or new playlists together. A track counts once
    // however many of its fields changed, and an item that ends up as it was does not count.
    static QString countLine(int n)
    {
        return u"Handy-Master abgeglichen: "_s + QString::number(n) + u" lokale Änderungen übernommen."_s;
    }

    QString folder_;
};

// Each song stands for one rule of taking over fields: trimming, missing values, clearing, limits,
// equal values and songs outside the selection. The PC values set by the fills are what must
// survive or give way.
TEST_F(PhoneChangesTest, ThePhonesFieldsReplaceThoseOfMatchedTracks)
{
    setMaster(true);
    const SyncSong trimmed = librarySong(u"trimmed.mp3"_s);
    const SyncSong emptied = librarySong(u"emptied.mp3"_s, [](DesktopLibraryTrackFields& f) {
        f.year = u"1999"_s;
        f.rating = 4;
        f.bpm = 120.0;
    });
    const SyncSong cleared = librarySong(u"cleared.mp3"_s, [](DesktopLibraryTrackFields& f) { f.year = u"1999"_s; });
    const SyncSong high = librarySong(u"high.mp3"_s);
    const SyncSong low = librarySong(u"low.mp3"_s, [](DesktopLibraryTrackFields& f) { f.rating = 3; });
    const SyncSong same = librarySong(u"same.mp3"_s, [](DesktopLibraryTrackFields& f) {
        f.year = u"2001"_s;
        f.rating = 2;
        f.bpm = 98.5;
        f.album = u"Platte"_s;
    });
    const SyncSong unselected = librarySong(u"unselected.mp3"_s, {}, false);
    onPhone(trimmed, {{u"title"_s, u"  Neu  "_s}, {u"year"_s, u" 1980 "_s}});
    // No year, rating or tempo from the phone says nothing about them: the PC's stay.
    onPhone(emptied, {{u"title"_s, u"emptied.mp3"_s}, {u"artist"_s, u"Band"_s}, {u"year"_s, QJsonValue()}});
    // An empty text is the phone's word: it clears.
    onPhone(cleared, {{u"title"_s, u"cleared.mp3"_s}, {u"artist"_s, u"Band"_s}, {u"year"_s, u""_s}});
    // Ratings are held within 0 to 5: the 7 here becomes 5 and the -1 below becomes 0. An album of
    // blanks is trimmed to an empty text.
    onPhone(high, {{u"rating"_s, 7}, {u"album"_s, u"  "_s}});
    onPhone(low, {{u"rating"_s, -1}});
    // These values equal the PC's, and the null composer says nothing, so this track must not be
    // counted. The album is not mentioned at all and stays "Platte".
    onPhone(same, {{u"title"_s, u"same.mp3"_s},
                   {u"year"_s, u"2001"_s},
                   {u"rating"_s, 2},
                   {u"bpm"_s, 98.5},
                   {u"composer"_s, QJsonValue()}});
    onPhone(unselected, {{u"title"_s, u"Fremd"_s}});
    // The bytes are read before the run, so that the comparison at the end shows whether the audio
    // file was written to.
    QFile file(trimmed.sourcePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    run();

    // The four are trimmed, cleared, high and low. The tracks emptied and same keep their values,
    // and unselected is left alone.
    EXPECT_TRUE(logged(countLine(4))) << logTexts().join(u'\n').toStdString();
    EXPECT_EQ(libraryTrack(trimmed).title(), u"Neu"_s);
    EXPECT_EQ(libraryTrack(trimmed).artist(), u"Band"_s);
    // Only some texts are trimmed: the title lost its blanks, while the year keeps them exactly as
    // the phone sent them.
    EXPECT_EQ(libraryTrack(trimmed).year(), u" 1980 "_s);
    EXPECT_EQ(libraryTrack(emptied).year(), u"1999"_s);
    EXPECT_EQ(libraryTrack(emptied).rating(), 4);
    EXPECT_EQ(libraryTrack(emptied).bpm(), 120.0);
    EXPECT_EQ(libraryTrack(cleared).year(), u""_s);
    EXPECT_EQ(libraryTrack(high).rating(), 5);
    EXPECT_EQ(libraryTrack(high).album(), u""_s);
    EXPECT_EQ(libraryTrack(low).rating(), 0);
    EXPECT_EQ(libraryTrack(same).rating(), 2);
    EXPECT_EQ(libraryTrack(same).album(), u"Platte"_s);
    EXPECT_EQ(libraryTrack(unselected).title(), u"unselected.mp3"_s);
    // The selection follows the library; the audio file stays as it was.
    EXPECT_EQ(sync().syncSongs[0].title, u"Neu"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    EXPECT_FALSE(sync().phoneBusy);
    // The status still holds the text set at the start of the step; success is reported in the log
    // alone.
    EXPECT_EQ(sync().syncStatus, u"Gleiche Änderungen vom Handy ab ..."_s);
}

TEST_F(PhoneChangesTest, PhonePlaylistsCreateOrReplaceOwnPlaylists)
{
    setMaster(true);
    const SyncSong a = librarySong(u"a.mp3"_s);
    const SyncSong b = librarySong(u"b.mp3"_s);
    const SyncSong c = librarySong(u"c.mp3"_s);
    const SyncSong outside = librarySong(u"outside.mp3"_s, {}, false);
    const QString ia = onPhone(a, {{u"title"_s, u"a.mp3"_s}, {u"artist"_s, u"Band"_s}});
    const QString ib = onPhone(b, {{u"title"_s, u"b.mp3"_s}, {u"artist"_s, u"Band"_s}});
    const QString ic = onPhone(c, {{u"title"_s, u"c.mp3"_s}, {u"artist"_s, u"Band"_s}});
    const QString io = onPhone(outside, {{u"title"_s, u"outside.mp3"_s}, {u"artist"_s, u"Band"_s}});
    fakephone::FakeSong local;
    local.members.insert(u"title"_s, u"Eigene Musik"_s);
    const QString il = phone.seedSong(local);

    // Song b comes twice, and only its first place counts: the result is b, a. The name differs
    // from the PC's "lieblinge" in case only, which is enough to match; the PC's spelling, id and
    // creation time stay.
    phone.seedPlaylist({{}, u"Lieblinge"_s, {}, {ib, ia, ib}});
    // The blanks around the name are ignored when looking for "Mehr". The phone's own song il has
    // no counterpart on the PC and drops out, which leaves c, a, b.
    phone.seedPlaylist({{}, u" mehr "_s, {}, {ic, ia, il, ib}});
    // Neither entry belongs to the selection, so nothing would remain in the list and none is
    // created.
    phone.seedPlaylist({{}, u"Fremd"_s, {}, {io, il}});
    // The trailing true is what keeps this list out; its one song is selected and would otherwise
    // be enough to create a playlist.
    phone.seedPlaylist({{}, u"Schlau"_s, {}, {ia}, true});
    const QString newId = phone.seedPlaylist({{}, u"Neu"_s, {}, {ib, ic}, false, u"2025-05-05T10:00:00.000Z"_s});
    // Ignoring case this is the name of the list before it. The first one wins, so "Neu" ends with
    // b and c, and the a given here is not taken.
    phone.seedPlaylist({{}, u"NEU"_s, {}, {ia}});
    // This is the seventh playlist seeded and gets the id p7, which the PC list "phone_p7" below
    // relies on. Adding a playlist before it would shift the number and the clash would no longer
    // be tested.
    phone.seedPlaylist({{}, u"Zweite"_s, {}, {ia}, false, u"2025-06-06T10:00:00.000Z"_s});
    page->setState([&] {
        page->library().musicPlaylists = {
            {u"own1"_s, u"lieblinge"_s, {a.sourcePath, b.sourcePath}, u"2020-01-01T00:00:00.000Z"_s},
            {u"own2"_s, u"Mehr"_s, {a.sourcePath}, u"2020-02-02T00:00:00.000Z"_s},
            // An own playlist already holds the id a new one would get.
            {u"phone_p7"_s, u"Eigene"_s, {c.sourcePath}, u"2020-03-03T00:00:00.000Z"_s},
        };
    });

    run();

    // Two PC lists replaced and two created, "Neu" and "Zweite", make four. The tracks themselves
    // carry the PC's values and add nothing.
    EXPECT_TRUE(logged(countLine(4))) << logTexts().join(u'\n').toStdString();
    const QList<MusicPlaylist>& lists = page->library().musicPlaylists;
    ASSERT_EQ(lists.size(), 5);
    // The same songs in the phone's order, each once.
    EXPECT_EQ(lists[0], (MusicPlaylist{u"own1"_s, u"lieblinge"_s, {b.sourcePath, a.sourcePath},
                                       u"2020-01-01T00:00:00.000Z"_s}));
    // Every entry as the library spells it: a normalised path names no file here.
    EXPECT_EQ(lists[1], (MusicPlaylist{u"own2"_s, u"Mehr"_s, {c.sourcePath, a.sourcePath, b.sourcePath},
                                       u"2020-02-02T00:00:00.000Z"_s}));
    EXPECT_EQ(lists[2].id, u"phone_p7"_s);
    EXPECT_EQ(lists[3],
              (MusicPlaylist{u"phone_"_s + newId, u"Neu"_s, {b.sourcePath, c.sourcePath}, u"2025-05-05T10:00:00.000Z"_s}));
    const qint64 micros = page->clock().nowMicroseconds();
    // Since "phone_p7" is taken, the new id gets the clock's microseconds appended, and the
    // existing list keeps both its id and its songs.
    EXPECT_EQ(lists[4], (MusicPlaylist{u"phone_p7_"_s + QString::number(micros), u"Zweite"_s, {a.sourcePath},
                                       u"2025-06-06T10:00:00.000Z"_s}));
    EXPECT_EQ(pcPlaylist(u"Fremd"_s), nullptr);
    EXPECT_EQ(pcPlaylist(u"Schlau"_s), nullptr);
}

// The phone knows only the songs it was sent: a PC playlist's other entries keep their
// places, and our own automatic playlist coming back is no playlist of the phone's.
TEST_F(PhoneChangesTest, APcPlaylistKeepsWhatTheSelectionLeavesOut)
{
    setMaster(true);
    const SyncSong a = librarySong(u"a.mp3"_s);
    const SyncSong b = librarySong(u"b.mp3"_s);
    const SyncSong c = librarySong(u"c.mp3"_s);
    const SyncSong x = librarySong(u"x.mp3"_s, {}, false);
    const SyncSong y = librarySong(u"y.mp3"_s, {}, false);
    const QString ia = onPhone(a, {{u"title"_s, u"a.mp3"_s}, {u"artist"_s, u"Band"_s}});
    const QString ib = onPhone(b, {{u"title"_s, u"b.mp3"_s}, {u"artist"_s, u"Band"_s}});
    const QString ic = onPhone(c, {{u"title"_s, u"c.mp3"_s}, {u"artist"_s, u"Band"_s}});
    // Reordered on the phone, with c added; x and y never went to the phone.
    phone.seedPlaylist({{}, u"Mix"_s, {}, {ib, ic, ia}});
    // As the phone got them: unchanged, and the automatic playlist under its name.
    phone.seedPlaylist({{}, u"Gleich"_s, {}, {ia}});
    phone.seedPlaylist({{}, u"Meine Regel"_s, {}, {ia, ib}});
    // Only the name links the rule to the phone's list. Without that check a and b, both selected,
    // would come back as an ordinary playlist.
    AutoPlaylist rules;
    rules.id = u"r1"_s;
    rules.name = u"Meine Regel"_s;
    page->setState([&] {
        page->library().musicPlaylists = {
            {u"own1"_s, u"Mix"_s, {x.sourcePath, a.sourcePath, y.sourcePath, b.sourcePath}, u"2020-01-01T00:00:00.000Z"_s},
            {u"own2"_s, u"Gleich"_s, {x.sourcePath, a.sourcePath}, u"2020-02-02T00:00:00.000Z"_s},
        };
        page->library().autoPlaylists = {rules};
    });

    run();

    // Only "Mix" counts. In "Gleich" the comparison covers the selected entries alone: a on both
    // sides, with x on the PC being no difference.
    EXPECT_TRUE(logged(countLine(1))) << logTexts().join(u'\n').toStdString();
    const QList<MusicPlaylist>& lists = page->library().musicPlaylists;
    ASSERT_EQ(lists.size(), 2);
    // The PC list was x, a, y, b. Its selected places, second and fourth, are refilled in the
    // phone's order b, c, a: b goes into the second, c into the fourth, and a, for which no place
    // is left, goes to the end.
    EXPECT_EQ(lists[0], (MusicPlaylist{u"own1"_s, u"Mix"_s, {x.sourcePath, b.sourcePath, y.sourcePath, c.sourcePath, a.sourcePath},
                                       u"2020-01-01T00:00:00.000Z"_s}));
    EXPECT_EQ(lists[1], (MusicPlaylist{u"own2"_s, u"Gleich"_s, {x.sourcePath, a.sourcePath}, u"2020-02-02T00:00:00.000Z"_s}));
    EXPECT_EQ(pcPlaylist(u"Meine Regel"_s), nullptr);
}

// The same songs in a new order on the phone: the PC playlist takes the order for its
// selected entries, while the entries the phone never got keep their places.
TEST_F(PhoneChangesTest, APhoneMastersNewOrderIsTaken)
{
    setMaster(true);
    // The names hold capitals and blanks on purpose: a path written back in normalised form would
    // then differ from the one the library uses.
    const SyncSong a = librarySong(u"A Lied.mp3"_s);
    const SyncSong b = librarySong(u"B Lied.mp3"_s);
    const SyncSong c = librarySong(u"C Lied.mp3"_s);
    const SyncSong x = librarySong(u"X Außen.mp3"_s, {}, false);
    const SyncSong y = librarySong(u"Y Außen.mp3"_s, {}, false);
    const QString ia = onPhone(a);
    const QString ib = onPhone(b);
    const QString ic = onPhone(c);
    phone.seedPlaylist({{}, u"Reihe"_s, {}, {ic, ia, ib}});
    phone.seedPlaylist({{}, u"Wie gehabt"_s, {}, {ia, ib}});
    page->setState([&] {
        page->library().musicPlaylists = {
            {u"own1"_s, u"Reihe"_s, {x.sourcePath, a.sourcePath, y.sourcePath, b.sourcePath, c.sourcePath},
             u"2020-01-01T00:00:00.000Z"_s},
            {u"own2"_s, u"Wie gehabt"_s, {a.sourcePath, x.sourcePath, b.sourcePath}, u"2020-02-02T00:00:00.000Z"_s},
        };
    });

    run();

    EXPECT_TRUE(logged(countLine(1))) << logTexts().join(u'\n').toStdString();
    const QList<MusicPlaylist>& lists = page->library().musicPlaylists;
    ASSERT_EQ(lists.size(), 2);
    // The selected places are the second, fourth and fifth, and the phone's order is c, a, b.
    // Filling them one after the other gives x, c, y, a, b, while x and y have not moved.
    EXPECT_EQ(lists[0].trackPaths, QStringList({x.sourcePath, c.sourcePath, y.sourcePath, a.sourcePath, b.sourcePath}));
    EXPECT_EQ(lists[1].trackPaths, QStringList({a.sourcePath, x.sourcePath, b.sourcePath}));
    // Comparing texts does not show that a path can be opened, so each entry is also looked up on
    // disk.
    for (const QString& path : lists[0].trackPaths)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST_F(PhoneChangesTest, WithThePcAsMasterNothingChanges)
{
    // Having no profile at all must act like a profile in which the PC is master, so both are run
    // through the same checks.
    for (const bool withProfile : {true, false}) {
        SCOPED_TRACE(withProfile);
        if (withProfile)
            setMaster(false);
        else
            setProfiles({});
        // The second round starts with an empty selection and its own file name, so the song of
        // the first round plays no part in it.
        page->setState([&] { sync().selection.syncSongs.clear(); });
        const QString name = withProfile ? u"with.mp3"_s : u"without.mp3"_s;
        const SyncSong song = librarySong(name);
        onPhone(song, {{u"title"_s, u"Vom Handy"_s}});
        phone.seedPlaylist({{}, u"Liste"_s, {}, {}});
        // Taken after the phone is set up and right before the run, so that only the run's own
        // requests are counted.
        const qsizetype before = phone.requests().size();
        run();
        EXPECT_TRUE(logged(u"PC ist Master: Handy-Metadaten und -Playlists wurden nicht übernommen."_s));
        // Nothing of the phone's library is taken, so it is not fetched.
        EXPECT_EQ(requestsTo("/library/tracks", before), 0);
        EXPECT_EQ(requestsTo("/library/playlists", before), 0);
        EXPECT_EQ(libraryTrack(song).title(), name);
        EXPECT_TRUE(page->library().musicPlaylists.isEmpty());
        EXPECT_FALSE(sync().phoneBusy);
    }
}

// Tracks are taken over before the playlists are fetched, so a failure in the second part finds
// the first already done. It must be reported without undoing the titles and without the success
// line.
TEST_F(PhoneChangesTest, AFailedPlaylistReplyKeepsTheTrackChangesInMemory)
{
    setMaster(true);
    const struct {
        const char* what;
        FakeFault fault;
        QString mentioned; // in the failure line
    } cases[] = {
        {"playlists an object", FakeFault::raw(200, R"({"ok":true,"playlists":{"name":"x"}})"), u"playlists"_s},
        // The client sends an unanswered request once more, so the fault stays.
        {"the phone drops", FakeFault::of(FakeFault::Kind::CloseBeforeReply).repeated(), QString()},
    };
    // Each round needs a new file: a song from an earlier round already has the title "Neu" and
    // could not show that this run took it over.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SyncSong song = librarySong(QStringLiteral("song %1.mp3").arg(round++));
        onPhone(song, {{u"title"_s, u"Neu"_s}});
        phone.clearFaults();
        // The last argument says which request to this path meets the fault, counted from the
        // first ever made. One more than those seen so far is the next one, the request this run
        // will send.
        phone.inject(u"/library/playlists"_s, c.fault, int(requestsTo("/library/playlists")) + 1);
        const qsizetype linesBefore = page->logLines().size();

        run();

        // Cuts off the earlier rounds' lines; otherwise their failure line would satisfy the
        // search below.
        const QStringList lines = logTexts().mid(linesBefore);
        const auto failure = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
            return line.startsWith(u"Handy-Abgleich fehlgeschlagen: "_s) && line.contains(c.mentioned);
        });
        EXPECT_NE(failure, lines.end()) << lines.join(u'\n').toStdString();
        EXPECT_EQ(libraryTrack(song).title(), u"Neu"_s);
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [](const QString& line) { return line.startsWith(u"Handy-Master abgeglichen"_s); }));
        EXPECT_FALSE(sync().phoneBusy);
    }
    phone.clearFaults();
}

TEST_F(PhoneChangesTest, SilentWhenItMayNotRun)
{
    setMaster(true);
    const SyncSong song = librarySong(u"song.mp3"_s);
    onPhone(song, {{u"title"_s, u"Neu"_s}});
    // Each of these alone must stop the step before it logs or asks anything: another phone task,
    // a running sync, no connection, and an address without a host.
    const std::function<void()> blocks[] = {
        [&] { sync().phoneBusy = true; },
        [&] { sync().syncRunning = true; },
        [&] { sync().phoneConnected = false; },
        [&] { sync().syncAddressController = u"http://"_s; },
    };
    for (const auto& block : blocks) {
        const qsizetype lines = page->logLines().size();
        const qsizetype requests = phone.requests().size();
        // The busy flag is remembered before the block sets it. A refused run must leave it alone,
        // so the test puts it back itself.
        const bool wasBusy = sync().phoneBusy;
        page->setState(block);
        run();
        EXPECT_EQ(page->logLines().size(), lines);
        EXPECT_EQ(phone.requests().size(), requests);
        EXPECT_EQ(libraryTrack(song).title(), u"song.mp3"_s);
        // All conditions are restored after each round, so that the next block is the only reason
        // for the refusal. The address needs its own call because the last block overwrote it.
        page->setState([&] {
            sync().phoneBusy = wasBusy;
            sync().syncRunning = false;
            sync().phoneConnected = true;
            useAddressOf(phone);
        });
    }
}

// Replies of the wrong type fail the whole step; other odd entries are skipped.
TEST(PhoneChangesReaders, WrongTypesFailAndOddEntriesAreSkipped)
{
    const DesktopLibraryTrack track = makeTrack(u"/m/a.mp3"_s);
    // A number sent as text is not converted: "3" throws for both members, where a real number
    // outside the range would only be limited.
    for (const char* member : {"rating", "bpm"}) {
        SCOPED_TRACE(member);
        const QJsonObject phone{{QLatin1StringView(member), u"3"_s}};
        EXPECT_THROW(PhoneChanges::takePhoneMetadata(track, phone), json::JsonTypeError);
    }
    SyncSong song;
    song.sourceId = u"s1"_s;
    song.sourcePath = u"/m/a.mp3"_s;
    // Calls the planning directly, with one selected song and fixed values for the number in new
    // ids and the creation time, so neither phone nor clock is needed.
    const auto plan = [&](const char* json) {
        return PhoneChanges::planPlaylists(QJsonDocument::fromJson(json).object(), {song}, {}, 5, u"now"_s);
    };
    EXPECT_THROW(plan(R"({"playlists":{}})"), json::JsonTypeError);
    EXPECT_THROW(plan(R"({"playlists":[{"name":"L","tracks":"s1"}]})"), json::JsonTypeError);
    // The 3 is no playlist and the blank name is no name, so only "L" remains. Of its entries "zz"
    // is unknown and the bare 1 names no song, which leaves the one path, held once.
    const PhoneChanges::PlaylistPlan odd
        = plan(R"({"playlists":[3,{"name":"L","tracks":[1,"s1",{"sourceId":"s1"},{"sourceId":"zz"}]},{"name":" "}]})");
    ASSERT_EQ(odd.playlists.size(), 1);
    // Without an id from the phone the 5 goes into the new one, and without a creation time "now"
    // is used. The path comes out normalised here, whereas the library's lists hold its own
    // spelling after a full run.
    EXPECT_EQ(odd.playlists[0], (MusicPlaylist{u"phone_5"_s, u"L"_s, {normalize(u"/m/a.mp3"_s)}, u"now"_s}));
    // A null list means there is nothing to take, unlike the object above, which throws.
    EXPECT_EQ(plan(R"({"playlists":null})").changes, 0);
}

} // namespace
