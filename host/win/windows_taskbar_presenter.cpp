/*
 * Merges partial updates into a remembered cover path and playing state, from which later
 * thumbnail requests are answered.
 */
#include "windows_taskbar_presenter.h"

#include "text_conversion.h"

#include <shobjidl.h>

namespace host::win {

void WindowsTaskbarPresenter::apply(const TaskbarUpdate& update)
{
    if (update.coverPath)
        coverPath_ = utf8ToUtf16(*update.coverPath);
    if (update.isPlaying)
        playing_ = *update.isPlaying;
    toolbar_.applyTaskbarState(playing_);
}

void WindowsTaskbarPresenter::handleMessage(const MSG& message)
{
    // The high word separates thumbnail clicks from other WM_COMMAND senders; the low word is the
    // button's id.
    if (message.message == WM_COMMAND && HIWORD(message.wParam) == THBN_CLICKED) {
        if (const char* action = onThumbnailButtonClicked(LOWORD(message.wParam)); action && sink_)
            sink_(action);
        return;
    }
    if (message.message == WM_DWMSENDICONICTHUMBNAIL)
        answerThumbnailRequest(window_, coverPath_, message.lParam);
}

} // namespace host::win
