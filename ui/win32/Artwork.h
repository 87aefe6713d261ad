#pragma once
// The window's pictures as GDI bitmaps: 32-bit, top-down, with
// premultiplied alpha, ready for AlphaBlend.
#include <windows.h>

namespace halvex {

class Picture {
public:
    Picture() = default;
    // Loads RCDATA resource id (raw RGBA, width x height); an empty picture
    // when the resource is missing or has the wrong size.
    Picture(int id, int width, int height);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;

    bool empty() const { return bitmap_ == nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Draws the whole picture into dest (scaled), blending over what is
    // there.
    void draw(HDC dc, const RECT& dest) const;
    // Draws the part src of the picture into dest (scaled), blending.
    void drawPart(HDC dc, const RECT& dest, const RECT& src) const;

private:
    HBITMAP bitmap_ = nullptr;
    int width_ = 0, height_ = 0;
};

// The application icon at the given square size, from icon resource 128.
HICON loadApplicationIcon(int size);

}  // namespace halvex
