#include "playback/queue/queue_removal.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

using namespace app;

TEST(QueueRemoval, TheCurrentPositionFollowsItsEntryOrTheOneInItsPlace)
{
    const struct {
        const char* queue;   // one letter per entry
        int current;
        const char* removed; // letters whose files go
        const char* left;
        int expected;
    } cases[] = {
        {"abcde", 2, "a", "bcde", 1},  // an entry before it goes
        {"abcde", 2, "de", "abc", 2},  // only entries after it go
        {"abcde", 2, "c", "abde", 2},  // the entry now in its place
        {"abcde", 2, "bc", "ade", 1},
        {"abcde", 4, "e", "abcd", 3},  // the last went: the new last
        {"abcde", 3, "de", "abc", 2},
        {"abcde", 0, "abcde", "", -1}, // empty queue
        {"abcae", 3, "a", "bce", 2},   // every entry of the file goes
        {"abc", -1, "a", "bc", -1},    // no current entry stays none
        {"abc", 7, "a", "bc", 1},      // a position past the end lands inside
        {"", -1, "a", "", -1},
        {"abc", 1, "x", "abc", 1},
    };
    for (const auto& c : cases) {
        QList<DesktopLibraryTrack> queue;
        for (const char* p = c.queue; *p; ++p)
            queue.append(testing_support::makeFileTrack(QStringLiteral("/M/") + QLatin1Char(*p) + QStringLiteral(".mp3")));
        QSet<QString> removed;
        for (const char* p = c.removed; *p; ++p)
            removed.insert(QStringLiteral("/m/") + QLatin1Char(*p) + QStringLiteral(".mp3"));
        const int index = removeQueueEntries(queue, c.current, removed);
        QString left;
        for (const DesktopLibraryTrack& t : queue)
            left += t.fileName().left(1);
        EXPECT_EQ(left, QString::fromLatin1(c.left)) << c.queue << " -" << c.removed;
        EXPECT_EQ(index, c.expected) << c.queue << " @" << c.current << " -" << c.removed;
    }
}
