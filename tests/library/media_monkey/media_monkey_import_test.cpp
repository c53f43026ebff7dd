/*
 * Runs the MediaMonkey import from the file dialog to its end against real files in temporary
 * folders. A test fills the library, builds a small database with MediaMonkeyFixture, starts the
 * import through the page state and then compares library, saved document, ID3 tags, snapshot, log
 * and snack bar. Hooks that return futures, and the gate on application-support writes, hold the
 * import at a chosen point so that cancelling, closing or editing can be tried there. Hooks and
 * gate belong to the whole program, so they must be put back after each test.
 */
#include "audio_test_files.h"

#include "core/app_identity.h"
#include "core/app_support_writes.h"
#include "core/file_choice.h"
#include "core/platform/platform_files.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "library/media_monkey/media_monkey_card.h"
#include "library/media_monkey/media_monkey_import.h"
#include "library/media_monkey/media_monkey_stop.h"
#include "library/tags/id3_tags.h"
#include "library/tags/mp3_tag_writer.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/media_monkey_fixture.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

namespace {

using app::DesktopLibraryTrack;
using app::LibraryState;
using app::MediaMonkeyCounts;
using app::SyncPageState;
using testing_support::MediaMonkeyFixture;
using testing_support::runTask;
using testing_support::waitUntil;
using Row = QList<std::pair<QString, QVariant>>;

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as an empty array, the same as an empty file. Tests that
    // depend on the file being there check that separately.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder)
{
    // Hidden and system files are listed too, so that a stray companion of a database shows up.
    // Sorting by name makes two listings comparable; subfolders are not entered.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Every file below the folder with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    // Keyed by full path, so one comparison of two maps notices added, removed and changed files.
    // An empty folder leaves no entry, which is why tests ask for the snapshot folder itself as
    // well.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, readAll(path));
    }
    return files;
}

// Opens the application-support writes again however a test ends: the gate is the program's.
struct GateOpener {
    // Declared before the gate is closed, this also runs when an ASSERT leaves the test early. It
    // runs before TearDown too, whose dispose may have a save waiting at the gate.
    ~GateOpener() { app::appSupportWrites().open(); }
};

// The path as MediaMonkey on Windows would store it: other letter case, backslashes.
QString windowsSpelling(const QString& path)
{
    // For example /tmp/x/Musik/A/Song.mp3 becomes \TMP\X\MUSIK\A\SONG.MP3, so a match by full path
    // has to ignore both letter case and the kind of slash.
    QString spelled = path.toUpper();
    spelled.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return spelled;
}

// Returns the body of the first frame with this id. A file without a readable ID3v2 tag and a tag
// without the frame both give an empty array, so an empty result means "not written" to the tests.
QByteArray frameBody(const QString& path, const QByteArray& id)
{
    const QByteArray file = readAll(path);
    const auto walk = app::walkId3v2(file);
    if (!walk)
        return {};
    for (const app::Id3v2Frame& frame : walk->frames) {
        // The body is turned into an array of its own here because the file's bytes end with this
        // function.
        if (frame.id == id)
            return walk->body(file, frame).toByteArray();
    }
    return {};
}

// An absent frame ends up as an empty text here, which tests use to show that a tag was not
// written.
QString textFrame(const QString& path, const QByteArray& id) { return app::decodeId3Text(frameBody(path, id)); }

// The text of a COMM or USLT frame: encoding, language, a description, then the text.
QString commentFrame(const QString& path, const QByteArray& id)
{
    const QByteArray body = frameBody(path, id);
    // One encoding byte and three language bytes come before the description; a shorter body
    // cannot hold a text.
    if (body.size() < 4)
        return {};
    const char encoding = body[0];
    const QByteArray rest = body.mid(4);
    qsizetype cut = -1;
    if (encoding == 0 || encoding == 3) {
        // Encodings 0 and 3 end the description with a single zero byte. With an empty description
        // the rest is "\0Kommentar", so the zero is at 0 and the text starts at 1. When there is
        // no zero, indexOf gives -1 and cut becomes 0, which the return below treats as no text.
        cut = rest.indexOf('\0') + 1;
    } else {
        // The other encodings use two-byte units, so the terminator is a pair of zeros at an even
        // offset. Stepping by two keeps the zero half of one character and the zero half of the
        // next from being taken for it.
        for (qsizetype i = 0; i + 1 < rest.size(); i += 2) {
            if (rest[i] == 0 && rest[i + 1] == 0) {
                cut = i + 2;
                break;
            }
        }
    }
    // The encoding byte is put back in front because decodeId3Text expects the layout of a plain
    // text frame: encoding first, then the text.
    return cut <= 0 ? QString() : app::decodeId3Text(QByteArray(1, encoding) + rest.mid(cut));
}

// Gives each test its own page state, music folder and application-support folder. Tests call
// setLibrary first, since the import refuses an empty library, then fill a database and use
// runImport, or start when they need to act while the import is still going.
class MediaMonkeyImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = testing_support::makeTempFolder();
        page_ = std::make_unique<SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // The texts are gathered in order, so a test can check both the wording and that nothing
        // else was announced. The page is sender and context at once, so the connection ends with
        // it.
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
    }
    void TearDown() override
    {
        // Hooks set by the tests capture locals of the test body by reference, and those are gone
        // by now. They must be cleared before dispose lets the event loop run again.
        app::setFileChoiceAnswer({});
        app::setMediaMonkeyWriteHook({});
        app::setMediaMonkeyUpdateStartHook({});
        // A test may already have deleted the page. Otherwise dispose has to finish here, before
        // the members and with them the temporary support folder are destroyed.
        if (page_)
            runTask(page_->dispose(), 30000);
    }
    LibraryState& library() { return page_->library(); }
    QString music(const QString& name) const { return folder_ + QStringLiteral("/Musik/") + name; }
    QString mp3(const QString& name) const
    {
        // Each call writes a fresh copy of the same untagged MP3, so a frame found in it later
        // came from the import.
        return testing_support::writeFile(music(name), readAll(audio_test::plainMp3()));
    }
    void setLibrary(const QList<DesktopLibraryTrack>& tracks)
    {
        // The change goes through setState, as changes made in the running program do, so
        // listeners of the page hear of it.
        page_->setState([&] { library().replaceLibraryTracks(tracks); });
    }
    QString snapshotFolder() const { return appSupport_.path() + QStringLiteral("/mediamonkey_import"); }
    QStringList logged() const
    {
        QStringList lines;
        // Cuts off whatever stands before the first double space, so log texts can be compared
        // without the part that differs from run to run.
        for (const QString& line : page_->logLines())
            lines << line.section(QStringLiteral("  "), 1);
        return lines;
    }

    // Answers the file dialog with the file and starts the import; with `confirm` it waits
    // for the question and says yes to it.
    std::shared_ptr<bool> start(const QString& chosen, bool confirm = true)
    {
        // The answer stays installed after start returns, so the chosen path is captured by value.
        // An empty path stands for a dialog closed without a choice and gives an empty list. The
        // counter lets tests prove that no dialog was asked for.
        app::setFileChoiceAnswer([this, chosen](const QString& label, const QStringList& extensions) {
            ++fileChoices_;
            EXPECT_EQ(label, QStringLiteral("MediaMonkey-Datenbank"));
            EXPECT_EQ(extensions, QStringList{QStringLiteral("db")});
            return chosen.isEmpty() ? QStringList() : QStringList{chosen};
        });
        // The returned flag turns true when the import has ended. It is shared, so it can still be
        // read after the page that ran the import is gone.
        auto done = testing_support::startTask(library().importMediaMonkeyDatabase());
        if (confirm) {
            auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
            // EXPECT is used instead of ASSERT because ASSERT needs a function returning void; the
            // check below then keeps a missing dialog from being dereferenced.
            EXPECT_NE(dialog, nullptr);
            if (dialog)
                dialog->yesButton()->click();
        }
        return done;
    }
    void runImport(const QString& chosen)
    {
        auto done = start(chosen);
        // A timeout ends this helper but not the test that called it, whose own expectations still
        // run and fail after it.
        ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    }

    // Members are destroyed in reverse order, so the support folder, declared before the page,
    // outlives it and whatever the page still writes there.
    testing_support::FreshAppSupportFolder appSupport_;
    QString folder_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
    int fileChoices_ = 0;
};

