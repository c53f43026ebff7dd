/*
 * Checks how a cover image becomes a square 32-bit bitmap: the side taken from a packed size, the
 * black square when no image can be read, and the scaling of a real picture. The rendering tests
 * keep a GdiplusSession alive throughout, since GDI+ calls work only between its startup and
 * shutdown, and writeRedBluePng depends on that as well. Results are judged by pixels that
 * readBack copies out of the bitmap.
 */
#include "cover_thumbnail.h"

#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace gp = Gdiplus::DllExports;

std::wstring tempFile(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // GetTempPathW returns the folder with a trailing backslash, so the name can follow directly.
    return std::wstring(folder) + name;
}

// A 500 × 300 PNG, red on the left half, blue on the right.
bool writeRedBluePng(const std::wstring& path)
{
    const int width = 500, height = 300;
    std::vector<std::uint32_t> pixels(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = x < width / 2 ? 0xffff0000u : 0xff0000ffu;
    // GDI+ works on the caller's pixel memory here and does not copy it, so the vector must stay
    // alive until the image is disposed. One row is 500 * 4 = 2000 bytes.
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (gp::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &bitmap)
        != Gdiplus::Ok)
        return false;
    const CLSID png{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    const bool saved = gp::GdipSaveImageToFile(bitmap, path.c_str(), &png, nullptr) == Gdiplus::Ok;
    gp::GdipDisposeImage(bitmap);
    return saved;
}

// The pixels as 0xAARRGGBB, top row first.
std::vector<std::uint32_t> readBack(HBITMAP bitmap, int side)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = side;
    // A negative height asks for rows from the top down, so pixel (x, y) is at y * side + x; a
    // positive one would deliver the bottom row first.
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(size_t(side) * side);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, UINT(side), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GetDIBits returns the number of rows copied. An incomplete copy becomes an empty vector,
    // which callers detect by its size.
    if (rows != side)
        pixels.clear();
    return pixels;
}

} // namespace

TEST(CoverThumbnail, TheSideIsTheSmallerWordAndAtLeastOne)
{
    // The words are unsigned: read as signed, 65535 would be -1 and end up as 1. A zero in either
    // word is raised to 1.
    const struct {
        WORD low, high;
        int side;
    } cases[] = {{200, 120, 120}, {120, 200, 120}, {0, 0, 1}, {0, 50, 1}, {65535, 65535, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(host::win::thumbnailSide(MAKELPARAM(c.low, c.high)), c.side) << c.low << " x " << c.high;
}

TEST(CoverThumbnail, WithoutAReadableImageTheSquareIsOpaqueBlack)
{
    const host::win::GdiplusSession gdiplus;
    ASSERT_TRUE(gdiplus.started());
    const std::wstring text = tempFile(L"zorvik_cover.txt");
    FILE* file = _wfopen(text.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fputs("kein Bild", file);
    std::fclose(file);
    // No path, a missing file, a web address and a file that opens but holds no image: each must
    // still yield a bitmap, not null.
    for (const std::wstring& path : {std::wstring(), tempFile(L"zorvik_missing.png"),
                                     std::wstring(L"https://radio.example/logo.png"), text}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        HBITMAP bitmap = host::win::renderCoverThumbnail(path, 16);
        ASSERT_NE(bitmap, nullptr);
        const std::vector<std::uint32_t> pixels = readBack(bitmap, 16);
        // The caller owns the bitmap. It is freed before the assertions, which could leave the
        // test early.
        DeleteObject(bitmap);
        ASSERT_EQ(pixels.size(), 16u * 16u);
        // Black with full alpha differs from zeroed memory, whose alpha would be 0.
        for (std::uint32_t pixel : pixels)
            ASSERT_EQ(pixel, 0xff000000u);
    }
    DeleteFileW(text.c_str());
}

TEST(CoverThumbnail, TheCoverIsStretchedIntoTheSquareAndOpaque)
{
    const host::win::GdiplusSession gdiplus;
    ASSERT_TRUE(gdiplus.started());
    const std::wstring cover = tempFile(L"zorvik_red_blue.png");
    ASSERT_TRUE(writeRedBluePng(cover));
    const int side = host::win::thumbnailSide(MAKELPARAM(200, 120));
    ASSERT_EQ(side, 120);
    HBITMAP bitmap = host::win::renderCoverThumbnail(cover, side);
    ASSERT_NE(bitmap, nullptr);
    BITMAP shape{};
    GetObjectW(bitmap, sizeof(shape), &shape);
    EXPECT_EQ(shape.bmWidth, 120);
    EXPECT_EQ(shape.bmHeight, 120);
    EXPECT_EQ(shape.bmBitsPixel, 32);
    const std::vector<std::uint32_t> pixels = readBack(bitmap, side);
    DeleteObject(bitmap);
    DeleteFileW(cover.c_str());
    ASSERT_EQ(pixels.size(), size_t(side) * side);
    // The 500 x 300 picture fills all 120 rows, with the colour edge at 250 * 120 / 500 = 60, well
    // away from columns 20 and 100. Keeping the proportions would give only 72 rows and leave 5
    // and 114 in the empty bands.
    for (int y : {5, 60, 114}) {
        const std::uint32_t left = pixels[size_t(y) * side + 20];
        const std::uint32_t right = pixels[size_t(y) * side + 100];
        EXPECT_EQ(left >> 24, 0xffu);
        EXPECT_EQ(right >> 24, 0xffu);
        // Loose bounds leave room for the interpolation done while scaling.
        EXPECT_GT((left >> 16) & 0xff, 200u) << std::hex << left;
        EXPECT_LT(left & 0xff, 50u) << std::hex << left;
        EXPECT_GT(right & 0xff, 200u) << std::hex << right;
        EXPECT_LT((right >> 16) & 0xff, 50u) << std::hex << right;
    }
}
