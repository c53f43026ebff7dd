/*
 * Checks the song editor from the open dialog down to the tag bytes in an MP3. The tests either
 * drive the dialog behind showTrackMetadataEditor or await saveTrackMetadata with a map of field
 * names to typed texts. What came of it is read back from the library, the selection, the queue,
 * the frames in the file and the messages collected in snacks_. A save has to be over before these
 * are compared: runTask waits for it, while a dialog task is over only when its done flag turns
 * true. Labels and messages are compared with the German texts of the interface.
 */
#include "library/actions/track_metadata.h"
#include "library/actions/track_metadata_editor.h"
#include "library/actions/track_removal.h"
#include "library/library_state.h"
#include "library/tags/id3_tags.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/track_actions_fixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace app;
using namespace testing_support;

namespace {

class TrackEditorTest : public TrackActionsFixture {};

} // namespace

TEST_F(TrackEditorTest, TheEditorShowsTheTrackAndOnlyItsSaveButtonSaves)
{
    // The lambda copies the fields of the fixture's third track first and overrides single ones
    // after that; in the reverse order the copy would wipe the overrides.
    const DesktopLibraryTrack track = testing_support::makeTrack(tracks_.at(2).path(), [&](DesktopLibraryTrackFields& f) {
        f = tracks_.at(2).fields();
        f.fileName = QStringLiteral("Echo.flac");
        f.sourceFolder = QStringLiteral("/Musik");
        f.sizeBytes = 2048;
        f.bitrateKbps = 320;
        f.playbackStartMs = 1500;
    });
    lib().replaceLibraryTracks({track});
    for (const char* title : {"Song-Informationen bearbeiten", "Eigenschaften bearbeiten"}) {
        // Ways 0, 1 and 2 are the cancel button, the Escape key and the save button. Run under
        // both titles they open six dialogs, two of which save.
        for (const int way : {0, 1, 2}) {
            // The first letter of the title picks the entry point: S opens the metadata editor,
            // the other title the properties. The task is started without waiting, because it ends
            // only once the dialog has been closed.
            auto done = testing_support::startTask(title[0] == 'S' ? showTrackMetadataEditor(*page_, track)
                                                                   : showTrackProperties(*page_, track));
            TrackMetadataEditor* editor = testing_support::waitForDialog<TrackMetadataEditor>();
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->windowTitle(), QString::fromUtf8(title));
            // 2048 bytes appear as 2.0 KB, so one KB counts 1024 bytes here.
            EXPECT_EQ(editor->infoLabel()->text(),
                      QStringLiteral("Datei: Echo.flac\nQuelle: /Musik\nFormat: FLAC · 2.0 KB · 320 kbit/s"));
            EXPECT_EQ(editor->pathLabel()->text(), QStringLiteral("Dateipfad: ") + track.path());
            EXPECT_EQ(editor->field(QStringLiteral("title"))->text(), QStringLiteral("Echo"));
            EXPECT_EQ(editor->field(QStringLiteral("playbackStart"))->text(), QStringLiteral("00:01"));
            EXPECT_EQ(editor->cancelButton()->text(), QStringLiteral("Abbrechen"));
            EXPECT_EQ(editor->saveButton()->text(), QStringLiteral("Alle Änderungen speichern"));
            // The blanks around the text are trimmed on save, so the library ends up with "Neu".
            // After cancel or Escape the edit must be dropped and "Echo" must remain.
            editor->field(QStringLiteral("title"))->setText(QStringLiteral("  Neu  "));
            if (way == 0)
                editor->cancelButton()->click();
            else if (way == 1)
                QTest::keyClick(editor, Qt::Key_Escape);
            else
                editor->saveButton()->click();
            ASSERT_TRUE(waitUntil([&] { return *done; }, 20000));
            EXPECT_EQ(lib().libraryTracks().at(0).title(), way == 2 ? QStringLiteral("Neu") : QStringLiteral("Echo"))
                << title << " " << way;
            if (way == 2) {
                // The untouched start field is saved as it was shown: 1500 ms appear as 00:01, and
                // reading that text back gives 1000 ms.
                EXPECT_EQ(lib().libraryTracks().at(0).playbackStartMs(), 1000);
                EXPECT_EQ(snacks_.last(), QStringLiteral("Song-Informationen gespeichert."));
                // Puts the unsaved entry back, since the first two ways under the next title
                // expect "Echo" in the library again.
                lib().replaceLibraryTracks({track});
            }
        }
    }
}

