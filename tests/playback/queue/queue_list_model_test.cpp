/*
 * Takes QueueListModel through a table of queue edits and checks how it reports them. A case syncs
 * the model to a starting queue, then to the edited one, and compares the signals and rows with
 * the new queue. A tester and a visible list view are attached before the first sync, so a wrong
 * row signal shows either as an abort or as a misplaced row.
 */
#include "playback/queue/queue_list_model.h"
#include "support/track_builder.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QListView>
#include <QSignalSpy>

#include <algorithm>
#include <vector>

using app::DesktopLibraryTrack;
using app::QueueListModel;

namespace {

// One record per number, shared by every queue built from it, as queue edits share theirs.
const QList<DesktopLibraryTrack>& records()
{
    // Built on the first call. Numbers run from 0 to 11, and a case that uses a higher one fails
    // the bounds check of at().
    static const QList<DesktopLibraryTrack> all = [] {
        QList<DesktopLibraryTrack> list;
        for (int n = 0; n < 12; ++n)
            list << testing_support::makeTrack(QStringLiteral("/m/%1.mp3").arg(n));
        return list;
    }();
    return all;
}

QList<DesktopLibraryTrack> queueOf(const std::vector<int>& numbers)
{
    QList<DesktopLibraryTrack> queue;
    for (int n : numbers)
        queue << records().at(n);
    return queue;
}

} // namespace

// Edits reach the rows as row signals that a checking tester accepts, and the rows then show
// the new queue, in a list view too.
TEST(QueueListModel, EditsBecomeRowChangesThatLeaveTheRowsShowingTheQueue)
{
    // The index fields are the current queue position. reset says whether the edit has to arrive
    // as a model reset instead of row signals.
    struct Case {
        const char* label;
        QueueListModel::Rows rows;
        std::vector<int> before;
        int indexBefore;
        std::vector<int> after;
        int indexAfter;
        bool reset;
    };
    const auto all = QueueListModel::Rows::all;
    const auto upcoming = QueueListModel::Rows::upcoming;
    // In upcoming mode the rows start after the current entry. When the track advances from 0 to
    // 1, the rows go from 1, 2, 3 to 2, 3, and a reset is expected; with all rows shown, the same
    // step needs none.
    const Case cases[] = {
        {"remove", all, {0, 1, 2, 3, 4}, 1, {0, 1, 3, 4}, 1, false},
        {"remove the last", upcoming, {0, 1, 2, 3, 4}, 1, {0, 1, 2, 3}, 1, false},
        {"move down", all, {0, 1, 2, 3, 4}, 0, {0, 2, 1, 3, 4}, 0, false},
        {"move up in the sidebar", upcoming, {0, 1, 2, 3, 4}, 0, {0, 1, 3, 2, 4}, 0, false},
        {"first upcoming below the third", upcoming, {0, 1, 2, 3, 4}, 0, {0, 2, 3, 1, 4}, 0, false},
        {"insert a block", all, {0, 1, 2}, 0, {0, 5, 6, 7, 1, 2}, 0, false},
        {"append", upcoming, {0, 1, 2}, 0, {0, 1, 2, 5, 6}, 0, false},
        {"the same file twice, one removed", all, {0, 1, 1, 2}, 0, {0, 1, 2}, 0, false},
        {"two entries replaced", upcoming, {0, 1, 2, 3, 4}, 0, {0, 1, 7, 8, 4}, 0, false},
        {"one entry for three", all, {0, 1, 2, 3, 4}, 0, {0, 9, 4}, 0, false},
        {"three entries for one", upcoming, {0, 1, 2}, 0, {0, 5, 6, 7, 2}, 0, false},
        {"a whole new queue", all, {0, 1, 2}, 0, {5, 6, 7, 8}, 0, false},
        {"emptied", all, {0, 1, 2}, 0, {}, 0, false},
        {"the track advanced", all, {0, 1, 2, 3}, 0, {0, 1, 2, 3}, 1, false},
        {"the track advanced, sidebar", upcoming, {0, 1, 2, 3}, 0, {0, 1, 2, 3}, 1, true},
        {"a played entry removed, sidebar", upcoming, {0, 1, 2, 3}, 2, {1, 2, 3}, 2, true},
        {"an index past the end", upcoming, {0, 1, 2}, 7, {0, 1}, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QueueListModel model(c.rows);
        // Fatal mode aborts at the first inconsistent signal, so a broken edit can't hide behind a
        // correct final state.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QListView view;
        app::setUpQueueListView(view, 40);
        view.setModel(&model);
        // The longest queue has 6 rows of 40 px, so 1000 px shows them without scrolling and row
        // tops can be compared directly.
        view.resize(200, 1000);
        view.show();
        model.sync(queueOf(c.before), c.indexBefore);
        QCoreApplication::processEvents();
        // The spies start after the first sync, so they count the edit alone.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changing(&model, &QueueListModel::aboutToChange);

        const QList<DesktopLibraryTrack> after = queueOf(c.after);
        EXPECT_TRUE(model.sync(after, c.indexAfter));
        EXPECT_EQ(resets.size(), c.reset ? 1 : 0);
        EXPECT_EQ(changing.size(), 1);
        EXPECT_TRUE(model.inSync(after, c.indexAfter));

        // Queue position of row 0. Index 7 with two entries gives clamp(8, 0, 2) = 2, which leaves
        // no rows.
        const int first = c.rows == upcoming ? std::clamp(c.indexAfter + 1, 0, int(after.size())) : 0;
        ASSERT_EQ(model.rowCount(), after.size() - first);
        QCoreApplication::processEvents();
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.trackAt(row).path(), after.at(first + row).path()) << row;
            EXPECT_EQ(model.queueIndex(row), first + row);
            // The view must have moved its items too: row 2 starts at 80 px, and a hit test at its
            // centre finds row 2 again.
            const QRect shown = view.visualRect(model.index(row));
            EXPECT_EQ(shown.top(), row * 40) << row;
            EXPECT_EQ(view.indexAt(shown.center()).row(), row);
        }
    }
}