// Sends one database through each way a row can go: match by path, match by file name alone,
// ambiguous, not found, non-MP3, missing file, two rows for one track, empty columns and a blank
// path. The rows add up to the counts checked after the run.
TEST_F(MediaMonkeyImportTest, MatchesWritesMp3TagsAndReports)
{
    const QString song = mp3(QStringLiteral("A/Song.mp3"));
    const QString unique = mp3(QStringLiteral("B/Einzig.mp3"));
    const QString twice = mp3(QStringLiteral("H/zweimal.mp3"));
    const QString nulls = mp3(QStringLiteral("I/leer.mp3"));
    const QString flac = testing_support::writeFile(
        music(QStringLiteral("F/ton.flac")), readAll(testing_support::audioFixtures().tone(QStringLiteral("flac"))));
    const QByteArray flacBefore = readAll(flac);
    const QString gone = music(QStringLiteral("G/weg.mp3")); // in the library, not on disk
    // Every track starts with rating 4, play count 5, a cover and a producer. Values the import
    // must leave alone can then be told from values it reset.
    const auto kept = [](const QString& path, const QString& title, const QString& year = {}) {
        return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
            f.title = title;
            f.year = year;
            f.rating = 4;
            f.playCount = 5;
            f.coverPath = QStringLiteral("/covers/a.png");
            f.producer = QStringLiteral("Produzent");
        });
    };
    QList<DesktopLibraryTrack> tracks{kept(song, QStringLiteral("Alt"), QStringLiteral("1980")),
                                      kept(unique, QStringLiteral("Einzig alt"), QStringLiteral("1970")),
                                      kept(music(QStringLiteral("C/doppelt.mp3")), QStringLiteral("D1")),
                                      kept(music(QStringLiteral("D/doppelt.mp3")), QStringLiteral("D2")),
                                      kept(flac, QStringLiteral("Ton")),
                                      kept(gone, QStringLiteral("Weg")),
                                      kept(twice, QStringLiteral("Zweimal")),
                                      kept(nulls, QStringLiteral("Leer bleibt"), QStringLiteral("1999"))};
    const int ratings[] = {0, 20, 100, -1};
    for (const int rating : ratings)
        tracks.append(kept(music(QStringLiteral("R/r%1.ogg").arg(rating)), QStringLiteral("R")));
    setLibrary(tracks);
    page_->setState([&] {
        // Holds a copy of the first record from before the import; the check further down expects
        // it to keep the old title.
        library().selectedTrack = tracks[0];
        app::AutoPlaylist best;
        best.id = QStringLiteral("best");
        best.name = QStringLiteral("Beste");
        // At five stars this list starts empty, since the tracks begin with four. It can fill only
        // if the import brings the auto playlists up to date with the new ratings.
        best.minimumRating = 5;
        library().autoPlaylists = {best};
    });

    const QString database = folder_ + QStringLiteral("/mm/MM5.DB");
    QDir().mkpath(folder_ + QStringLiteral("/mm"));
    {
        // The inner block ends the fixture, and with it its hold on the database, before the bytes
        // are read for the later comparison.
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), windowsSpelling(song)},
                        {QStringLiteral("SongTitle"), QStringLiteral("Neuer Titel")},
                        {QStringLiteral("Artist"), QStringLiteral("Neue Band")},
                        {QStringLiteral("AlbumArtist"), QStringLiteral("Die Band")},
                        {QStringLiteral("TrackNumber"), QStringLiteral("3")},
                        {QStringLiteral("Comment"), QStringLiteral("Kommentar")},
                        {QStringLiteral("Lyrics"), QStringLiteral("Liedtext")},
                        {QStringLiteral("Author"), QStringLiteral("Komponistin")},
                        {QStringLiteral("Year"), QStringLiteral("1995-03-01")},
                        {QStringLiteral("BPM"), QStringLiteral("12,5")},
                        {QStringLiteral("Rating"), qint64(90)},
                        {QStringLiteral("PlayCounter"), qint64(7)}});
        // The folder does not exist in the library, but the file name is unique there apart from
        // letter case, so the row still finds B/Einzig.mp3. It has no title, so the track must
        // keep its own.
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("E:\\Anderswo\\einzig.MP3")},
                        {QStringLiteral("Year"), QStringLiteral("19950301")},
                        {QStringLiteral("Rating"), QStringLiteral("50")}});
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("E:\\x\\doppelt.mp3")}});
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("E:\\x\\fehlt.mp3")}});
        fixture.insert({{QStringLiteral("SongPath"), flac}, {QStringLiteral("Rating"), qint64(70)}});
        fixture.insert({{QStringLiteral("SongPath"), gone},
                        {QStringLiteral("SongTitle"), QStringLiteral("Weg neu")},
                        {QStringLiteral("PlayCounter"), qint64(2)}});
        // Two rows name the same track. Genre is set in the first one only, which shows whether
        // the second row is applied to the original track or on top of the first row's result.
        fixture.insert({{QStringLiteral("SongPath"), twice},
                        {QStringLiteral("SongTitle"), QStringLiteral("Erste")},
                        {QStringLiteral("Genre"), QStringLiteral("Jazz")},
                        {QStringLiteral("Rating"), qint64(10)}});
        fixture.insert({{QStringLiteral("SongPath"), twice},
                        {QStringLiteral("SongTitle"), QStringLiteral("Zweite")},
                        {QStringLiteral("Rating"), qint64(30)}});
        // Apart from the path nothing is set. Title and year must survive, while rating and play
        // count are expected to fall to 0.
        fixture.insert({{QStringLiteral("SongPath"), nulls}});
        for (const int rating : ratings) {
            fixture.insert({{QStringLiteral("SongPath"), music(QStringLiteral("R/r%1.ogg").arg(rating))},
                            {QStringLiteral("Rating"), qint64(rating)}});
        }
        // A path of blanks names no song, so this row must not enter the total: 14 rows are
        // inserted and 13 are counted.
        fixture.insert(
            {{QStringLiteral("SongPath"), QStringLiteral("   ")}, {QStringLiteral("SongTitle"), QStringLiteral("ohne")}});
    }
    const QByteArray databaseBefore = readAll(database);

    runImport(database);

    EXPECT_EQ(fileChoices_, 1);
    const LibraryState& l = library();
    EXPECT_FALSE(l.mediaMonkeyImportRunning);
    EXPECT_EQ(l.mediaMonkeyStatus, QString());
    EXPECT_EQ(l.mediaMonkeyTotal, 13);
    EXPECT_EQ(l.mediaMonkeyChecked, 13);
    // Of 13 rows, fehlt.mp3 is not found and doppelt.mp3 is ambiguous, which leaves 11. These
    // split into 5 MP3 writes (song, unique, twice counted double, nulls), 5 non-MP3 rows (the
    // flac and four ogg) and 1 failed write for the missing file.
    EXPECT_EQ(l.mediaMonkeyMatched, 11);
    EXPECT_EQ(l.mediaMonkeyMp3Written, 5);
    EXPECT_EQ(l.mediaMonkeyNotFound, 1);
    EXPECT_EQ(l.mediaMonkeyAmbiguous, 1);
    EXPECT_EQ(l.mediaMonkeyNonMp3Kept, 5);
    EXPECT_EQ(l.mediaMonkeyWriteErrors, 1);
    ASSERT_FALSE(logged().isEmpty());
    EXPECT_EQ(logged().last(),
              QStringLiteral("MediaMonkey-Import: 11 Titel zugeordnet, 5 MP3-Dateien beschrieben, 5 weitere Titel lokal "
                             "übernommen, 1 Fehler."));
    EXPECT_EQ(snacks_, QStringList{QStringLiteral(
                           "11 Titel zugeordnet · 5 MP3-Dateien geschrieben. 1 nicht in der Mediathek gefunden. 1 wegen "
                           "gleichem Dateinamen nicht eindeutig. 5 Nicht-MP3 nur lokal übernommen. 1 Dateien konnten "
                           "nicht geschrieben werden.")});

    // The library.
    const DesktopLibraryTrack* first = l.trackForPath(song);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title(), QStringLiteral("Neuer Titel"));
    EXPECT_EQ(first->artist(), QStringLiteral("Neue Band"));
    EXPECT_EQ(first->composer(), QStringLiteral("Komponistin"));
    // The two database forms 1995-03-01 and 19950301 are both cut down to the year.
    EXPECT_EQ(first->year(), QStringLiteral("1995"));
    // The database held "12,5", so a decimal comma has to be accepted.
    EXPECT_EQ(first->bpm(), 12.5);
    // Ratings from 0 to 100 become stars in steps of 20, with halves going up: 90 / 20 = 4.5 gives
    // 5, 70 gives 4 and 30 gives 2.
    EXPECT_EQ(first->rating(), 5);
    EXPECT_EQ(first->playCount(), 7);
    EXPECT_EQ(first->coverPath(), QStringLiteral("/covers/a.png"));
    EXPECT_EQ(first->producer(), QStringLiteral("Produzent"));
    EXPECT_EQ(l.trackForPath(unique)->year(), QStringLiteral("1995"));
    EXPECT_EQ(l.trackForPath(unique)->title(), QStringLiteral("Einzig alt"));
    EXPECT_EQ(l.trackForPath(music(QStringLiteral("C/doppelt.mp3")))->rating(), 4);
    EXPECT_EQ(l.trackForPath(flac)->rating(), 4);
    // The library takes the new values even though the file could not be written, and that failure
    // shows up only in the error count.
    EXPECT_EQ(l.trackForPath(gone)->title(), QStringLiteral("Weg neu"));
    EXPECT_EQ(l.trackForPath(gone)->playCount(), 2);
    EXPECT_EQ(l.trackForPath(twice)->title(), QStringLiteral("Zweite"));
    EXPECT_EQ(l.trackForPath(twice)->genre(), QString()); // the later row alone
    EXPECT_EQ(l.trackForPath(twice)->rating(), 2);
    EXPECT_EQ(l.trackForPath(nulls)->title(), QStringLiteral("Leer bleibt"));
    EXPECT_EQ(l.trackForPath(nulls)->year(), QStringLiteral("1999"));
    EXPECT_EQ(l.trackForPath(nulls)->rating(), 0);
    EXPECT_EQ(l.trackForPath(nulls)->playCount(), 0);
    // Belongs index by index to ratings above: 0, 20 and 100 give 0, 1 and 5 stars, and -1 leaves
    // the 4 the track started with.
    const int stars[] = {0, 1, 5, 4}; // "unknown" keeps the track's rating
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(l.trackForPath(music(QStringLiteral("R/r%1.ogg").arg(ratings[i])))->rating(), stars[i]) << ratings[i];
    // Other holders of the records keep theirs; the auto playlists see the new ratings.
    EXPECT_EQ(l.selectedTrack->title(), QStringLiteral("Alt"));
    ASSERT_EQ(l.autoPlaylists.size(), 1);
    // In library order: song reached five stars through its 90 and r100.ogg through its 100. The
    // track with 50 stays below the limit.
    EXPECT_EQ(l.autoPlaylists[0].trackPaths, (QStringList{song, music(QStringLiteral("R/r100.ogg"))}));

    // The saved document.
    app::DesktopLibraryStore store;
    const app::DesktopLibraryData saved = runTask(store.load()).document;
    bool found = false;
    for (const DesktopLibraryTrack& t : saved.tracks)
        found = found || (t.path() == song && t.title() == QStringLiteral("Neuer Titel"));
    EXPECT_TRUE(found);

    // The MP3 tags.
    EXPECT_EQ(textFrame(song, "TIT2"), QStringLiteral("Neuer Titel"));
    EXPECT_EQ(textFrame(song, "TPE2"), QStringLiteral("Die Band"));
    EXPECT_EQ(textFrame(song, "TRCK"), QStringLiteral("3"));
    EXPECT_EQ(commentFrame(song, "COMM"), QStringLiteral("Kommentar"));
    EXPECT_EQ(commentFrame(song, "USLT"), QStringLiteral("Liedtext"));
    // The counter is four bytes with the highest first. The length is given explicitly because the
    // array would otherwise end at the first zero byte.
    EXPECT_EQ(frameBody(song, "PCNT"), QByteArray("\0\0\0\x07", 4));
    const QByteArray popm = frameBody(song, "POPM");
    EXPECT_TRUE(popm.startsWith(QByteArray(app::kPopmOwner) + '\0'));
    // The rating byte follows the owner text and its closing zero. sizeof counts that zero as
    // well, so it is exactly the index of the rating.
    EXPECT_EQ(quint8(popm.at(sizeof app::kPopmOwner)), app::starsToPopm(5));
    EXPECT_EQ(textFrame(twice, "TIT2"), QStringLiteral("Zweite"));
    // The row had no title, yet the tag carries the library's one. What goes into the file is the
    // merged track, not just the columns of the row.
    EXPECT_EQ(textFrame(unique, "TIT2"), QStringLiteral("Einzig alt"));
    EXPECT_EQ(frameBody(nulls, "PCNT"), QByteArray("\0\0\0\0", 4));
    EXPECT_EQ(readAll(flac), flacBefore);
    EXPECT_FALSE(QFile::exists(gone));

    // The original is as it was, with nothing beside it; the snapshot is its copy.
    EXPECT_EQ(readAll(database), databaseBefore);
    // Opening the original with SQLite could have left a -wal or -shm file next to it; the listing
    // must show the database alone.
    EXPECT_EQ(filesIn(folder_ + QStringLiteral("/mm")), QStringList{QStringLiteral("MM5.DB")});
    EXPECT_EQ(readAll(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db")), databaseBefore);
    // This was the first import into a fresh support folder, so there was no earlier snapshot to
    // set aside.
    EXPECT_FALSE(QFile::exists(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db.vorherige_sicherung")));
}

TEST_F(MediaMonkeyImportTest, LogLineAndSnackBarNameOnlyTheCountsAboveZero)
{
    struct Case {
        MediaMonkeyCounts counts;
        const char* log;
        const char* snack;
    };
    // The six numbers are matched, MP3 written, not found, ambiguous, non-MP3 kept and write
    // errors. The first two are named even at zero. The log line leaves out not found and
    // ambiguous altogether, as the last two cases show.
    const Case cases[] = {
        {{}, "MediaMonkey-Import: 0 Titel zugeordnet, 0 MP3-Dateien beschrieben.",
         "0 Titel zugeordnet · 0 MP3-Dateien geschrieben."},
        {{2, 2, 0, 0, 0, 0}, "MediaMonkey-Import: 2 Titel zugeordnet, 2 MP3-Dateien beschrieben.",
         "2 Titel zugeordnet · 2 MP3-Dateien geschrieben."},
        {{3, 0, 4, 0, 0, 3}, "MediaMonkey-Import: 3 Titel zugeordnet, 0 MP3-Dateien beschrieben, 3 Fehler.",
         "3 Titel zugeordnet · 0 MP3-Dateien geschrieben. 4 nicht in der Mediathek gefunden. 3 Dateien konnten nicht "
         "geschrieben werden."},
        {{1, 0, 0, 2, 1, 0}, "MediaMonkey-Import: 1 Titel zugeordnet, 0 MP3-Dateien beschrieben, 1 weitere Titel lokal "
                             "übernommen.",
         "1 Titel zugeordnet · 0 MP3-Dateien geschrieben. 2 wegen gleichem Dateinamen nicht eindeutig. 1 Nicht-MP3 nur "
         "lokal übernommen."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::mediaMonkeyLogLine(c.counts), QString::fromUtf8(c.log));
        EXPECT_EQ(app::mediaMonkeySnackBarText(c.counts), QString::fromUtf8(c.snack));
    }
}

// Goes through the exits before the work begins, in the order the import meets them: empty
// library, no file chosen, question declined, import already running. None may create the snapshot
// folder, touch the counts or write a log line.
TEST_F(MediaMonkeyImportTest, StopsBeforeTheRunWithoutTouchingAnything)
{
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    { MediaMonkeyFixture fixture(database); }

    // An empty library: the hint, no dialog.
    auto done = start(database, false);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // The library is checked before the dialog opens, so the file must not have been asked for.
    EXPECT_EQ(fileChoices_, 0);
    EXPECT_EQ(snacks_, QStringList{QStringLiteral(
                           "Lies zuerst mindestens einen Musikordner ein, damit Titel zugeordnet werden können.")});

    setLibrary({testing_support::makeFileTrack(music(QStringLiteral("a.mp3")))});
    // No file chosen.
    done = start(QString(), false);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_EQ(fileChoices_, 1);

    // The question, answered by anything but yes.
    const std::function<void(app::QuestionDialog*)> answers[] = {
        [](app::QuestionDialog* dialog) { dialog->noButton()->click(); },
        [](app::QuestionDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); },
    };
    for (const auto& answer : answers) {
        // The helper is told not to confirm, because the loop looks at the dialog itself and then
        // gives its own answer.
        done = start(database, false);
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("MediaMonkey-Daten übernehmen?"));
        EXPECT_EQ(dialog->textLabel()->text(),
                  QStringLiteral("Zorvik's Music Player legt zuerst eine lokale Momentaufnahme der gewählten MM5.DB an. "
                                 "Anschließend werden passende Titel über Speicherort und Dateiname zugeordnet. "
                                 "MP3-Dateien erhalten die übernommenen Informationen direkt in ihren ID3-Tags; die "
                                 "Originaldatenbank bleibt unverändert."));
        EXPECT_EQ(dialog->noButton()->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(dialog->yesButton()->text(), QStringLiteral("Jetzt importieren"));
        answer(dialog);
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }

    // A running import: nothing is asked.
    library().mediaMonkeyImportRunning = true;
    done = start(database, false);
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    library().mediaMonkeyImportRunning = false;

    // One choice came from the empty answer and two from the declined questions. The empty library
    // and the import already running added none.
    EXPECT_EQ(fileChoices_, 3);
    EXPECT_EQ(snacks_.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(snapshotFolder()));
    EXPECT_EQ(library().mediaMonkeyTotal, 0);
    EXPECT_TRUE(logged().filter(QStringLiteral("MediaMonkey")).isEmpty());
}

// Feeds the import one unusable input after another. Each must end with its own message in log and
// snack bar, while the tracks and the counts of an earlier run stay as they were.
TEST_F(MediaMonkeyImportTest, BadInputFailsWithItsErrorAndChangesNothing)
{
    const QString flac = music(QStringLiteral("a.flac"));
    setLibrary({testing_support::makeFileTrack(flac)});
    const QList<DesktopLibraryTrack> before = library().libraryTracks();
    // A marker for the counts of an earlier import: a run that fails before it has songs to count
    // must not reset it.
    page_->setState([&] { library().mediaMonkeyTotal = 42; });

    // The file is large enough to hold database pages but lacks the header SQLite looks for, so
    // the failure comes from SQLite itself.
    const QString random = testing_support::writeFile(folder_ + QStringLiteral("/random.db"), QByteArray(8192, '\x5A'));
    QStringList fewer = app::mediaMonkeyColumns();
    fewer.removeAll(QStringLiteral("Mood"));
    { MediaMonkeyFixture lacking(folder_ + QStringLiteral("/lacking.db"), fewer); }
    { MediaMonkeyFixture other(folder_ + QStringLiteral("/other.db"), {}, QStringLiteral("Tracks")); }
    { MediaMonkeyFixture empty(folder_ + QStringLiteral("/empty.db")); }
    {
        // Songs as a view that counts up for ever.
        MediaMonkeyFixture endless(folder_ + QStringLiteral("/view.db"), {}, QStringLiteral("Plain"));
        QStringList columns;
        for (const QString& column : app::mediaMonkeyColumns())
            columns << (column == QStringLiteral("SongPath") ? QStringLiteral("'/m/' || n || '.flac' AS SongPath")
                                                             : QStringLiteral("NULL AS ") + column);
        endless.exec(QStringLiteral("CREATE VIEW Songs AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                    "FROM r) SELECT ")
                     + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM r"));
    }
    {
        // One path is white space and the other is NULL. Neither counts as a song, so the database
        // must be reported just like an empty one.
        MediaMonkeyFixture blank(folder_ + QStringLiteral("/blank.db"));
        blank.insert(
            {{QStringLiteral("SongPath"), QStringLiteral(" \t ")}, {QStringLiteral("SongTitle"), QStringLiteral("x")}});
        blank.insert({{QStringLiteral("SongTitle"), QStringLiteral("ohne Pfad")}});
    }
    const QString noSongs = QStringLiteral("In dieser Datenbank wurden keine Songdaten gefunden.");
    struct Case {
        QString chosen;
        QString error;
        bool blockFolder = false;
    };
    const Case cases[] = {
        {random, QStringLiteral("file is not a database")},
        {folder_ + QStringLiteral("/lacking.db"), QStringLiteral("no such column: Mood")},
        {folder_ + QStringLiteral("/other.db"), QStringLiteral("no such table: Songs")},
        {folder_ + QStringLiteral("/empty.db"), noSongs},
        {folder_ + QStringLiteral("/view.db"), QStringLiteral("Songs ist in dieser Datenbank keine Tabelle, sondern eine Ansicht.")},
        {folder_ + QStringLiteral("/blank.db"), noSongs},
        {folder_ + QStringLiteral("/gone.db"), QStringLiteral("Die ausgewählte Datei wurde nicht gefunden.")},
        // A file stands where the snapshot folder must be.
        {folder_ + QStringLiteral("/empty.db"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        QString error = c.error;
        // Earlier cases may have created the folder, so it is removed before a file takes its
        // place. The file then stays there and would block any further run, which is why this case
        // comes last.
        if (c.blockFolder) {
            QDir(snapshotFolder()).removeRecursively();
            testing_support::writeFile(snapshotFolder(), "kein Ordner");
            // The wording depends on the platform, so the expected text is fetched by making the
            // same call fail here.
            error = app::createFolder(snapshotFolder()); // the system's text
            ASSERT_FALSE(error.isEmpty());
        }
        // The list is compared as a whole, so messages of the case before must be gone.
        snacks_.clear();
        runImport(c.chosen);
        EXPECT_EQ(logged().last(), QStringLiteral("MediaMonkey-Import fehlgeschlagen: ") + error);
        EXPECT_EQ(snacks_, QStringList{QStringLiteral("MediaMonkey-Daten konnten nicht importiert werden: ") + error});
        EXPECT_EQ(library().libraryTracks(), before);
        EXPECT_FALSE(library().mediaMonkeyImportRunning);
        EXPECT_EQ(library().mediaMonkeyStatus, QString());
        EXPECT_EQ(library().mediaMonkeyTotal, 42);
    }
    // SQLite creates a missing file when it opens one for writing, so a mistyped choice must be
    // turned away before that can happen.
    EXPECT_FALSE(QFile::exists(folder_ + QStringLiteral("/gone.db")));
}

// Lets the matching succeed and only the saving fail. The new title stays in memory and the
// matched count stays at 1, but the run has to be reported as failed.
TEST_F(MediaMonkeyImportTest, FailedSaveIsReportedAndKeepsTheUpdatedLibraryInMemory)
{
    const QString flac = music(QStringLiteral("a.flac"));
    setLibrary({testing_support::makeFileTrack(flac)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), flac}, {QStringLiteral("SongTitle"), QStringLiteral("Neu")}});
    }
    // The temporary file cannot be written where a folder of its name stands.
    ASSERT_TRUE(QDir().mkpath(app::desktopLibraryFile() + QStringLiteral(".tmp")));

    runImport(database);

    EXPECT_EQ(library().trackForPath(flac)->title(), QStringLiteral("Neu"));
    ASSERT_EQ(snacks_.size(), 1);
    const QString prefix = QStringLiteral("MediaMonkey-Daten konnten nicht importiert werden: ");
    EXPECT_TRUE(snacks_[0].startsWith(prefix)) << snacks_[0].toStdString();
    // The system's reason must follow the prefix; its wording differs between platforms, so only
    // its presence is checked.
    EXPECT_GT(snacks_[0].size(), prefix.size());
    EXPECT_TRUE(logged().last().startsWith(QStringLiteral("MediaMonkey-Import fehlgeschlagen: ")));
    // The colon straight after "Import" appears in the success line only, so this shows that no
    // success was logged as well.
    EXPECT_TRUE(logged().filter(QStringLiteral("MediaMonkey-Import: ")).isEmpty());
    EXPECT_EQ(library().mediaMonkeyMatched, 1);
    EXPECT_FALSE(library().mediaMonkeyImportRunning);
}

// Covers the write-ahead log in both directions: rows that exist only in the -wal file must be
// imported, and the -wal of an earlier snapshot must not be mixed with the next database, which
// here has the same file name.
TEST_F(MediaMonkeyImportTest, SnapshotsTakeTheWalOfTheChosenFileAndNoStaleOne)
{
    const auto track = [this](const char* name) {
        return testing_support::makeFileTrack(music(QString::fromLatin1(name)));
    };
    setLibrary({track("a.ogg"), track("b.ogg"), track("c.ogg"), track("d.ogg")});
    const auto row = [this](const char* name, qint64 rating) {
        return Row{{QStringLiteral("SongPath"), music(QString::fromLatin1(name))}, {QStringLiteral("Rating"), rating}};
    };
    const QString one = folder_ + QStringLiteral("/eins/MM5.DB");
    const QString two = folder_ + QStringLiteral("/zwei/MM5.DB");
    QDir().mkpath(folder_ + QStringLiteral("/eins"));
    QDir().mkpath(folder_ + QStringLiteral("/zwei"));
    {
        MediaMonkeyFixture second(two);
        second.insert(row("c.ogg", 60));
        second.insert(row("d.ogg", 80));
    }
    {
        // The first database stays open: row b lives only in its WAL, and an exclusive
        // transaction with an uncommitted row is held during the import.
        MediaMonkeyFixture first(one);
        first.insert(row("a.ogg", 20));
        // Moves row a into the main file. Row b is inserted afterwards and stays in the log, so a
        // snapshot of the main file alone would find one song instead of two.
        first.checkpoint();
        first.insert(row("b.ogg", 40));
        first.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        // Uncommitted, so it must not be seen: if it were, the total would be 3 and c.ogg would
        // have five stars.
        first.insert(row("c.ogg", 100));
        // Taken while the connection is open, so the companion files belong to the expected
        // listing and must neither vanish nor multiply.
        const QStringList beside = filesIn(folder_ + QStringLiteral("/eins"));
        ASSERT_TRUE(beside.contains(QStringLiteral("MM5.DB-wal")));
        const QByteArray main = readAll(one);
        const QByteArray wal = readAll(one + QStringLiteral("-wal"));

        runImport(one);

        EXPECT_EQ(library().mediaMonkeyTotal, 2);
        EXPECT_EQ(library().mediaMonkeyMatched, 2);
        // 20 gives one star and comes from the main file; the 40 of b.ogg gives two and comes from
        // the log.
        EXPECT_EQ(library().trackForPath(music(QStringLiteral("a.ogg")))->rating(), 1);
        EXPECT_EQ(library().trackForPath(music(QStringLiteral("b.ogg")))->rating(), 2);
        EXPECT_EQ(library().trackForPath(music(QStringLiteral("c.ogg")))->rating(), 0);
        EXPECT_EQ(readAll(one), main);
        EXPECT_EQ(readAll(one + QStringLiteral("-wal")), wal);
        EXPECT_EQ(filesIn(folder_ + QStringLiteral("/eins")), beside);
        first.exec(QStringLiteral("ROLLBACK"));
    }
    // Kept for the comparison after the second import, when this snapshot should have moved to the
    // backup name.
    const QByteArray firstSnapshot = readAll(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db"));

    runImport(two);

    EXPECT_EQ(library().mediaMonkeyTotal, 2);
    EXPECT_EQ(library().mediaMonkeyMatched, 2);
    EXPECT_EQ(library().trackForPath(music(QStringLiteral("c.ogg")))->rating(), 3);
    EXPECT_EQ(library().trackForPath(music(QStringLiteral("d.ogg")))->rating(), 4);
    // The second database does not mention a.ogg, so its star from the first import must remain.
    EXPECT_EQ(library().trackForPath(music(QStringLiteral("a.ogg")))->rating(), 1);
    EXPECT_EQ(readAll(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db")), readAll(two));
    EXPECT_EQ(readAll(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db.vorherige_sicherung")), firstSnapshot);
    // Row b of the first database was in the log, so the backup is complete only if its -wal moved
    // along with it.
    EXPECT_TRUE(QFile::exists(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db.vorherige_sicherung-wal")));
    // Only the two snapshots and their companions: no temporary copy is left behind.
    const QString base = QStringLiteral("MM5_letzter_import.db");
    const QString previous = base + QStringLiteral(".vorherige_sicherung");
    // The companions are allowed but not required, since whether they exist depends on how SQLite
    // closed the files.
    const QStringList known{base, base + QStringLiteral("-wal"), base + QStringLiteral("-shm"),
                            previous, previous + QStringLiteral("-wal"), previous + QStringLiteral("-shm")};
    for (const QString& name : filesIn(snapshotFolder()))
        EXPECT_TRUE(known.contains(name)) << name.toStdString();
}

// Stops the import in front of its first tag write and tries everything a user could do meanwhile:
// start it again, scan the library, edit a track. Then the write is released and the result must
// combine both sides.
TEST_F(MediaMonkeyImportTest, HeldTagWriteKeepsTheImportRunningAndLaterChangesSurvive)
{
    const QString a = mp3(QStringLiteral("a.mp3"));
    const QString b = mp3(QStringLiteral("b.mp3"));
    setLibrary({testing_support::makeFileTrack(a), testing_support::makeFileTrack(b)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), a}, {QStringLiteral("SongTitle"), QStringLiteral("Neu A")},
                        {QStringLiteral("Rating"), qint64(100)}});
        fixture.insert({{QStringLiteral("SongPath"), b}, {QStringLiteral("SongTitle"), QStringLiteral("Neu B")}});
    }
    // Started but not finished, so the import waiting on its future stays at the first file until
    // finish is called. Later files get a future that is already done.
    QPromise<void> release;
    release.start();
    QStringList held;
    app::setMediaMonkeyWriteHook([&](const QString& path) {
        held << path;
        return held.size() == 1 ? release.future() : QtFuture::makeReadyFuture();
    });
    app::SettingsRefreshers refreshers;
    std::unique_ptr<QWidget> card(app::mediaMonkeyCard(*page_, refreshers));
    // The card puts its update functions into the list. They are called by hand here, so the
    // button's state can be read at a fixed moment.
    const auto refresh = [&] {
        for (const auto& refresher : refreshers)
            refresher();
    };
    auto* button = card->findChild<QPushButton*>(QStringLiteral("mediaMonkeyButton"));
    ASSERT_NE(button, nullptr);

    auto done = start(database);
    ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); }));
    // Just one path has been asked for although two MP3 files match, so the writes go one after
    // the other.
    EXPECT_EQ(held, QStringList{a});
    EXPECT_TRUE(library().mediaMonkeyImportRunning);
    EXPECT_EQ(library().mediaMonkeyTotal, 2);
    EXPECT_EQ(library().mediaMonkeyStatus, QStringLiteral("Neu A"));
    refresh();
    EXPECT_FALSE(button->isEnabled());

    // A second start is ignored.
    runTask(library().importMediaMonkeyDatabase());
    // Still one file choice: the second call returned before the dialog, as the running import
    // makes it do.
    EXPECT_EQ(fileChoices_, 1);

    // A scan that ends meanwhile discards its result.
    const QString scanned = testing_support::makeTempFolder();
    testing_support::writeFile(scanned + QStringLiteral("/neu.mp3"), readAll(audio_test::plainMp3()));
    // The scanned folder holds a song the library does not know. Had the scan result been applied,
    // the library would not still have its two tracks below.
    library().sourceFolders = {scanned};
    runTask(library().scanMusicLibrary(), 60000);
    EXPECT_EQ(logged().last(),
              QStringLiteral("Mediatheks-Scan verworfen, weil inzwischen ein MediaMonkey-Import gestartet wurde."));
    ASSERT_EQ(library().libraryTracks().size(), 2);

    // A cover set meanwhile stays.
    page_->setState([&] {
        DesktopLibraryTrack::Changes changes;
        changes.coverPath = QStringLiteral("/covers/neu.png");
        changes.title = QStringLiteral("Von Hand");
        library().replaceLibraryTrack(0, library().libraryTracks()[0].copyWith(changes));
    });

    release.finish();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    const DesktopLibraryTrack* first = library().trackForPath(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->coverPath(), QStringLiteral("/covers/neu.png"));
    EXPECT_EQ(first->title(), QStringLiteral("Neu A"));
    EXPECT_EQ(first->rating(), 5);
    EXPECT_EQ(library().trackForPath(b)->title(), QStringLiteral("Neu B"));
    EXPECT_EQ(library().mediaMonkeyMp3Written, 2);
    EXPECT_FALSE(library().mediaMonkeyImportRunning);
    refresh();
    EXPECT_TRUE(button->isEnabled());
}

// On a busy machine the job that builds the updated list may start only after the loop has
// the lookups; it must still find them.
TEST_F(MediaMonkeyImportTest, UpdateJobStartingAfterTheLoopHasTheLookupsStillReadsThem)
{
    const QString a = mp3(QStringLiteral("a.mp3"));
    const QString b = mp3(QStringLiteral("b.mp3"));
    setLibrary({testing_support::makeFileTrack(a), testing_support::makeFileTrack(b)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), a}, {QStringLiteral("SongTitle"), QStringLiteral("Neu A")}});
        fixture.insert({{QStringLiteral("SongPath"), b}, {QStringLiteral("SongTitle"), QStringLiteral("Neu B")},
                        {QStringLiteral("PlayCounter"), qint64(3)}});
    }
    // Two separate holds fix the order of events: this one keeps the update job from starting, and
    // the write hook keeps the loop at its first file.
    QPromise<void> updateStart;
    updateStart.start();
    app::setMediaMonkeyUpdateStartHook([&] { return updateStart.future(); });
    QPromise<void> write;
    write.start();
    bool held = false;
    app::setMediaMonkeyWriteHook([&](const QString&) {
        const bool first = !held;
        held = true;
        return first ? write.future() : QtFuture::makeReadyFuture();
    });

    auto done = start(database);
    // Once the first write is asked for, the loop is already using the lookups, while the update
    // job has not begun.
    ASSERT_TRUE(waitUntil([&] { return held; }));
    // The job is let go first and the write after it, so the job begins in exactly the situation
    // under test.
    updateStart.finish();
    write.finish();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    EXPECT_EQ(library().trackForPath(a)->title(), QStringLiteral("Neu A"));
    EXPECT_EQ(library().trackForPath(b)->title(), QStringLiteral("Neu B"));
    // The second song shows that the values of rows behind the held one arrive as well, in the
    // library and in the file.
    EXPECT_EQ(library().trackForPath(b)->playCount(), 3);
    EXPECT_EQ(library().mediaMonkeyMp3Written, 2);
    EXPECT_EQ(textFrame(b, "TIT2"), QStringLiteral("Neu B"));
}

