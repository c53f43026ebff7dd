/*
 * Checks the thumbnail toolbar from its button table up to the presenter that serves it. Click ids
 * map to action names, and the presenter hands those names to its action sink when handleMessage
 * sees a click. Alongside, the presenter keeps the last cover path and playing state, which apply
 * changes. It is built here with a null window, so the test covers its state and routing, not what
 * appears on a taskbar.
 */
#include "com_apartment.h"
#include "taskbar_toolbar.h"
#include "windows_taskbar_presenter.h"

#include <gtest/gtest.h>

#include <shobjidl.h>

#include <string>
#include <vector>

using host::win::thumbnailButtons;

TEST(TaskbarToolbar, FiveButtonsWithTheirTooltipsAndActions)
{
    const struct {
        UINT id;
        const wchar_t* tooltip;
        const char* action;
    } expected[] = {
        {1001, L"Vorheriger Titel", "previous"},  {1002, L"Wiedergabe / Pause", "playPause"},
        {1003, L"N\u00e4chster Titel", "next"},   {1004, L"Leiser", "volumeDown"},
        {1005, L"Lauter", "volumeUp"},
    };
    ASSERT_EQ(thumbnailButtons().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(thumbnailButtons()[i].id, expected[i].id);
        EXPECT_EQ(std::wstring(thumbnailButtons()[i].tooltip), expected[i].tooltip);
        EXPECT_STREQ(host::win::onThumbnailButtonClicked(expected[i].id), expected[i].action);
    }
    // The ids directly below and above the range 1001 to 1005 must give null, as must the two ends
    // of the 16-bit range.
    for (UINT other : {0u, 1000u, 1006u, 0xffffu})
        EXPECT_EQ(host::win::onThumbnailButtonClicked(other), nullptr) << other;
}

TEST(TaskbarToolbar, TooltipsAreCutToTheFieldWithTheirTerminator)
{
    wchar_t field[260];
    host::win::copyTooltip(field, L"Pause");
    EXPECT_EQ(std::wstring(field), L"Pause");
    // 300 characters do not fit into 260, so 259 are kept and the last place holds the terminator.
    const std::wstring longText(300, L'x');
    host::win::copyTooltip(field, longText);
    EXPECT_EQ(std::wstring(field), std::wstring(259, L'x'));
}

TEST(TaskbarToolbar, AStockIconAnswerWithoutAnIconFallsBackToTheSharedApplicationIcon)
{
    const host::win::SmallIcon icon = host::win::loadSmallAudioIcon();
    ASSERT_NE(icon.icon, nullptr);
    // Which branch runs depends on the system. An icon that is not owned is the shared application
    // icon, which releaseSmallIcon must leave alone.
    if (!icon.owned) {
        EXPECT_EQ(icon.icon, LoadIconW(nullptr, IDI_APPLICATION));
        host::win::releaseSmallIcon(icon);
        // Still usable: the shared icon was not destroyed.
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(LoadIconW(nullptr, IDI_APPLICATION), &info));
        // GetIconInfo creates new bitmaps that the caller has to delete; the colour one is null
        // for a monochrome icon.
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
    } else {
        host::win::releaseSmallIcon(icon);
    }
}

TEST(TaskbarToolbar, EnsureApplyAndMessagesRunWithoutAWindow)
{
    // Declared before the presenter, so it is destroyed after it.
    const host::win::ComApartment apartment;
    host::win::WindowsTaskbarPresenter presenter(nullptr);
    std::vector<std::string> actions;
    presenter.setActionSink([&](const std::string& action) { actions.push_back(action); });

    // An update before any configure sets the toolbar up itself.
    host::TaskbarUpdate update;
    update.coverPath = "C:\\Musik\\cover.png";
    update.isPlaying = true;
    presenter.apply(update);
    EXPECT_EQ(presenter.coverPath(), L"C:\\Musik\\cover.png");
    EXPECT_TRUE(presenter.playing());
    presenter.ensure();
    // A default update sets neither field, and both earlier values must survive it. The update
    // after it does set them, and an empty path then replaces the old one.
    presenter.apply(host::TaskbarUpdate{});
    EXPECT_EQ(presenter.coverPath(), L"C:\\Musik\\cover.png");
    EXPECT_TRUE(presenter.playing());
    update.coverPath = "";
    update.isPlaying = false;
    presenter.apply(update);
    EXPECT_EQ(presenter.coverPath(), L"");
    EXPECT_FALSE(presenter.playing());

    // Four clicks but three actions: 1006 belongs to no button and must not reach the sink. The
    // order of the actions is the order of the clicks.
    for (UINT id : {1003u, 1002u, 1006u, 1001u}) {
        MSG click{};
        click.message = WM_COMMAND;
        click.wParam = MAKEWPARAM(id, THBN_CLICKED);
        presenter.handleMessage(click);
    }
    // Another notification code is no click.
    MSG other{};
    other.message = WM_COMMAND;
    other.wParam = MAKEWPARAM(1003, 0);
    presenter.handleMessage(other);
    EXPECT_EQ(actions, (std::vector<std::string>{"next", "playPause", "previous"}));

    MSG thumbnail{};
    thumbnail.message = WM_DWMSENDICONICTHUMBNAIL;
    // The largest allowed thumbnail size travels in lParam; here it is 0 by 0, and the call just
    // has to return.
    thumbnail.lParam = MAKELPARAM(0, 0);
    presenter.handleMessage(thumbnail);
}
