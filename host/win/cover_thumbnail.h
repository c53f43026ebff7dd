#pragma once

// The picture DWM shows as the taskbar button's preview: the cover in a square. Qt-free;
// needs GDI+ started (GdiplusSession).
#include <windows.h>

#include <string>

namespace host::win {

// The square's side for WM_DWMSENDICONICTHUMBNAIL: the smaller of lParam's two words, at
// least 1.
int thumbnailSide(LPARAM lParam);

// A 32-bit top-down DIB section of side × side: black, the cover stretched into it when it
// loads, every pixel opaque (DWM reads the alpha). None when GDI has no memory for it.
HBITMAP renderCoverThumbnail(const std::wstring& coverPath, int side);

// The whole answer to the request: the square handed to DWM without a frame, then freed.
void answerThumbnailRequest(HWND window, const std::wstring& coverPath, LPARAM lParam);

// GDI+ for the program's whole run, beside the COM apartment.
class GdiplusSession {
public:
    GdiplusSession();
    ~GdiplusSession();
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;
    bool started() const { return token_ != 0; }

private:
    ULONG_PTR token_ = 0;
};

} // namespace host::win