// A number no file can hold is no value: the library keeps its own, the file gets no garbage.
TEST_F(MediaMonkeyImportTest, OutOfRangeNumbersChangeNeitherLibraryNorFile)
{
    const std::optional<double> none;
    struct Case {
        QVariant bpm;
        QVariant playCount;
        std::optional<double> before; // the library's BPM
        std::optional<double> after;
        QString tbpm; // the file's afterwards
        qint64 count; // library and file
    };
    // The play count is clamped to what four bytes can hold: -3 becomes 0 and 5,000,000,000
    // becomes 4294967295. A BPM that is not a usable positive number leaves the old value, or
    // none. "128,4" is kept as 128.4 in the library but written to the file as 128.
    const Case cases[] = {
        {QStringLiteral("1e300"), qint64(-3), none, none, QString(), 0},
        {QStringLiteral("NaN"), qint64(5'000'000'000), none, none, QString(), 4294967295LL},
        {QStringLiteral("-5"), qint64(4), none, none, QString(), 4},
        {QStringLiteral("-1"), qint64(4), 90.0, 90.0, QStringLiteral("90"), 4},
        {QStringLiteral("0"), qint64(4), 90.0, 90.0, QStringLiteral("90"), 4},
        {QStringLiteral("1e300"), qint64(4), 90.0, 90.0, QStringLiteral("90"), 4},
        {QStringLiteral("128,4"), qint64(4), 90.0, 128.4, QStringLiteral("128"), 4},
    };
    QList<DesktopLibraryTrack> tracks;
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        int i = 0;
        for (const Case& c : cases) {
            const QString path = mp3(QStringLiteral("n%1.mp3").arg(i++));
            // Tracks are added in the order of the cases, so the check below can use one index for
            // both.
            tracks << testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
                f.bpm = c.before;
            });
            fixture.insert({{QStringLiteral("SongPath"), path},
                            {QStringLiteral("BPM"), c.bpm},
                            {QStringLiteral("PlayCounter"), c.playCount}});
        }
    }
    setLibrary(tracks);
    runImport(database);
    // A bad number must not cost the song its write: each of the files is still written.
    EXPECT_EQ(library().mediaMonkeyMp3Written, int(std::size(cases)));
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.bpm.toString().toStdString());
        const DesktopLibraryTrack* track = library().trackForPath(tracks[i].path());
        ASSERT_TRUE(track);
        EXPECT_EQ(track->bpm(), c.after);
        EXPECT_EQ(textFrame(track->path(), "TBPM"), c.tbpm);
        EXPECT_EQ(track->playCount(), c.count);
        const quint32 counter = quint32(c.count);
        // The expected bytes are built with the highest first: 4 gives 00 00 00 04, and the
        // clamped 4294967295 gives four times FF.
        const char bytes[] = {char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter)};
        EXPECT_EQ(frameBody(track->path(), "PCNT"), QByteArray(bytes, 4));
    }
}