TEST_F(TrackEditorTest, SavingAnMp3WritesItsTagFirstAndKeepsCommentAndLyrics)
{
    // The length is passed because the text holds zero bytes, at which a plain C string would end.
    // One encoding byte, three letters of language, the zero of an empty description and nine
    // letters of comment make 14.
    const QByteArray comm = QByteArray("\0deu\0Kommentar", 14);
    const QByteArray uslt = QByteArray("\0deu\0Liedtext", 13);
    const QString path = folder_ + QStringLiteral("/Lied.mp3");
    writeAll(path, id3v23({{"TIT2", QByteArray("\0Alt", 4)}, {"COMM", comm}, {"USLT", uslt}}) + toneAudio());
    const DesktopLibraryTrack track = testing_support::makeFileTrack(path, [](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Alt");
        f.rating = 1;
        f.playCount = 2;
        f.durationMs = 5000;
    });
    lib().replaceLibraryTracks({track});
    // The file stands in the queue twice, behind an unrelated track, so the checks below can tell
    // its first entry from a later one and from a neighbour.
    play().playbackQueue = {tracks_.at(0), track, track};
    lib().selectedTrack = track;

    // An invalid range stores and writes nothing.
    const QByteArray before = readAll(path);
    // The start of 3:00 lies after the end of 2:00. The title in the same map is valid but must be
    // held back as well, so the range has to be judged before anything reaches the file or the
    // library.
    runTask(saveTrackMetadata(*page_, track, {{"title", "Neu"}, {"playbackStart", "3:00"}, {"playbackEnd", "2:00"}}));
    EXPECT_EQ(snacks_, QStringList{QString::fromUtf8(kPlaybackRangeMessage)});
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(lib().libraryTracks().at(0).title(), QStringLiteral("Alt"));
    // An end of 6 s against a duration of 5000 ms; its message is the second one in the list.
    runTask(saveTrackMetadata(*page_, track, {{"playbackEnd", "0:06"}}));
    EXPECT_EQ(snacks_.size(), 2) << "an end past the duration";

    // The tempo is typed with a decimal comma. The library keeps 127.6, while the tag gets the
    // rounded 128, so the two places are compared with different numbers below.
    runTask(saveTrackMetadata(*page_, track,
                              {{"title", "Neu"}, {"rating", "4"}, {"playCount", "12"}, {"bpm", "127,6"},
                               {"playbackStart", "0:01"}}),
            20000);
    EXPECT_EQ(snacks_.last(), QStringLiteral("Song-Informationen gespeichert."));
    const QByteArray after = readAll(path);
    const QMap<QByteArray, QByteArray> written = frames(after);
    EXPECT_EQ(parseId3v2Tags(after).title, QStringLiteral("Neu"));
    EXPECT_EQ(parseId3v2Tags(after).bpm, 128.0) << "TBPM holds whole beats";
    EXPECT_EQ(written.value("PCNT"), bigEndian(12));
    EXPECT_EQ(parseEmbeddedRating(after), 4);
    EXPECT_EQ(written.value("COMM"), comm);
    EXPECT_EQ(written.value("USLT"), uslt);
    EXPECT_FALSE(after.contains("0:01")) << "the playback range stays out of the file";

    const DesktopLibraryTrack& entry = lib().libraryTracks().at(0);
    EXPECT_EQ(entry.title(), QStringLiteral("Neu"));
    EXPECT_EQ(entry.bpm(), 127.6);
    EXPECT_EQ(entry.playbackStartMs(), 1000);
    // Selection and queue hold track values of their own, so the save has to update them in
    // addition to the library entry.
    EXPECT_EQ(lib().selectedTrack->title(), QStringLiteral("Neu"));
    EXPECT_EQ(play().playbackQueue[1].title(), QStringLiteral("Neu"));
    EXPECT_EQ(play().playbackQueue[2].title(), QStringLiteral("Alt")) << "only the first queue entry of the file";
    EXPECT_EQ(play().playbackQueue[0].path(), tracks_.at(0).path());
}

