#include "Canvas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

float hash2(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFFFF) / float(0xFFFFFF);
}

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

std::vector<int> codepoints(const std::string& s) {
    std::vector<int> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        int cp = extra ? int(c & (0x3F >> extra)) : int(c);
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out.push_back(cp);
    }
    return out;
}

}  // namespace

float noise2(float x, float y) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const float fx = smooth(x - float(xi)), fy = smooth(y - float(yi));
    const float a = hash2(xi, yi), b = hash2(xi + 1, yi), c = hash2(xi, yi + 1), d = hash2(xi + 1, yi + 1);
    return a + (b - a) * fx + (c - a) * fy + (a - b - c + d) * fx * fy;
}

float fbm(float x, float y, int octaves) {
    float sum = 0, amp = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * noise2(x, y);
        total += amp;
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 5.3f;
        amp *= 0.5f;
    }
    return sum / total;
}

Font::Font(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    info_.resize(sizeof(stbtt_fontinfo));
    auto* info = reinterpret_cast<stbtt_fontinfo*>(info_.data());
    if (!stbtt_InitFont(info, data_.data(), stbtt_GetFontOffsetForIndex(data_.data(), 0))) data_.clear();
}

float Font::ascent(float px) const {
    auto* info = reinterpret_cast<const stbtt_fontinfo*>(info_.data());
    int a, d, g;
    stbtt_GetFontVMetrics(info, &a, &d, &g);
    return float(a) * stbtt_ScaleForPixelHeight(info, px);
}

float Font::width(const std::string& text, float px) const {
    float w = 0;
    auto* info = reinterpret_cast<const stbtt_fontinfo*>(info_.data());
    const float s = stbtt_ScaleForPixelHeight(info, px);
    int prev = 0;
    for (int cp : codepoints(text)) {
        if (prev) w += s * float(stbtt_GetCodepointKernAdvance(info, prev, cp));
        int adv, lsb;
        stbtt_GetCodepointHMetrics(info, cp, &adv, &lsb);
        w += s * float(adv);
        prev = cp;
    }
    return w;
}

void Font::render(const std::string& text, float x, float baseline, float px,
                  const std::function<void(int, int, float)>& plot) const {
    if (!plot || !ok()) return;
    auto* info = reinterpret_cast<const stbtt_fontinfo*>(info_.data());
    const float s = stbtt_ScaleForPixelHeight(info, px);
    float pen = x;
    int prev = 0;
    std::vector<unsigned char> bitmap;
    for (int cp : codepoints(text)) {
        if (prev) pen += s * float(stbtt_GetCodepointKernAdvance(info, prev, cp));
        const int ix = int(std::floor(pen));
        const float shiftX = pen - float(ix);
        const int iy = int(std::floor(baseline));
        const float shiftY = baseline - float(iy);
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBoxSubpixel(info, cp, s, s, shiftX, shiftY, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0, gh = y1 - y0;
        if (gw > 0 && gh > 0) {
            bitmap.assign(std::size_t(gw) * gh, 0);
            stbtt_MakeCodepointBitmapSubpixel(info, bitmap.data(), gw, gh, gw, s, s, shiftX, shiftY, cp);
            for (int y = 0; y < gh; ++y)
                for (int xx = 0; xx < gw; ++xx)
                    if (bitmap[std::size_t(y) * gw + xx]) plot(ix + x0 + xx, iy + y0 + y, bitmap[std::size_t(y) * gw + xx] / 255.0f);
        }
        int adv, lsb;
        stbtt_GetCodepointHMetrics(info, cp, &adv, &lsb);
        pen += s * float(adv);
        prev = cp;
    }
}

Canvas::Canvas(int w, int h, Rgb fill) : w_(w), h_(h), px_(std::size_t(w) * h, fill) {}

void Canvas::blend(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0) return;
    a = std::min(a, 1.0f);
    Rgb& d = at(x, y);
    d = mix(d, c, a);
}