// Deletes the page while a tag write is pending. When the wait ends, the import must notice that
// its page is gone and return without using it or writing the file.
TEST_F(MediaMonkeyImportTest, PageGoneDuringAWriteAppliesNothing)
{
    const QString a = mp3(QStringLiteral("a.mp3"));
    setLibrary({testing_support::makeFileTrack(a)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), a}, {QStringLiteral("SongTitle"), QStringLiteral("Neu")}});
    }
    QPromise<void> release;
    release.start();
    bool asked = false;
    app::setMediaMonkeyWriteHook([&](const QString&) {
        asked = true;
        return release.future();
    });
    auto done = start(database);
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    runTask(page_->dispose(), 30000);
    // Emptying the pointer also tells TearDown that there is nothing left to dispose.
    page_.reset();
    release.finish();
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // The tag was never written: the import stopped at the wait.
    EXPECT_EQ(textFrame(a, "TIT2"), QString());
}

TEST_F(MediaMonkeyImportTest, TheSnapshotWaitsWhileTheApplicationSupportWritesAreHeld)
{
    const QString flac = music(QStringLiteral("a.flac"));
    setLibrary({testing_support::makeFileTrack(flac)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), flac}, {QStringLiteral("SongTitle"), QStringLiteral("Neu")}});
    }
    // A save still pending from setLibrary could itself arrive at the closed gate, and would then
    // be mistaken for the import in the held count below.
    page_->librarySaveDebounce.stop();
    const GateOpener opener;
    runTask(app::appSupportWrites().close());
    const QMap<QString, QByteArray> before = contentsOf(appSupport_.path());
    // Other writes may already be waiting, so the test looks for a rise above this number instead
    // of a fixed value.
    const int heldBefore = app::appSupportWrites().held();

    auto done = start(database);
    ASSERT_TRUE(waitUntil([&] { return app::appSupportWrites().held() > heldBefore; }));
    // Gives an import that wrongly ignores the gate several turns to go on before its absence is
    // checked.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(*done);
    EXPECT_TRUE(library().mediaMonkeyImportRunning);
    EXPECT_EQ(contentsOf(appSupport_.path()), before);
    EXPECT_FALSE(QFileInfo::exists(snapshotFolder()));

    // Opening the gate is all that is needed; the same import then carries on to its normal end.
    app::appSupportWrites().open();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_EQ(readAll(snapshotFolder() + QStringLiteral("/MM5_letzter_import.db")), readAll(database));
    EXPECT_EQ(library().trackForPath(flac)->title(), QStringLiteral("Neu"));
    EXPECT_EQ(library().mediaMonkeyMatched, 1);
    EXPECT_FALSE(library().mediaMonkeyImportRunning);
    EXPECT_EQ(snacks_.size(), 1);
    EXPECT_TRUE(logged().filter(QStringLiteral("fehlgeschlagen")).isEmpty());
}