// Fields the user left as the reader showed them keep their frames: both artists of a
// multi-value frame and a genre reference as written.
TEST_F(TrackEditorTest, SavingKeepsTheFramesOfFieldsLeftAsTheyWere)
{
    // UTF-16 text with a byte order mark before each value: 3 bytes for the encoding and the first
    // mark, 2 for A, 2 for the separating zero, 2 for the second mark and 2 for B make 11. The
    // literal is split before A and B because both are hex digits and would otherwise be read as
    // part of the escape in front of them.
    const QByteArray artists("\x01\xFF\xFE" "A\0\0\0\xFF\xFE" "B\0", 11);
    const QByteArray genre("\0(80)", 5);
    const QString path = folder_ + QStringLiteral("/Liste.mp3");
    writeAll(path, id3v23({{"TIT2", QByteArray("\0Alt", 4)}, {"TPE1", artists}, {"TCON", genre}}) + toneAudio());
    EXPECT_EQ(parseId3v2Tags(readAll(path)).artist, QStringLiteral("A; B"));
    // Artist and genre are set to what the reader makes of the frames, so that the save below can
    // recognise them as unchanged.
    const DesktopLibraryTrack track = testing_support::makeFileTrack(path, [](DesktopLibraryTrackFields& f) {
        f.title = QStringLiteral("Alt");
        f.artist = QStringLiteral("A; B");
        f.genre = QStringLiteral("Folk");
    });
    lib().replaceLibraryTracks({track});

    // Only the title differs from the track. Writing the artist anew would merge the two values
    // into the single text "A; B", and the genre would turn from the reference into the word.
    runTask(saveTrackMetadata(*page_, track, {{"title", "Neu"}, {"artist", "A; B"}, {"genre", "Folk"}}), 20000);
    EXPECT_EQ(snacks_.last(), QStringLiteral("Song-Informationen gespeichert."));
    QMap<QByteArray, QByteArray> written = frames(readAll(path));
    EXPECT_EQ(written.value("TPE1"), artists);
    EXPECT_EQ(written.value("TCON"), genre);
    EXPECT_EQ(parseId3v2Tags(readAll(path)).title, QStringLiteral("Neu"));
    EXPECT_EQ(lib().libraryTracks().at(0).artist(), QStringLiteral("A; B"));

    // Now the artist does differ, so its frame is replaced by one holding a single UTF-16 value.
    // The genre is absent from the map, and its frame must stay as it was.
    runTask(saveTrackMetadata(*page_, lib().libraryTracks().at(0), {{"artist", "C"}}), 20000);
    written = frames(readAll(path));
    EXPECT_EQ(written.value("TPE1"), QByteArray("\x01\xFF\xFE" "C\0", 5));
    EXPECT_EQ(written.value("TCON"), genre);
    EXPECT_EQ(parseId3v2Tags(readAll(path)).artist, QStringLiteral("C"));
}

TEST_F(TrackEditorTest, OtherFormatsStayByteIdenticalAndAFailedWriteChangesNothing)
{
    const QString flac = copy(QStringLiteral("flac"), QStringLiteral("Lied.flac"));
    const QByteArray before = readAll(flac);
    const DesktopLibraryTrack track = testing_support::makeFileTrack(flac);
    // A folder named like an MP3 cannot be written; nor can a tag that claims more than the file holds.
    const QString folderMp3 = folder_ + QStringLiteral("/x.mp3");
    ASSERT_TRUE(QDir().mkpath(folderMp3));
    const QString broken = folder_ + QStringLiteral("/kaputt.mp3");
    // The header claims 100000 bytes of tag, but a single frame of 15 bytes follows: 10 for the
    // frame header and 5 for the encoding byte, three letters and a closing zero, which is the
    // literal's own terminator.
    writeAll(broken, QByteArray("ID3\x03\x00\x00", 6) + syncSafe(100000) + QByteArray("TIT2\0\0\0\x05\0\0\0Alt", 15));
    const QByteArray brokenBefore = readAll(broken);
    const DesktopLibraryTrack folderTrack = testing_support::makeFileTrack(folderMp3);
    const DesktopLibraryTrack brokenTrack = testing_support::makeFileTrack(broken);
    lib().replaceLibraryTracks({track, folderTrack, brokenTrack});

    // For a FLAC file the new title goes into the library alone.
    runTask(saveTrackMetadata(*page_, track, {{"title", "Neu"}}), 20000);
    EXPECT_EQ(readAll(flac), before);
    EXPECT_EQ(lib().libraryTracks().at(0).title(), QStringLiteral("Neu"));

    for (const DesktopLibraryTrack& failing : {folderTrack, brokenTrack}) {
        // Drops the messages of earlier saves, so the count of one below belongs to this save.
        snacks_.clear();
        runTask(saveTrackMetadata(*page_, failing, {{"title", "Neu"}}), 20000);
        ASSERT_EQ(snacks_.size(), 1) << failing.path().toStdString();
        EXPECT_TRUE(snacks_[0].startsWith(QStringLiteral("Song-Informationen konnten nicht gespeichert werden: ")))
            << snacks_[0].toStdString();
        // The fixed beginning is 53 characters long, so at least four characters of reason have to
        // follow it.
        EXPECT_GT(snacks_[0].size(), 56);
        EXPECT_EQ(lib().trackForPath(failing.path())->title(), failing.title()) << "the library stays as it was";
    }
    EXPECT_EQ(readAll(broken), brokenBefore);
}

