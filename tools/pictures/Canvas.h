// A small software canvas for drawing the editor's pictures: float RGB pixels, anti-aliased shapes
// by supersampling, text with stb_truetype, and 24-bit BMP output.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Rgb {
    float r = 0, g = 0, b = 0;
};

inline Rgb rgb(int r, int g, int b) { return Rgb{r / 255.0f, g / 255.0f, b / 255.0f}; }
inline Rgb mix(Rgb a, Rgb b, float t) { return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
inline Rgb scale(Rgb a, float k) { return Rgb{a.r * k, a.g * k, a.b * k}; }

// Smooth value noise in [0, 1], deterministic.
float noise2(float x, float y);
// Sum of octaves of noise2, in [0, 1].
float fbm(float x, float y, int octaves);

class Font {
public:
    explicit Font(const std::string& path);
    bool ok() const { return !data_.empty(); }
    // Width in pixels of `text` at a cell height of `px`.
    float width(const std::string& text, float px) const;
    // Calls plot(x, y, coverage 0..1) for every covered pixel of `text` with its baseline at
    // (x, baseline).
    void render(const std::string& text, float x, float baseline, float px,
                const std::function<void(int, int, float)>& plot) const;
    float ascent(float px) const;

private:
    std::vector<unsigned char> data_;
    std::vector<unsigned char> info_;  // an stbtt_fontinfo
};

enum class Align { Left, Center, Right };

class Canvas {
public:
    Canvas(int w, int h, Rgb fill = Rgb{});
    int w() const { return w_; }
    int h() const { return h_; }
    Rgb& at(int x, int y) { return px_[std::size_t(y) * w_ + x]; }
    Rgb get(int x, int y) const { return px_[std::size_t(y) * w_ + x]; }
    void blend(int x, int y, Rgb c, float a);
    // Every pixel: colour = f(x + 0.5, y + 0.5).
    void shade(const std::function<Rgb(float, float)>& f);
    // Fills the shape `inside` (tested at 4 x 4 points a pixel) within the box, at opacity `alpha`,
    // with the colour `color(x, y)`.
    void fill(int x0, int y0, int x1, int y1, const std::function<bool(float, float)>& inside,
              const std::function<Rgb(float, float)>& color, float alpha = 1.0f);
    void fill(int x0, int y0, int x1, int y1, const std::function<bool(float, float)>& inside, Rgb color,
              float alpha = 1.0f);
    void rect(float x0, float y0, float x1, float y1, Rgb c, float alpha = 1.0f);
    void frame(float x0, float y0, float x1, float y1, float width, Rgb c, float alpha = 1.0f);
    void disc(float cx, float cy, float r, Rgb c, float alpha = 1.0f);
    void line(float x0, float y0, float x1, float y1, float width, Rgb c, float alpha = 1.0f);
    // Text with its baseline at `baseline`; x is the left end, centre or right end per `align`.
    void text(const Font& font, const std::string& s, float x, float baseline, float px, Rgb c,
              Align align = Align::Left, float alpha = 1.0f);
    // Text with a soft dark shadow below it.
    void engraved(const Font& font, const std::string& s, float x, float baseline, float px, Rgb c,
                  Align align = Align::Left);
    bool writeBmp(const std::string& path) const;

private:
    int w_, h_;
    std::vector<Rgb> px_;
};