TEST_F(MediaMonkeyImportTest, ClosingTheProgramEndsTheWaitForTheHeldWrites)
{
    const QString flac = music(QStringLiteral("a.flac"));
    setLibrary({testing_support::makeFileTrack(flac)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), flac}});
    }
    const GateOpener opener;
    runTask(app::appSupportWrites().close());
    const int heldBefore = app::appSupportWrites().held();
    auto done = start(database);
    ASSERT_TRUE(waitUntil([&] { return app::appSupportWrites().held() > heldBefore; }));

    // The import ends while the gate is still closed; the program's own last save waits.
    auto disposed = testing_support::startTask(page_->dispose());
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    app::appSupportWrites().open();
    ASSERT_TRUE(waitUntil([&] { return *disposed; }, 30000));
    // A snapshot begun late, after the gate opened, would show up during these turns. TearDown
    // then disposes the same page a second time, which must do no harm.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(snapshotFolder()));
}

} // namespace

// A cancel before the tag writes, wherever it finds the import, leaves the library, its
// document and every music file as they were; the next import runs as usual.
TEST_F(MediaMonkeyImportTest, CancelBeforeTheTagWritesChangesNothing)
{
    const QString a = mp3(QStringLiteral("a.mp3"));
    const QString flac = music(QStringLiteral("b.flac"));
    setLibrary({testing_support::makeFileTrack(a), testing_support::makeFileTrack(flac)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), a}, {QStringLiteral("SongTitle"), QStringLiteral("Neu A")}});
        fixture.insert({{QStringLiteral("SongPath"), flac}, {QStringLiteral("SongTitle"), QStringLiteral("Neu B")}});
    }
    page_->librarySaveDebounce.stop();
    // Saves now, with the timer stopped, so that the document exists and no delayed save can
    // change it between the reference copy and the comparisons.
    ASSERT_EQ(runTask(page_->saveDesktopLibrary()), QString());
    const QList<DesktopLibraryTrack> tracks = library().libraryTracks();
    // From here on this map hides the fixture's music function, so the paths are built before it.
    const QMap<QString, QByteArray> music = contentsOf(folder_);
    const QByteArray document = readAll(app::desktopLibraryFile());
    ASSERT_FALSE(document.isEmpty());

    enum class Moment { SnapshotWait, Read };
    // The order matters: a cancel at the gate must leave no snapshot folder, while the run
    // cancelled during the read has passed that point and may create one.
    for (const Moment moment : {Moment::SnapshotWait, Moment::Read}) {
        SCOPED_TRACE(int(moment));
        snacks_.clear();
        // Held in an optional so the gate can be opened in the middle of the round, and is opened
        // anyway if an assertion fails before that.
        std::optional<GateOpener> opener;
        if (moment == Moment::SnapshotWait) {
            opener.emplace();
            runTask(app::appSupportWrites().close());
            const int heldBefore = app::appSupportWrites().held();
            auto done = start(database);
            ASSERT_TRUE(waitUntil([&] { return app::appSupportWrites().held() > heldBefore; }));
            // The gate is still closed here, so the import can end only by giving up its wait.
            app::stopMediaMonkeyImport(library());
            ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
            EXPECT_FALSE(QFileInfo::exists(snapshotFolder()));
            opener.reset();
        } else {
            // Cancelled as soon as the read is under way.
            app::setMediaMonkeyUpdateStartHook([&] {
                app::stopMediaMonkeyImport(library());
                return QtFuture::makeReadyFuture();
            });
            auto done = start(database);
            ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
            // Without this the import at the end of the test would cancel itself as well.
            app::setMediaMonkeyUpdateStartHook({});
        }
        EXPECT_FALSE(library().mediaMonkeyImportRunning);
        EXPECT_EQ(library().mediaMonkeyStatus, QString());
        EXPECT_EQ(library().libraryTracks(), tracks);
        EXPECT_EQ(contentsOf(folder_), music);
        EXPECT_EQ(readAll(app::desktopLibraryFile()), document);
        EXPECT_EQ(snacks_, QStringList{QStringLiteral(
                               "MediaMonkey-Import abgebrochen. Mediathek und Dateien bleiben unverändert.")});
        EXPECT_EQ(logged().last(), QStringLiteral("MediaMonkey-Import abgebrochen."));
        // A cancel must not be logged as a failure.
        EXPECT_TRUE(logged().filter(QStringLiteral("fehlgeschlagen")).isEmpty());
    }

    snacks_.clear();
    runImport(database);
    EXPECT_EQ(library().trackForPath(a)->title(), QStringLiteral("Neu A"));
    EXPECT_EQ(library().trackForPath(flac)->title(), QStringLiteral("Neu B"));
    EXPECT_EQ(textFrame(a, "TIT2"), QStringLiteral("Neu A"));
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("2 Titel zugeordnet · 1 MP3-Dateien geschrieben. "
                                                  "1 Nicht-MP3 nur lokal übernommen.")});
}

