#include "gui/CParamDisplay.h"

#include <cstdio>

#include "gui/CDrawContext.h"

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, int style)
    : CControl(size, nullptr, -1, background), style_(style) {}

void CParamDisplay::getDisplayText(char* text) const {
    text[0] = 0;
    if (convert_)
        convert_(getValue(), text);
    else
        std::snprintf(text, kDisplayTextSize, "%2.2f", double(getValue()));
    text[kDisplayTextSize - 1] = 0;
}

void CParamDisplay::draw(CDrawContext* context) {
    char text[kDisplayTextSize];
    getDisplayText(text);
    drawBox(context, text);
}

void CParamDisplay::drawBox(CDrawContext* context, const char* text) {
    if (style_ & kNoDrawStyle) return;
    const CRect& r = size_;
    if (background_)
        context->drawBitmap(background_, r);
    else
        context->fillRect(r, backColor_);
    if (style_ & (k3DIn | k3DOut)) {
        const CColor topLeft = (style_ & k3DIn) ? shadowColor_ : frameColor_;
        const CColor bottomRight = (style_ & k3DIn) ? frameColor_ : shadowColor_;
        context->drawHLine(r.left, r.right, r.top, topLeft);
        context->drawVLine(r.left, r.top, r.bottom, topLeft);
        context->drawHLine(r.left, r.right, r.bottom - 1, bottomRight);
        context->drawVLine(r.right - 1, r.top, r.bottom, bottomRight);
    } else if (!(style_ & kNoFrame)) {
        context->frameRect(r, frameColor_);
    }
    if (style_ & kNoTextStyle) return;
    if (style_ & kShadowText) {
        CRect shadow = r;
        shadow.offset(1, 1);
        context->drawString(text, shadow, font_, shadowColor_, align_);
    }
    context->drawString(text, r, font_, fontColor_, align_);
}
