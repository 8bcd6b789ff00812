// Text measuring and rasterising with stb_truetype over the embedded typeface.
#include "gui/CFont.h"

#include <cmath>
#include <cstddef>
#include <vector>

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

// The typeface's bytes, generated from the font file at build time.
extern "C" const unsigned char* miraluthUiFont(int id, std::size_t* size);

namespace {

struct Typeface {
    stbtt_fontinfo info{};
    bool ok = false;
    int ascent = 0;
    int descent = 0;

    Typeface() {
        std::size_t size = 0;
        const unsigned char* data = miraluthUiFont(0, &size);
        if (!data || size == 0) return;
        const int offset = stbtt_GetFontOffsetForIndex(data, 0);
        if (offset < 0 || !stbtt_InitFont(&info, data, offset)) return;
        int lineGap = 0;
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
        ok = true;
    }
    float scale(const CFont& font) const { return stbtt_ScaleForPixelHeight(&info, float(font.getHeight())); }
};

const Typeface& typeface() {
    static const Typeface face;
    return face;
}

// Next code point of a UTF-8 text; malformed bytes read as '?'.
int nextCodepoint(const unsigned char*& p) {
    const unsigned c = *p++;
    if (c < 0x80) return int(c);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) return '?';
    int cp = int(c & (0x3F >> extra));
    for (int i = 0; i < extra; ++i) {
        if ((*p & 0xC0) != 0x80) return '?';
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

// Walks the glyphs of `text`, calling fn(codepoint, penX) with the pen position in pixels.
template <typename Fn>
float layout(const Typeface& face, const char* text, float scale, Fn fn) {
    float pen = 0.0f;
    int previous = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        const int cp = nextCodepoint(p);
        if (previous) pen += scale * float(stbtt_GetCodepointKernAdvance(&face.info, previous, cp));
        fn(cp, pen);
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&face.info, cp, &advance, &bearing);
        pen += scale * float(advance);
        previous = cp;
    }
    return pen;
}

}  // namespace

bool fontAvailable() { return typeface().ok; }

int textWidth(const char* text, const CFont& font) {
    const Typeface& face = typeface();
    if (!face.ok || !text || font.getHeight() <= 0) return 0;
    return int(std::ceil(layout(face, text, face.scale(font), [](int, float) {})));
}

void rasterizeText(const char* text, const CRect& rect, const CFont& font, CHoriTxtAlign align, CoveragePlot plot,
                   void* context) {
    const Typeface& face = typeface();
    if (!face.ok || !text || !*text || font.getHeight() <= 0) return;
    const float scale = face.scale(font);
    const float width = layout(face, text, scale, [](int, float) {});
    float x0 = float(rect.left);
    if (align == kCenterText) x0 = float(rect.left) + (float(rect.width()) - width) / 2.0f;
    if (align == kRightText) x0 = float(rect.right) - width;
    x0 = std::floor(x0 + 0.5f);
    const float cell = scale * float(face.ascent - face.descent);
    const int baseline = int(std::floor(float(rect.top) + (float(rect.height()) - cell) / 2.0f + scale * float(face.ascent) + 0.5f));

    std::vector<unsigned char> glyph;
    layout(face, text, scale, [&](int cp, float pen) {
        const float gx = x0 + pen;
        const int ix = int(std::floor(gx));
        const float shift = gx - float(ix);
        int bx0, by0, bx1, by1;
        stbtt_GetCodepointBitmapBoxSubpixel(&face.info, cp, scale, scale, shift, 0.0f, &bx0, &by0, &bx1, &by1);
        const int gw = bx1 - bx0, gh = by1 - by0;
        if (gw <= 0 || gh <= 0) return;
        glyph.assign(std::size_t(gw) * std::size_t(gh), 0);
        stbtt_MakeCodepointBitmapSubpixel(&face.info, glyph.data(), gw, gh, gw, scale, scale, shift, 0.0f, cp);
        for (int y = 0; y < gh; ++y)
            for (int x = 0; x < gw; ++x) {
                const unsigned coverage = glyph[std::size_t(y) * gw + x];
                if (coverage) plot(context, ix + bx0 + x, baseline + by0 + y, coverage);
            }
    });
}