// The card's cancel stops the tag writes before the next file: the library takes the values
// of the songs handled so far, exactly those whose files were written, and is saved so.
TEST_F(MediaMonkeyImportTest, CancelBetweenTagWritesKeepsLibraryAndFilesInAgreement)
{
    const QString a = mp3(QStringLiteral("a.mp3"));
    const QString flac = music(QStringLiteral("f.flac"));
    const QString b = mp3(QStringLiteral("b.mp3"));
    const QString c = mp3(QStringLiteral("c.mp3"));
    const QString missing = music(QStringLiteral("weg.mp3"));
    setLibrary({testing_support::makeFileTrack(a), testing_support::makeFileTrack(flac),
                testing_support::makeFileTrack(b), testing_support::makeFileTrack(c),
                testing_support::makeFileTrack(missing)});
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        // The rows are handled in this order: a.mp3, a song the library lacks, the flac, the MP3
        // missing on disk, b.mp3 and c.mp3. The cancel comes at b.mp3, so four rows are done and
        // two are not.
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), a}, {QStringLiteral("SongTitle"), QStringLiteral("Neu A")}});
        fixture.insert({{QStringLiteral("SongPath"), QStringLiteral("E:\\Alt\\nirgends.mp3")}});
        fixture.insert({{QStringLiteral("SongPath"), flac}, {QStringLiteral("SongTitle"), QStringLiteral("Neu F")}});
        fixture.insert({{QStringLiteral("SongPath"), missing}, {QStringLiteral("SongTitle"), QStringLiteral("Neu W")}});
        fixture.insert({{QStringLiteral("SongPath"), b}, {QStringLiteral("SongTitle"), QStringLiteral("Neu B")}});
        fixture.insert({{QStringLiteral("SongPath"), c}, {QStringLiteral("SongTitle"), QStringLiteral("Neu C")}});
    }
    const QByteArray bBefore = readAll(b);
    const QByteArray cBefore = readAll(c);
    QPromise<void> release;
    release.start();
    QStringList asked;
    app::setMediaMonkeyWriteHook([&](const QString& path) {
        asked << path;
        // Holds the import at b.mp3 only, after the hook was asked but before the file is written,
        // so the cancel falls between two writes.
        return path == b ? release.future() : QtFuture::makeReadyFuture();
    });
    app::SettingsRefreshers refreshers;
    std::unique_ptr<QWidget> card(app::mediaMonkeyCard(*page_, refreshers));
    const auto refresh = [&] {
        for (const auto& refresher : refreshers)
            refresher();
    };
    auto* cancel = card->findChild<QPushButton*>(QStringLiteral("mediaMonkeyCancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Abbrechen"));
    refresh();
    EXPECT_TRUE(cancel->isHidden());

    auto done = start(database);
    ASSERT_TRUE(waitUntil([&] { return asked.contains(b); }));
    refresh();
    EXPECT_FALSE(cancel->isHidden());
    ASSERT_TRUE(cancel->isEnabled());
    cancel->click();
    refresh();
    // The import has not ended yet, but the request is in, so a second click must not be possible.
    EXPECT_FALSE(cancel->isEnabled());
    release.finish();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));

    // The flac is missing because non-MP3 songs are not written. c.mp3 is missing because the loop
    // stopped before it.
    EXPECT_EQ(asked, (QStringList{a, missing, b}));
    EXPECT_EQ(textFrame(a, "TIT2"), QStringLiteral("Neu A"));
    EXPECT_EQ(readAll(b), bBefore);
    EXPECT_EQ(readAll(c), cBefore);
    EXPECT_EQ(library().trackForPath(a)->title(), QStringLiteral("Neu A"));
    EXPECT_EQ(library().trackForPath(flac)->title(), QStringLiteral("Neu F"));
    // Handled before the stop, so its values count even though its file could not be written, just
    // as in a run without a cancel.
    EXPECT_EQ(library().trackForPath(missing)->title(), QStringLiteral("Neu W"));
    // Compared with a freshly made track of the same path, which has the title the library started
    // with.
    EXPECT_EQ(library().trackForPath(b)->title(), testing_support::makeFileTrack(b).title());
    EXPECT_EQ(library().trackForPath(c)->title(), testing_support::makeFileTrack(c).title());
    // The document on disk says the same.
    const QByteArray document = readAll(app::desktopLibraryFile());
    EXPECT_TRUE(document.contains("Neu A"));
    EXPECT_TRUE(document.contains("Neu F"));
    EXPECT_FALSE(document.contains("Neu B"));
    EXPECT_FALSE(document.contains("Neu C"));

    // a.mp3, the unknown song, the flac and the missing file make 4. b.mp3 was reached but not
    // completed, so it is not counted. The 3 matches are one write, one local song and one error.
    EXPECT_EQ(library().mediaMonkeyChecked, 4);
    EXPECT_EQ(library().mediaMonkeyMatched, 3);
    EXPECT_EQ(library().mediaMonkeyMp3Written, 1);
    EXPECT_EQ(library().mediaMonkeyNotFound, 1);
    EXPECT_EQ(library().mediaMonkeyNonMp3Kept, 1);
    EXPECT_EQ(library().mediaMonkeyWriteErrors, 1);
    EXPECT_FALSE(library().mediaMonkeyImportRunning);
    EXPECT_EQ(logged().last(), QStringLiteral("MediaMonkey-Import abgebrochen: 3 Titel zugeordnet, 1 MP3-Dateien "
                                              "beschrieben, 1 weitere Titel lokal übernommen, 1 Fehler."));
    EXPECT_EQ(snacks_, QStringList{QStringLiteral(
                           "MediaMonkey-Import abgebrochen. 3 Titel zugeordnet · 1 MP3-Dateien geschrieben. "
                           "1 nicht in der Mediathek gefunden. 1 Nicht-MP3 nur lokal übernommen. "
                           "1 Dateien konnten nicht geschrieben werden.")});
    refresh();
    EXPECT_TRUE(cancel->isHidden());
}

