// The client work of taking the phone's changes back and of opening the clean-up selection:
// 5,000 matched songs (2,000 changed) and 300 phone playlists of 50 entries compared and
// planned, and a selection of 5,000 candidates built and shown.
#include "bench_support.h"

#include "sync/run/cleanup_dialogs.h"
#include "sync/run/phone_changes.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QJsonArray>
#include <QListView>

#include <cstdio>

using namespace app;
using namespace Qt::StringLiterals;

// Builds matches, songs and a playlist reply once, then times three pieces of work on them, five
// runs each, and prints the medians. The two PhoneChanges calls run directly on this thread, and
// the counts they leave behind go into the printed lines. The dialog is the only part that needs
// the application object and its event loop. All input is made outside the timed lambdas, so
// building it does not enter the figures.
int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QList<PhoneChanges::TrackMatch> matches;
    QList<SyncSong> songs;
    for (int i = 0; i < 5000; ++i) {
        const QString path = u"/musik/band %1/titel %2.mp3"_s.arg(i % 97).arg(i);
        const DesktopLibraryTrack track = testing_support::makeTrack(path, [&](DesktopLibraryTrackFields& f) {
            f.title = u"Titel %1"_s.arg(i);
            f.artist = u"Band %1"_s.arg(i % 97);
            f.album = u"Album"_s;
            f.year = u"2001"_s;
            f.rating = 3;
        });
        // Remainders 0 and 1 of every five get a new title: songs 5 and 6 differ, 7, 8 and 9 do
        // not. The other fields agree with the track, so the title is the only difference to find.
        QJsonObject phone{{u"title"_s, i % 5 < 2 ? u"Neuer Titel %1"_s.arg(i) : track.title()},
                          {u"artist"_s, track.artist()},
                          {u"album"_s, u"Album"_s},
                          {u"year"_s, u"2001"_s},
                          {u"rating"_s, 3}};
        matches.append({i, i, track, phone});
        SyncSong song;
        song.sourceId = u"src-%1"_s.arg(i);
        song.sourcePath = path;
        songs.append(song);
    }
    QJsonArray lists;
    for (int p = 0; p < 300; ++p) {
        QJsonArray tracks;
        // Within a list the offsets run from 0 to 539, so no song repeats there. List 299 starts
        // at 11063 % 5000 = 1063; the remainder keeps each id among the songs built above.
        for (int e = 0; e < 50; ++e)
            tracks.append(QJsonObject{{u"sourceId"_s, u"src-%1"_s.arg((p * 37 + e * 11) % 5000)}});
        lists.append(QJsonObject{{u"id"_s, u"p%1"_s.arg(p)}, {u"name"_s, u"Liste %1"_s.arg(p)}, {u"tracks"_s, tracks}});
    }
    const QJsonObject reply{{u"playlists"_s, lists}};

    qsizetype changed = 0;
    const double compareMs = bench::medianMs(5, [&] { changed = PhoneChanges::trackChanges(matches).size(); });
    qint64 planned = 0;
    const double planMs = bench::medianMs(5, [&] {
        planned = PhoneChanges::planPlaylists(reply, songs, {}, 1, u"2026-01-01T00:00:00.000Z"_s).changes;
    });

    // The last values add up to 20,012,497,500, slightly more than the 20,000,000,000 handed to
    // the dialog below.
    QList<CleanupCandidate> candidates;
    for (int i = 0; i < 5000; ++i)
        candidates.append({u"t%1"_s.arg(i), u"Titel %1"_s.arg(i), u"Band"_s, 4000000 + i});
    const double dialogMs = bench::medianMs(5, [&] {
        // Lives inside the lambda, so each run builds a new dialog and its destruction is part of
        // the run too.
        CleanupSelectionDialog dialog(candidates, 20000000000LL);
        dialog.show();
        QApplication::processEvents();
    });

    std::printf("tracks compared: %lld changed of 5000, %.1f ms (pool job)\n", qlonglong(changed), compareMs);
    std::printf("playlists planned: %lld of 300, %.1f ms (pool job)\n", qlonglong(planned), planMs);
    std::printf("clean-up selection of 5000 shown: %.1f ms\n", dialogMs);
    return 0;
}
