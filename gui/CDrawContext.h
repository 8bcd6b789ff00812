// A pixel surface of 32-bit pixels (0xAARRGGBB, top row first) and the drawing operations of the
// kit, all in software so that every platform shows the same pixels.
#pragma once

#include <cstdint>
#include <memory>

#include "gui/CFont.h"
#include "gui/CGuiTypes.h"

class CBitmap;

class CDrawContext {
public:
    // A surface of width x height pixels, cleared to black; 0 x 0 if its memory cannot be had.
    CDrawContext(int width, int height);

    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    const std::uint32_t* pixels() const { return pixels_.get(); }
    // The pixel at (x, y); 0 outside the surface.
    std::uint32_t pixel(int x, int y) const;

    // Every drawing operation is limited to the clip rectangle (and the surface).
    void setClipRect(const CRect& clip);
    const CRect& getClipRect() const { return clip_; }
    void resetClipRect();

    void fillRect(const CRect& rect, CColor color);
    // A border one pixel wide just inside `rect`.
    void frameRect(const CRect& rect, CColor color);
    void drawHLine(int x0, int x1, int y, CColor color);  // x0 .. x1-1
    void drawVLine(int x, int y0, int y1, CColor color);  // y0 .. y1-1
    // Copies the part of `bitmap` that starts at `source` into `dest`; nothing where the picture
    // ends. A null or empty picture draws nothing.
    void drawBitmap(const CBitmap* bitmap, const CRect& dest, CPoint source = CPoint());
    // One line of text, aligned horizontally and centred vertically in `rect`, over what is there.
    void drawString(const char* text, const CRect& rect, const CFont& font, CColor color,
                    CHoriTxtAlign align = kCenterText);

private:
    void blend(int x, int y, CColor color, unsigned coverage);

    int width_;
    int height_;
    std::unique_ptr<std::uint32_t[]> pixels_;
    CRect clip_;
};
