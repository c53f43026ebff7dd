#include "library/library_track_store.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

using namespace app;
using testing_support::makeTrack;

TEST(LibraryTrackStore, TheLibraryEntryIsTheFirstOfADuplicatedPathThroughEveryChange)
{
    LibraryTrackStore store;
    const auto track = [](const char* path, qint64 rating) {
        return makeTrack(QString::fromLatin1(path), [&](DesktopLibraryTrackFields& f) { f.rating = rating; });
    };
    store.replaceAll({track("/m/A.mp3", 1), track("/m/b.mp3", 2), track("/M/a.mp3", 3)});
    const QString a = normalize(QStringLiteral("/m/a.mp3"));
    EXPECT_EQ(store.firstTrackForNormalizedPath(a)->rating(), 1);
    EXPECT_EQ(store.trackForNormalizedPath(a)->rating(), 3) << "the later-wins index stays as it was";
    EXPECT_EQ(store.firstTrackForNormalizedPath(normalize(QStringLiteral("/m/b.mp3")))->rating(), 2);
    EXPECT_EQ(store.firstTrackForNormalizedPath(QStringLiteral("/m/c.mp3")), nullptr);

    store.append(track("/m/b.mp3", 4));
    store.append(track("/m/c.mp3", 5));
    EXPECT_EQ(store.firstTrackForNormalizedPath(normalize(QStringLiteral("/m/b.mp3")))->rating(), 2);
    EXPECT_EQ(store.trackForNormalizedPath(normalize(QStringLiteral("/m/b.mp3")))->rating(), 4);
    EXPECT_EQ(store.firstTrackForNormalizedPath(QStringLiteral("/m/c.mp3"))->rating(), 5);

    store.replace(0, track("/m/a.mp3", 9));
    EXPECT_EQ(store.firstTrackForNormalizedPath(a)->rating(), 9);
    store.remove(0);
    EXPECT_EQ(store.firstTrackForNormalizedPath(a)->rating(), 3);
}