// Cancelled while the loop gives the event loop a turn: the songs before the stop reach the
// library, none after it.
TEST_F(MediaMonkeyImportTest, CancelAtATurnOfTheLoopAppliesExactlyTheSongsHandled)
{
    // The songs are all flac, so no write hook is there to wait at. The number must be larger than
    // what the loop handles before its first turn, or no song would be left to stay unhandled.
    constexpr int kSongs = 30;
    QList<DesktopLibraryTrack> tracks;
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        for (int i = 0; i < kSongs; ++i) {
            const QString path = music(QStringLiteral("%1.flac").arg(i));
            tracks << testing_support::makeFileTrack(path);
            fixture.insert({{QStringLiteral("SongPath"), path},
                            {QStringLiteral("SongTitle"), QStringLiteral("Neu %1").arg(i)}});
        }
    }
    setLibrary(tracks);
    bool cancelled = false;
    QObject::connect(page_.get(), &SyncPageState::changed, page_.get(), [&] {
        // A count above zero while the import runs means that the loop has just let the event loop
        // in. The flag makes sure the stop is requested once.
        if (!cancelled && library().mediaMonkeyImportRunning && library().mediaMonkeyChecked > 0) {
            cancelled = true;
            app::stopMediaMonkeyImport(library());
        }
    });
    runImport(database);
    ASSERT_TRUE(cancelled);

    // Where exactly the loop pauses is not fixed by the test; it takes the number reached and
    // checks that library, counts and log agree with it.
    const int handled = library().mediaMonkeyChecked;
    EXPECT_GT(handled, 0);
    EXPECT_LT(handled, kSongs);
    EXPECT_EQ(library().mediaMonkeyMatched, handled);
    EXPECT_EQ(library().mediaMonkeyNonMp3Kept, handled);
    for (int i = 0; i < kSongs; ++i) {
        SCOPED_TRACE(i);
        // Rows and tracks were created in the same order, so the index alone decides: below
        // handled the new title, from there on the old one.
        EXPECT_EQ(library().trackForPath(tracks[i].path())->title(),
                  i < handled ? QStringLiteral("Neu %1").arg(i) : tracks[i].title());
    }
    // Both places marked %1 are filled by the single arg call, since each song handled was matched
    // and also kept locally.
    EXPECT_EQ(logged().last(), QStringLiteral("MediaMonkey-Import abgebrochen: %1 Titel zugeordnet, 0 MP3-Dateien "
                                              "beschrieben, %1 weitere Titel lokal übernommen.")
                                   .arg(handled));
}

