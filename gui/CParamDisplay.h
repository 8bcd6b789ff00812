// A box that shows a control value as one line of text.
#pragma once

#include "gui/CControl.h"
#include "gui/CFont.h"

// Drawing styles of a display (and of a menu box).
enum CDisplayStyle : int {
    kShadowText = 1 << 0,   // text with a shadow one pixel down and right
    k3DIn = 1 << 1,         // sunken edge: dark top-left, light bottom-right
    k3DOut = 1 << 2,        // raised edge: light top-left, dark bottom-right
    kNoTextStyle = 1 << 3,  // no text
    kNoDrawStyle = 1 << 4,  // nothing at all
    kNoFrame = 1 << 5,      // no border
};

// Writes the text for `value` into `text`, a buffer of kDisplayTextSize characters that the
// display empties before the call.
typedef void (*CValueToString)(float value, char* text);
constexpr int kDisplayTextSize = 256;

class CParamDisplay : public CControl {
public:
    explicit CParamDisplay(const CRect& size, CBitmap* background = nullptr, int style = 0);

    void setFont(const CFont& font) { font_ = font; setDirty(); }
    const CFont& getFont() const { return font_; }
    void setFontColor(CColor color) { fontColor_ = color; setDirty(); }
    CColor getFontColor() const { return fontColor_; }
    void setBackColor(CColor color) { backColor_ = color; setDirty(); }
    CColor getBackColor() const { return backColor_; }
    // The border (and the light edge of a raised or sunken box).
    void setFrameColor(CColor color) { frameColor_ = color; setDirty(); }
    CColor getFrameColor() const { return frameColor_; }
    // The text shadow (and the dark edge of a raised or sunken box).
    void setShadowColor(CColor color) { shadowColor_ = color; setDirty(); }
    CColor getShadowColor() const { return shadowColor_; }
    void setHoriAlign(CHoriTxtAlign align) { align_ = align; setDirty(); }
    void setStyle(int style) { style_ = style; setDirty(); }
    int getStyle() const { return style_; }
    void setStringConvert(CValueToString convert) { convert_ = convert; setDirty(); }

    // The text the display shows for its current value (at most kDisplayTextSize - 1 characters).
    virtual void getDisplayText(char* text) const;

    void draw(CDrawContext* context) override;
    bool wantsMouse() const override { return false; }

protected:
    void drawBox(CDrawContext* context, const char* text);

    CFont font_{12};
    CColor fontColor_{255, 255, 255};
    CColor backColor_{0, 0, 0};
    CColor frameColor_{0, 0, 0};
    CColor shadowColor_{0, 0, 0};
    CHoriTxtAlign align_ = kCenterText;
    int style_;
    CValueToString convert_ = nullptr;
};