TEST_F(TrackEditorTest, ATrackRemovedWhileTheEditorIsOpenIsNotBroughtBack)
{
    const DesktopLibraryTrack track = tracks_.at(2);
    auto done = testing_support::startTask(showTrackMetadataEditor(*page_, track));
    TrackMetadataEditor* editor = testing_support::waitForDialog<TrackMetadataEditor>();
    ASSERT_NE(editor, nullptr);
    // The exclusion happens while the dialog still works on the track it was opened with. When the
    // save button is clicked, there is no library entry left to update, and the save must not
    // create one.
    excludeTracksFromLibrary(*page_, QStringList{track.normalizedPath()});
    editor->field(QStringLiteral("title"))->setText(QStringLiteral("Neu"));
    editor->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 20000));
    EXPECT_EQ(lib().trackForPath(track.path()), nullptr);
    // The late save ends silently: neither a success nor a failure is reported.
    EXPECT_TRUE(snacks_.isEmpty()) << snacks_.join(u'|').toStdString();
}


TEST_F(TrackEditorTest, AWrongRangeKeepsTheEditorOpenWithItsEdits)
{
    const DesktopLibraryTrack track = testing_support::makeTrack(tracks_.at(2).path(), [&](DesktopLibraryTrackFields& f) {
        f = tracks_.at(2).fields();
        f.durationMs = 30'000;
    });
    lib().replaceLibraryTracks({track});
    auto done = testing_support::startTask(showTrackMetadataEditor(*page_, track));
    TrackMetadataEditor* editor = testing_support::waitForDialog<TrackMetadataEditor>();
    ASSERT_NE(editor, nullptr);
    const QString start = QStringLiteral("playbackStart");
    const QString end = QStringLiteral("playbackEnd");
    editor->field(QStringLiteral("title"))->setText(QStringLiteral("Neuer Titel"));

    // start and end are the typed texts, and faulty names the field that must carry the message.
    // With a track of 30 s, 0:20 to 0:10 fails through its order alone and the end is blamed. An
    // empty text is accepted as no limit, so in the last case 0:31 is the only fault.
    struct Case {
        const char* start;
        const char* end;
        const char* faulty;
    };
    // Start beyond the 30 s, an unreadable end, an end before the start, an end beyond the track.
    const Case cases[] = {{"2:00", "", "playbackStart"},
                          {"0:05", "x", "playbackEnd"},
                          {"0:20", "0:10", "playbackEnd"},
                          {"", "0:31", "playbackEnd"}};
    for (const Case& c : cases) {
        QTest::keyClick(editor->field(start), Qt::Key_Backspace); // an edit clears the last message
        editor->field(start)->setText(QString::fromUtf8(c.start));
        editor->field(end)->setText(QString::fromUtf8(c.end));
        editor->saveButton()->click();
        // Lets work queued by the click run, so that a dialog which closes a little later is still
        // caught by the next checks.
        QCoreApplication::processEvents();
        EXPECT_FALSE(*done) << c.start << " " << c.end;
        EXPECT_TRUE(editor->isVisible());
        const QString faulty = QString::fromUtf8(c.faulty);
        // Just one of the two fields may show a message. From the first case to the second the
        // fault moves from start to end, so the old message at the start must be gone by then.
        const QString other = faulty == start ? end : start;
        EXPECT_TRUE(editor->fieldError(faulty)->isVisible()) << c.start << " " << c.end;
        EXPECT_FALSE(editor->fieldError(other)->isVisible()) << c.start << " " << c.end;
        EXPECT_EQ(editor->fieldError(faulty)->text(), QString::fromUtf8(kPlaybackRangeMessage));
        EXPECT_EQ(editor->field(QStringLiteral("title"))->text(), QStringLiteral("Neuer Titel"));
        EXPECT_EQ(editor->field(end)->text(), QString::fromUtf8(c.end));
    }
    // Within the dialog a wrong range is reported at the field and not in the snack bar, unlike a
    // direct call of saveTrackMetadata.
    EXPECT_TRUE(snacks_.isEmpty()) << snacks_.join(u'|').toStdString();
    EXPECT_EQ(lib().libraryTracks().at(0).title(), track.title());

    // The same dialog is corrected and saved. The title typed before the four failed attempts must
    // arrive with the new range, which shows that none of them cost an edit.
    editor->field(start)->setText(QStringLiteral("0:05"));
    editor->field(end)->setText(QStringLiteral("0:25"));
    editor->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return *done; }, 20000));
    EXPECT_EQ(lib().libraryTracks().at(0).title(), QStringLiteral("Neuer Titel"));
    EXPECT_EQ(lib().libraryTracks().at(0).playbackStartMs(), 5000);
}

