#include "ui/fitted_list_height.h"
#include "ui/page_frame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 40;

// A page as the frame builds it: a heading above a list, in the frame's scroll area.
struct ListPage {
    explicit ListPage(int rows)
    {
        auto* column = new QVBoxLayout(frame.content());
        column->setContentsMargins(0, 0, 0, 0);
        auto* heading = new QLabel(QStringLiteral("Alben"), frame.content());
        heading->setFixedHeight(50);
        column->addWidget(heading);
        list = new QListView(frame.content());
        list->setUniformItemSizes(true);
        list->setModel(&model);
        column->addWidget(list);
        column->addStretch(1);
        setRows(rows);
        fitted = new app::FittedListHeight(*frame.scrollArea(), *list, kRowHeight);
    }
    void setRows(int rows)
    {
        QStringList names;
        for (int i = 0; i < rows; ++i)
            names.append(QString::number(i));
        model.setStringList(names);
    }
    void showAt(int height)
    {
        frame.resize(600, height);
        frame.show();
        // Each fitted height asks the scroll area for another layout pass.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }
    int rowsHeight(int rows) const { return rows * kRowHeight + 2 * list->frameWidth(); }
    int pageScrollRange() const { return frame.scrollArea()->verticalScrollBar()->maximum(); }

    app::PageFrame frame{new QWidget};
    QStringListModel model;
    QListView* list = nullptr;
    app::FittedListHeight* fitted = nullptr;
};

TEST(FittedListHeight, AShortListIsAsTallAsItsRowsAndALongOneFillsTheVisiblePage)
{
    ListPage shortPage(3);
    shortPage.showAt(700);
    EXPECT_EQ(shortPage.list->height(), shortPage.rowsHeight(3));
    EXPECT_EQ(shortPage.pageScrollRange(), 0);

    // A long list scrolls by itself: the page around it needs no scrollbar.
    ListPage longPage(1000);
    longPage.showAt(700);
    EXPECT_GT(longPage.list->height(), app::FittedListHeight::kMinimumHeight);
    EXPECT_LT(longPage.list->height(), 700);
    EXPECT_EQ(longPage.pageScrollRange(), 0);

    // It follows the window, and a list that grows or shrinks is fitted again.
    const int before = longPage.list->height();
    longPage.showAt(900);
    EXPECT_EQ(longPage.list->height(), before + 200);
    EXPECT_EQ(longPage.pageScrollRange(), 0);
    longPage.setRows(2);
    longPage.fitted->refit();
    EXPECT_EQ(longPage.list->height(), longPage.rowsHeight(2));
}

TEST(FittedListHeight, AWindowTooLowForAUsableListLetsThePageScroll)
{
    ListPage page(1000);
    page.showAt(200);
    EXPECT_EQ(page.list->height(), app::FittedListHeight::kMinimumHeight);
    EXPECT_GT(page.pageScrollRange(), 0);
}

} // namespace
