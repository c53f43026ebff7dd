/*
 * Starts a page state in a fresh support folder, shows its tools page at one window size and
 * checks that the four tiles share one height and give each description the room its wrapped lines
 * need.
 */
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "tools/tools_page.h"
#include "tools/tools_state.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

TEST(ToolsPage, EveryTileIsAsTallAsTheTallestAndShowsItsWholeDescription)
{
    testing_support::FreshAppSupportFolder folder;
    app::SyncPageState page;
    ASSERT_TRUE(testing_support::startPageState(page));
    {
        std::unique_ptr<QWidget> built(page.tools().toolsPage());
        auto* tools = qobject_cast<app::ToolsPage*>(built.get());
        ASSERT_NE(tools, nullptr);
        tools->resize(1366, 768);
        tools->show();
        QCoreApplication::processEvents();
        const QList<app::ToolTile*>& tiles = tools->tiles();
        ASSERT_EQ(tiles.size(), 4);
        for (const app::ToolTile* tile : tiles) {
            EXPECT_EQ(tile->height(), tiles[0]->height()) << tile->title().toStdString();
            const auto* description = tile->findChild<QLabel*>(QStringLiteral("toolTileDescription"));
            ASSERT_NE(description, nullptr);
            // A wrapped label needs more height the narrower it is, so the needed height is asked
            // for the width the layout really gave.
            EXPECT_GE(description->height(), description->heightForWidth(description->width()))
                << tile->title().toStdString();
        }
    }
    // The inner block has destroyed the page widget by now, so the state outlives the widget built
    // from it.
    testing_support::runTask(page.dispose());
}
