#pragma once

// The thumbnail toolbar under the taskbar button's preview: five buttons, the play button's
// tooltip following the playing state, and the iconic thumbnail switched on. Qt-free.
#include <windows.h>

#include <array>
#include <string_view>

struct ITaskbarList3;

namespace host::win {

struct ThumbnailButton {
    UINT id;
    const wchar_t* tooltip;
    const char* action;
};

// The buttons in their order; 1002's tooltip is the one it is added with.
const std::array<ThumbnailButton, 5>& thumbnailButtons();
// The action string of a button id; none for any other id.
const char* onThumbnailButtonClicked(UINT id);
// Copies the tooltip into the button record's field, cut to fit with its terminator.
void copyTooltip(wchar_t (&field)[260], std::wstring_view tooltip);

// The stock small audio icon, else the shared application icon, which must never be
// destroyed: `owned` tells which one came.
struct SmallIcon {
    HICON icon = nullptr;
    bool owned = false;
};
SmallIcon loadSmallAudioIcon();
void releaseSmallIcon(const SmallIcon& icon);

class ThumbnailToolbar {
public:
    explicit ThumbnailToolbar(HWND window) : window_(window) {}
    ~ThumbnailToolbar();
    ThumbnailToolbar(const ThumbnailToolbar&) = delete;
    ThumbnailToolbar& operator=(const ThumbnailToolbar&) = delete;

    // Creates the taskbar list when there is none (a failure leaves nothing and is tried
    // again next time), adds the buttons and asks DWM for the iconic thumbnail.
    void ensureThumbnailToolbar();
    // The play button's tooltip for the state, and a new thumbnail asked for.
    void applyTaskbarState(bool playing);
    bool hasTaskbarList() const { return list_ != nullptr; }

private:
    HWND window_;
    ITaskbarList3* list_ = nullptr;
};

} // namespace host::win
