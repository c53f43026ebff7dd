/*
 * Builds the thumbnail buttons through ITaskbarList3 and keeps the play button's tooltip in step
 * with the state. applyTaskbarState first runs ensureThumbnailToolbar, which creates the list once
 * but repeats its other calls, then updates one button and has the thumbnail renewed. Clicks come
 * back as ids that onThumbnailButtonClicked maps to action strings. COM must be initialised on the
 * thread before the list is created and stay so until it is released.
 */
#include "taskbar_toolbar.h"

#include "win_compat.h"

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>

namespace host::win {

namespace {

// Shared by the table and applyTaskbarState, which picks the button to change by this id.
constexpr UINT kPlayPauseId = 1002;

const std::array<ThumbnailButton, 5> kButtons{{
    {1001, L"Vorheriger Titel", "previous"},
    {kPlayPauseId, L"Wiedergabe / Pause", "playPause"},
    {1003, L"N\u00e4chster Titel", "next"},
    {1004, L"Leiser", "volumeDown"},
    {1005, L"Lauter", "volumeUp"},
}};

} // namespace

const std::array<ThumbnailButton, 5>& thumbnailButtons() { return kButtons; }

const char* onThumbnailButtonClicked(UINT id)
{
    for (const ThumbnailButton& button : kButtons) {
        if (button.id == id)
            return button.action;
    }
    return nullptr;
}

void copyTooltip(wchar_t (&field)[260], std::wstring_view tooltip)
{
    // A 300-character text is cut to 259, which leaves field[259] for the terminator.
    const size_t length = std::min(tooltip.size(), size_t(259));
    std::copy_n(tooltip.data(), length, field);
    field[length] = L'\0';
}

SmallIcon loadSmallAudioIcon()
{
    SHSTOCKICONINFO info{};
    info.cbSize = sizeof(info);
    // A success without an icon is no icon either.
    if (SUCCEEDED(SHGetStockIconInfo(SIID_AUDIOFILES, SHGSI_ICON | SHGSI_SMALLICON, &info)) && info.hIcon)
        return {info.hIcon, true};
    return {LoadIconW(nullptr, IDI_APPLICATION), false};
}

void releaseSmallIcon(const SmallIcon& icon)
{
    if (icon.owned && icon.icon)
        DestroyIcon(icon.icon);
}

ThumbnailToolbar::~ThumbnailToolbar()
{
    if (list_)
        list_->Release();
}

void ThumbnailToolbar::ensureThumbnailToolbar()
{
    if (!list_) {
        ITaskbarList3* list = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3),
                                    reinterpret_cast<void**>(&list)))
            || !list)
            return;
        // HrInit has to succeed before other calls on the list, so list_ is set only afterwards
        // and a failed list is not kept.
        if (FAILED(list->HrInit())) {
            list->Release();
            return;
        }
        list_ = list;
    }
    std::array<THUMBBUTTON, 5> buttons{};
    std::array<SmallIcon, 5> icons{};
    for (size_t i = 0; i < buttons.size(); ++i) {
        // Loaded once per button, because releaseSmallIcon destroys each owned handle and one
        // handle must not be destroyed twice.
        icons[i] = loadSmallAudioIcon();
        buttons[i].dwMask = THB_ICON | THB_TOOLTIP | THB_FLAGS;
        buttons[i].iId = kButtons[i].id;
        buttons[i].hIcon = icons[i].icon;
        buttons[i].dwFlags = THBF_ENABLED;
        copyTooltip(buttons[i].szTip, kButtons[i].tooltip);
    }
    // Fails until the taskbar button exists (and once the buttons are there): the call
    // on every ensure is the retry.
    list_->ThumbBarAddButtons(window_, UINT(buttons.size()), buttons.data());
    for (const SmallIcon& icon : icons)
        releaseSmallIcon(icon);
    const BOOL on = TRUE;
    DwmSetWindowAttribute(window_, DWMWA_FORCE_ICONIC_REPRESENTATION, &on, sizeof(on));
    DwmSetWindowAttribute(window_, DWMWA_HAS_ICONIC_BITMAP, &on, sizeof(on));
}

void ThumbnailToolbar::applyTaskbarState(bool playing)
{
    ensureThumbnailToolbar();
    if (!list_)
        return;
    THUMBBUTTON button{};
    const SmallIcon icon = loadSmallAudioIcon();
    // THB_FLAGS is left out, so the button's enabled flag stays as it was added.
    button.dwMask = THB_ICON | THB_TOOLTIP;
    button.iId = kPlayPauseId;
    button.hIcon = icon.icon;
    // The tooltip names what a press will do, not the current state.
    copyTooltip(button.szTip, playing ? L"Pause" : L"Wiedergabe");
    list_->ThumbBarUpdateButtons(window_, 1, &button);
    releaseSmallIcon(icon);
    // DWM drops its cached bitmaps and sends WM_DWMSENDICONICTHUMBNAIL when it next needs one.
    DwmInvalidateIconicBitmaps(window_);
}

} // namespace host::win
