/*
 * Answers a thumbnail request by drawing a square picture with GDI and GDI+ and handing it to DWM.
 * The side comes from lParam, the drawing goes through a memory DC, and the pixels are then edited
 * directly. A cover that cannot be loaded leaves the square black, as does GDI+ that has not been
 * started.
 */
#include "cover_thumbnail.h"

#include "win_compat.h"

#include <gdiplus.h>

#include <algorithm>
#include <cstdint>

namespace host::win {

namespace gp = Gdiplus::DllExports;

int thumbnailSide(LPARAM lParam)
{
    const int first = LOWORD(lParam);
    const int second = HIWORD(lParam);
    // Words 200 and 120 give 120, which fits both limits; a zero word gives 1, because a DIB needs
    // a nonzero size.
    return std::max(1, std::min(first, second));
}

HBITMAP renderCoverThumbnail(const std::wstring& coverPath, int side)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits)
        return bitmap;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    if (memory) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        RECT square{0, 0, side, side};
        FillRect(memory, &square, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        if (!coverPath.empty()) {
            Gdiplus::GpBitmap* cover = nullptr;
            if (gp::GdipCreateBitmapFromFile(coverPath.c_str(), &cover) == Gdiplus::Ok && cover) {
                Gdiplus::GpGraphics* graphics = nullptr;
                if (gp::GdipCreateFromHDC(memory, &graphics) == Gdiplus::Ok && graphics) {
                    gp::GdipDrawImageRectI(graphics, cover, 0, 0, side, side);
                    gp::GdipDeleteGraphics(graphics);
                }
                gp::GdipDisposeImage(cover);
            }
        }
        // GDI may batch its drawing; without the flush the direct pixel access below could run
        // before it is finished.
        GdiFlush();
        // The bitmap has to leave the DC before it is used elsewhere or deleted.
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    if (screen)
        ReleaseDC(nullptr, screen);
    // GDI leaves alpha 0, which DWM shows as transparent.
    auto* pixels = static_cast<std::uint32_t*>(bits);
    // 0x00112233 becomes 0xff112233. The casts keep the product from being computed in int.
    for (size_t i = 0; i < size_t(side) * size_t(side); ++i)
        pixels[i] |= 0xff000000u;
    return bitmap;
}

void answerThumbnailRequest(HWND window, const std::wstring& coverPath, LPARAM lParam)
{
    HBITMAP bitmap = renderCoverThumbnail(coverPath, thumbnailSide(lParam));
    if (!bitmap)
        return;
    DwmSetIconicThumbnail(window, bitmap, 0);
    // The caller keeps ownership of the bitmap, whether or not DWM accepted it.
    DeleteObject(bitmap);
}

GdiplusSession::GdiplusSession()
{
    Gdiplus::GdiplusStartupInput input;
    // Token 0 marks a failed start, so the destructor shuts down only what was started.
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok)
        token_ = 0;
}

GdiplusSession::~GdiplusSession()
{
    if (token_)
        Gdiplus::GdiplusShutdown(token_);
}

} // namespace host::win