void Canvas::shade(const std::function<Rgb(float, float)>& f) {
    for (int y = 0; y < h_; ++y)
        for (int x = 0; x < w_; ++x) at(x, y) = f(x + 0.5f, y + 0.5f);
}

void Canvas::fill(int x0, int y0, int x1, int y1, const std::function<bool(float, float)>& inside,
                  const std::function<Rgb(float, float)>& color, float alpha) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w_);
    y1 = std::min(y1, h_);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            int n = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
            if (n) blend(x, y, color(x + 0.5f, y + 0.5f), alpha * n / 16.0f);
        }
}

void Canvas::fill(int x0, int y0, int x1, int y1, const std::function<bool(float, float)>& inside, Rgb color,
                  float alpha) {
    fill(x0, y0, x1, y1, inside, [color](float, float) { return color; }, alpha);
}

void Canvas::rect(float x0, float y0, float x1, float y1, Rgb c, float alpha) {
    fill(int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)), int(std::ceil(y1)),
         [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, c, alpha);
}

void Canvas::frame(float x0, float y0, float x1, float y1, float wd, Rgb c, float alpha) {
    rect(x0, y0, x1, y0 + wd, c, alpha);
    rect(x0, y1 - wd, x1, y1, c, alpha);
    rect(x0, y0 + wd, x0 + wd, y1 - wd, c, alpha);
    rect(x1 - wd, y0 + wd, x1, y1 - wd, c, alpha);
}

void Canvas::disc(float cx, float cy, float r, Rgb c, float alpha) {
    fill(int(cx - r - 1), int(cy - r - 1), int(cx + r + 2), int(cy + r + 2),
         [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, c, alpha);
}

void Canvas::line(float x0, float y0, float x1, float y1, float wd, Rgb c, float alpha) {
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    const float hw = wd / 2;
    fill(int(std::min(x0, x1) - wd - 1), int(std::min(y0, y1) - wd - 1), int(std::max(x0, x1) + wd + 2),
         int(std::max(y0, y1) + wd + 2),
         [=](float x, float y) {
             float t = len2 > 0 ? ((x - x0) * dx + (y - y0) * dy) / len2 : 0;
             t = std::min(std::max(t, 0.0f), 1.0f);
             const float px = x0 + t * dx - x, py = y0 + t * dy - y;
             return px * px + py * py <= hw * hw;
         },
         c, alpha);
}

void Canvas::text(const Font& font, const std::string& s, float x, float baseline, float px, Rgb c, Align align,
                  float alpha) {
    if (align != Align::Left) {
        const float w = font.width(s, px);
        x -= align == Align::Center ? w / 2 : w;
    }
    font.render(s, x, baseline, px, [&](int ix, int iy, float a) { blend(ix, iy, c, a * alpha); });
}

void Canvas::engraved(const Font& font, const std::string& s, float x, float baseline, float px, Rgb c, Align align) {
    text(font, s, x + 1, baseline + 1.5f, px, rgb(10, 5, 2), align, 0.7f);
    text(font, s, x, baseline, px, c, align);
}

bool Canvas::writeBmp(const std::string& path) const {
    const int stride = (w_ * 3 + 3) & ~3;
    const std::uint32_t imageSize = std::uint32_t(stride) * h_;
    unsigned char header[54] = {'B', 'M'};
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(2, 54 + imageSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w_));
    put32(22, std::uint32_t(h_));
    header[26] = 1;
    header[28] = 24;
    put32(34, imageSize);
    put32(38, 2835);
    put32(42, 2835);
    std::vector<unsigned char> data(imageSize, 0);
    auto q = [](float v) { return static_cast<unsigned char>(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f)); };
    for (int y = 0; y < h_; ++y) {
        unsigned char* row = data.data() + std::size_t(h_ - 1 - y) * stride;
        for (int x = 0; x < w_; ++x) {
            const Rgb c = get(x, y);
            row[x * 3 + 0] = q(c.b);
            row[x * 3 + 1] = q(c.g);
            row[x * 3 + 2] = q(c.r);
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(header, 1, 54, f) == 54 && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}
