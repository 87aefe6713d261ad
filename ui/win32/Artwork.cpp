/*
 * Turns raw RGBA resources into bitmaps that a Picture owns and blends onto a device context. The
 * constructor sets the members only after the last pixel is converted, so a failed load leaves an
 * empty picture of size 0 x 0, which draws nothing. Moving hands the bitmap over, so one object
 * deletes it.
 */
#include "ui/win32/Artwork.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "ui/win32/ResourceIds.h"

namespace halvex {

Picture::Picture(int id, int width, int height) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return;
    const DWORD size = SizeofResource(nullptr, found);
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* rgba = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    // This exact size bounds the loop below: 32-bit rows have no padding, so one index fits both
    // buffers.
    if (!rgba || size != static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4) return;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, like the raw rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) return;
    auto* out = static_cast<uint8_t*>(bits);
    for (size_t i = 0; i < size; i += 4) {
        // Adding 127 rounds to nearest: colour 201 at alpha 128 gives 25855 / 255 = 101, where
        // plain division gives 100.
        const unsigned a = rgba[i + 3];
        // BGRA, premultiplied, as AlphaBlend wants it.
        out[i + 0] = static_cast<uint8_t>((rgba[i + 2] * a + 127) / 255);
        out[i + 1] = static_cast<uint8_t>((rgba[i + 1] * a + 127) / 255);
        out[i + 2] = static_cast<uint8_t>((rgba[i + 0] * a + 127) / 255);
        out[i + 3] = static_cast<uint8_t>(a);
    }
    GdiFlush();
    bitmap_ = bitmap;
    width_ = width;
    height_ = height;
}

Picture::~Picture() {
    if (bitmap_) DeleteObject(bitmap_);
}

Picture::Picture(Picture&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)), width_(other.width_), height_(other.height_) {}

Picture& Picture::operator=(Picture&& other) noexcept {
    // Without this check, self-assignment would delete the bitmap it goes on to keep.
    if (this != &other) {
        if (bitmap_) DeleteObject(bitmap_);
        bitmap_ = std::exchange(other.bitmap_, nullptr);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

void Picture::draw(HDC dc, const RECT& dest) const { drawPart(dc, dest, RECT{0, 0, width_, height_}); }

void Picture::drawPart(HDC dc, const RECT& dest, const RECT& src) const {
    if (!bitmap_) return;
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap_);
    // Constant alpha 255 leaves the blending to each pixel's own alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, source, src.left, src.top,
               src.right - src.left, src.bottom - src.top, blend);
    // Deselects bitmap_, since GDI does not delete a bitmap still selected into a device context.
    SelectObject(source, old);
    DeleteDC(source);
}

// Loaded without LR_SHARED, so the caller owns the icon and ends it with DestroyIcon; null on
// failure.
HICON loadApplicationIcon(int size) {
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(HALVEX_ICON_APP), IMAGE_ICON, size, size, 0));
}

}  // namespace halvex
