// Sliders: a handle picture that moves over a track picture. The value (in [min, max], 0 and 1
// unless set otherwise) follows the pointer while the left button is held; Shift makes the handle
// move at a tenth of the pointer's rate; a Control-click sets the default value. The arrow keys
// move a slider that holds the keyboard focus (or the frame's last slider) by a tenth, a hundredth
// with Shift. A wheel notch over the slider moves it by a hundredth of its range (a thousandth
// with Shift), up for a notch up, inside a begin and an end edit of its own.
#pragma once

#include "gui/CControl.h"

enum CSliderStyle : int {
    kHorizontal = 1 << 0,
    kVertical = 1 << 1,
    kLeft = 1 << 2,    // horizontal: minimum at the left
    kRight = 1 << 3,   // horizontal: minimum at the right
    kTop = 1 << 4,     // vertical: minimum at the top
    kBottom = 1 << 5,  // vertical: minimum at the bottom
};

class CSlider : public CControl {
public:
    // minPos and maxPos bound the handle's leading edge (its top, or its left edge), in frame
    // coordinates; `offset` is where in `background` drawing starts.
    CSlider(const CRect& size, CControlListener* listener, int tag, int minPos, int maxPos, CBitmap* handle,
            CBitmap* background, CPoint offset = CPoint(), int style = kLeft | kHorizontal);
    ~CSlider() override;

    // Where the handle sits across the travel, from the slider's left (or top) edge.
    void setOffsetHandle(CPoint offset) { offsetHandle_ = offset; setDirty(); }
    CPoint getOffsetHandle() const { return offsetHandle_; }
    int getStyle() const { return style_; }
    // The handle's leading edge for the current value (or for `value`), in frame coordinates:
    // minPos + trunc((maxPos - minPos) x share), the share being the value's place on the scale
    // (0 at the minimum, 1 at the maximum), or 1 minus that when the minimum lies at maxPos.
    int handlePosition() const;
    int positionFor(float value) const;
    CRect handleRect() const;
    bool isDragging() const { return dragging_; }

    void draw(CDrawContext* context) override;
    void onMouseDown(CDrawContext* context, CPoint where, int buttons) override;
    void onMouseMoved(CDrawContext* context, CPoint where, int buttons) override;
    void onMouseUp(CDrawContext* context, CPoint where, int buttons) override;
    bool holdsMouse() const override { return dragging_; }
    bool onWheel(CDrawContext* context, CPoint where, int notches, int buttons) override;
    bool wantsKeys() const override { return true; }
    VstInt32 onKeyDown(VstKeyCode& key) override;

private:
    bool vertical() const { return (style_ & kVertical) != 0; }
    // True when the minimum lies at maxPos (bottom or right).
    bool inverted() const { return vertical() ? (style_ & kTop) == 0 : (style_ & kRight) != 0; }
    int handleLength() const;
    float valueAt(float position) const;
    void dragTo(CDrawContext* context, CPoint where, int buttons);

    CBitmap* handle_ = nullptr;
    int minPos_;
    int maxPos_;
    CPoint offset_;
    CPoint offsetHandle_;
    int style_;
    bool dragging_ = false;
    float dragPosition_ = 0.0f;  // the handle's leading edge during a drag, unrounded
    int lastPointer_ = 0;
};

class CVerticalSlider : public CSlider {
public:
    CVerticalSlider(const CRect& size, CControlListener* listener, int tag, int minPos, int maxPos, CBitmap* handle,
                    CBitmap* background, CPoint offset = CPoint(), int style = kBottom)
        : CSlider(size, listener, tag, minPos, maxPos, handle, background, offset, (style & ~kHorizontal) | kVertical) {}
};

class CHorizontalSlider : public CSlider {
public:
    CHorizontalSlider(const CRect& size, CControlListener* listener, int tag, int minPos, int maxPos, CBitmap* handle,
                      CBitmap* background, CPoint offset = CPoint(), int style = kLeft)
        : CSlider(size, listener, tag, minPos, maxPos, handle, background, offset, (style & ~kVertical) | kHorizontal) {}
};
