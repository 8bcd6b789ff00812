#include "gui/CDrawContext.h"

#include <algorithm>
#include <new>

#include "gui/CBitmap.h"

CDrawContext::CDrawContext(int width, int height) : width_(0), height_(0) {
    if (width > 0 && height > 0) {
        pixels_.reset(new (std::nothrow) std::uint32_t[std::size_t(width) * std::size_t(height)]);
        if (pixels_) {
            width_ = width;
            height_ = height;
            std::fill(pixels_.get(), pixels_.get() + std::size_t(width) * std::size_t(height), 0xFF000000u);
        }
    }
    resetClipRect();
}

std::uint32_t CDrawContext::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
}

void CDrawContext::setClipRect(const CRect& clip) { clip_ = clip.intersect(CRect(0, 0, width_, height_)); }

void CDrawContext::resetClipRect() { clip_ = CRect(0, 0, width_, height_); }

void CDrawContext::fillRect(const CRect& rect, CColor color) {
    const CRect r = rect.intersect(clip_);
    if (r.isEmpty()) return;
    if (color.alpha == 255) {
        const std::uint32_t p = color.pixel();
        for (int y = r.top; y < r.bottom; ++y)
            std::fill(pixels_.get() + std::size_t(y) * width_ + r.left, pixels_.get() + std::size_t(y) * width_ + r.right, p);
        return;
    }
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) blend(x, y, color, 255);
}

void CDrawContext::drawHLine(int x0, int x1, int y, CColor color) { fillRect(CRect(x0, y, x1, y + 1), color); }

void CDrawContext::drawVLine(int x, int y0, int y1, CColor color) { fillRect(CRect(x, y0, x + 1, y1), color); }

void CDrawContext::frameRect(const CRect& rect, CColor color) {
    if (rect.isEmpty()) return;
    drawHLine(rect.left, rect.right, rect.top, color);
    drawHLine(rect.left, rect.right, rect.bottom - 1, color);
    drawVLine(rect.left, rect.top + 1, rect.bottom - 1, color);
    drawVLine(rect.right - 1, rect.top + 1, rect.bottom - 1, color);
}

void CDrawContext::drawBitmap(const CBitmap* bitmap, const CRect& dest, CPoint source) {
    if (!bitmap || bitmap->isEmpty()) return;
    // The picture's extent placed so that its pixel `source` lands on dest's top-left corner.
    const CRect picture(dest.left - source.x, dest.top - source.y, dest.left - source.x + bitmap->getWidth(),
                        dest.top - source.y + bitmap->getHeight());
    const CRect r = dest.intersect(picture).intersect(clip_);
    if (r.isEmpty()) return;
    for (int y = r.top; y < r.bottom; ++y) {
        const std::uint32_t* src = bitmap->pixels() + std::size_t(y - picture.top) * bitmap->getWidth() + (r.left - picture.left);
        std::copy(src, src + r.width(), pixels_.get() + std::size_t(y) * width_ + r.left);
    }
}

void CDrawContext::blend(int x, int y, CColor color, unsigned coverage) {
    if (!clip_.pointInside(CPoint(x, y))) return;
    const unsigned a = coverage * color.alpha / 255;
    if (a == 0) return;
    std::uint32_t& d = pixels_[std::size_t(y) * width_ + x];
    const unsigned dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
    const unsigned r = (color.red * a + dr * (255 - a) + 127) / 255;
    const unsigned g = (color.green * a + dg * (255 - a) + 127) / 255;
    const unsigned b = (color.blue * a + db * (255 - a) + 127) / 255;
    d = 0xFF000000u | (r << 16) | (g << 8) | b;
}

void CDrawContext::drawString(const char* text, const CRect& rect, const CFont& font, CColor color,
                              CHoriTxtAlign align) {
    if (!pixels_) return;
    struct Pen {
        CDrawContext* context;
        CColor color;
    } pen{this, color};
    rasterizeText(text, rect, font, align,
                  [](void* p, int x, int y, unsigned coverage) {
                      Pen& pen = *static_cast<Pen*>(p);
                      pen.context->blend(x, y, pen.color, coverage);
                  },
                  &pen);
}