TEST_F(TrackEditorTest, AnOpenedListKeepsItsTracksButShowsTheirSavedValues)
{
    // The songs differ in path and title alone, so another artist or year can only come from the
    // save.
    const auto song = [](const char* name, const char* title) {
        return testing_support::makeTrack(QStringLiteral("/Musik/") + QLatin1String(name), [&](DesktopLibraryTrackFields& f) {
            f.title = QString::fromUtf8(title);
            f.artist = QStringLiteral("Alt");
            f.year = QStringLiteral("1999");
        });
    };
    const DesktopLibraryTrack a = song("a.flac", "Eins");
    const DesktopLibraryTrack b = song("b.flac", "Zwei");
    const DesktopLibraryTrack c = song("c.flac", "Drei");
    lib().replaceLibraryTracks({a, b, c});
    // The list is opened as b, a, which reverses the library order and leaves c out, so the checks
    // can tell it from the plain library.
    lib().openPlaylistTracks(QStringLiteral("5-Sterne-Mix"), {b, a});
    ASSERT_EQ(titlesOf(lib().filteredLibraryTracks()), (QStringList{"Zwei", "Eins"}));

    runTask(saveTrackMetadata(*page_, b, {{"title", "Neu"}, {"artist", "Anders"}, {"year", "2001"}}), 20000);
    const QList<DesktopLibraryTrack> shown = lib().filteredLibraryTracks();
    ASSERT_EQ(titlesOf(shown), (QStringList{"Neu", "Eins"})) << "the same tracks, the new values";
    EXPECT_EQ(shown.at(0).artist(), QStringLiteral("Anders"));
    EXPECT_EQ(shown.at(0).year(), QStringLiteral("2001"));
    EXPECT_EQ(shown.at(1).artist(), QStringLiteral("Alt"));

    // The search reads the current values too.
    lib().librarySearch = QStringLiteral("anders");
    // Both songs had the artist "Alt" when the list was opened, so this hit can only come from the
    // saved value. Letter case plays no part in the search.
    EXPECT_EQ(titlesOf(lib().filteredLibraryTracks()), QStringList{"Neu"});
    lib().librarySearch.clear();

    // A track that left the library stays listed as it was opened.
    lib().replaceLibraryTracks({b, c});
    // "Zwei" comes from the library, where the replacement put b back with its old values. "Eins"
    // has no library entry any more and is shown from the opened list.
    EXPECT_EQ(titlesOf(lib().filteredLibraryTracks()), (QStringList{"Zwei", "Eins"}));
}
