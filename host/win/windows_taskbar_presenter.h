#pragma once

// The taskbar mini player on Windows: the thumbnail toolbar and the cover thumbnail of one
// window, and the taskbar's messages for it. Qt-free; the glue passes the window and the
// messages.
#include "cover_thumbnail.h"
#include "taskbar_presenter.h"
#include "taskbar_toolbar.h"

#include <windows.h>

#include <string>

namespace host::win {

class WindowsTaskbarPresenter : public TaskbarPresenter {
public:
    explicit WindowsTaskbarPresenter(HWND window) : window_(window), toolbar_(window) {}

    void setActionSink(ActionSink sink) override { sink_ = std::move(sink); }
    void ensure() override { toolbar_.ensureThumbnailToolbar(); }
    // Reads only the cover and the playing state: the preview shows nothing else.
    void apply(const TaskbarUpdate& update) override;

    // A thumbnail-toolbar click or the request for the thumbnail.
    void handleMessage(const MSG& message);

    const std::wstring& coverPath() const { return coverPath_; }
    bool playing() const { return playing_; }
    bool hasTaskbarList() const { return toolbar_.hasTaskbarList(); }

private:
    HWND window_;
    ThumbnailToolbar toolbar_;
    ActionSink sink_;
    std::wstring coverPath_;
    bool playing_ = false;
};

} // namespace host::win