// The card counts the matched and the missing songs as the run goes, not only at its end.
TEST_F(MediaMonkeyImportTest, TheCountsGrowWithTheProgress)
{
    QList<DesktopLibraryTrack> tracks;
    QStringList paths;
    // c.mp3 gets no row in the database, so the library has more tracks than there are matches.
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
        paths << mp3(QString::fromLatin1(name));
        tracks << testing_support::makeFileTrack(paths.last());
    }
    setLibrary(tracks);
    const QString database = folder_ + QStringLiteral("/MM5.DB");
    {
        MediaMonkeyFixture fixture(database);
        fixture.insert({{QStringLiteral("SongPath"), paths[0]}});
        fixture.insert({{QStringLiteral("SongPath"), folder_ + QStringLiteral("/fehlt.mp3")}});
        fixture.insert({{QStringLiteral("SongPath"), paths[1]}});
        fixture.insert({{QStringLiteral("SongPath"), paths[3]}});
    }
    QPromise<void> release;
    release.start();
    bool held = false;
    app::setMediaMonkeyWriteHook([&](const QString& path) {
        // The hold is at the last row, so the three rows before it are finished: two matched and
        // written, one not found.
        held = held || path == paths[3];
        return path == paths[3] ? release.future() : QtFuture::makeReadyFuture();
    });
    app::SettingsRefreshers refreshers;
    std::unique_ptr<QWidget> card(app::mediaMonkeyCard(*page_, refreshers));
    auto done = start(database);
    ASSERT_TRUE(waitUntil([&] { return held; }));
    // Lets updates already queued reach the page before the card is read.
    QCoreApplication::processEvents();
    for (const auto& refresher : refreshers)
        refresher();
    // The row being written is not yet counted as checked or matched; it is added after the
    // release, when the matches rise from 2 to 3.
    EXPECT_EQ(library().mediaMonkeyChecked, 3);
    EXPECT_EQ(library().mediaMonkeyMatched, 2);
    EXPECT_EQ(library().mediaMonkeyNotFound, 1);
    QStringList texts;
    for (const QLabel* label : card->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("3 von 4 DB-Titeln geprüft · 2 zugeordnet · 2 MP3-Dateien geschrieben")))
        << texts.join(QStringLiteral(" | ")).toStdString();
    release.finish();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 60000));
    EXPECT_EQ(library().mediaMonkeyMatched, 3);
}
