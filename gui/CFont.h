// Text: the kit's one typeface (Liberation Sans, metric-compatible with Arial), embedded in the
// module and rasterised in software. A font's height is its cell height in pixels: ascent plus
// descent of the typeface scaled to that many pixels, the sense a positive font height has on
// Windows.
#pragma once

#include "gui/CGuiTypes.h"

class CFont {
public:
    explicit CFont(int height = 12, int weight = 400) : height_(height), weight_(weight) {}
    int getHeight() const { return height_; }
    int getWeight() const { return weight_; }
    bool operator==(const CFont& o) const { return height_ == o.height_ && weight_ == o.weight_; }

private:
    int height_;
    int weight_;
};

// Whether the embedded typeface could be read (text draws nothing otherwise).
bool fontAvailable();
// Width in pixels of `text` (one line) set in `font`.
int textWidth(const char* text, const CFont& font);

// Receives the coverage (1 to 255) of one pixel of a glyph.
typedef void (*CoveragePlot)(void* context, int x, int y, unsigned coverage);
// Rasterises one line of `text` (UTF-8) set in `font`, aligned horizontally and centred vertically in
// `rect`, calling plot(context, x, y, coverage) for every pixel a glyph covers, left to right and
// glyph by glyph. Nothing without the typeface, text or a positive height. CDrawContext::drawString
// draws with it.
void rasterizeText(const char* text, const CRect& rect, const CFont& font, CHoriTxtAlign align, CoveragePlot plot,
                   void* context);
