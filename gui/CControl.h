// Views and controls. A view occupies a rectangle of the frame and draws itself there; a control
// is a view with a value, a tag and a listener to which it reports the changes the user makes.
#pragma once

#include <atomic>

#include "gui/CGuiTypes.h"
#include "vst2/aeffect.h"

class CBitmap;
class CControl;
class CDrawContext;
class CFrame;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    // Called after the user has changed `control`'s value. `context` is the frame's drawing context
    // for an immediate redraw, or null (a change made by a key press).
    virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
};

class CView {
public:
    explicit CView(const CRect& size);
    virtual ~CView();

    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;

    const CRect& getViewSize() const { return size_; }
    // The area the view paints (its rectangle, unless it says otherwise).
    virtual CRect drawBounds() const { return size_; }
    virtual void draw(CDrawContext* context) = 0;

    // Input, in frame coordinates; `buttons` carries CButtonState bits.
    virtual bool wantsMouse() const { return false; }
    virtual bool hitTest(CPoint where) const { return size_.pointInside(where); }
    virtual void onMouseDown(CDrawContext* /*context*/, CPoint /*where*/, int /*buttons*/) {}
    virtual void onMouseMoved(CDrawContext* /*context*/, CPoint /*where*/, int /*buttons*/) {}
    virtual void onMouseUp(CDrawContext* /*context*/, CPoint /*where*/, int /*buttons*/) {}
    // True while the press that reached the view goes on acting on it (a drag): the window then
    // holds the mouse for it until the release.
    virtual bool holdsMouse() const { return false; }
    // One notch of the mouse wheel over the view (+1 up, -1 down); true when the view took it.
    virtual bool onWheel(CDrawContext* /*context*/, CPoint /*where*/, int /*notches*/, int /*buttons*/) {
        return false;
    }
    virtual bool wantsKeys() const { return false; }
    virtual VstInt32 onKeyDown(VstKeyCode& /*key*/) { return -1; }

    // Changed since it was last drawn whole. Safe to call from any thread.
    bool isDirty() const { return dirty_.load(std::memory_order_relaxed); }
    void setDirty(bool state = true) { dirty_.store(state, std::memory_order_relaxed); }
    // Draws the view now through `context` if it changed since it was last drawn.
    void redrawIfDirty(CDrawContext* context);

    CFrame* getFrame() const { return frame_; }
    void attached(CFrame* frame) { frame_ = frame; }

protected:
    CRect size_;
    CFrame* frame_ = nullptr;
    std::atomic<bool> dirty_{true};
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener, int tag, CBitmap* background = nullptr);
    ~CControl() override;

    // Stores the value and marks the control changed when it differs. Safe from any thread.
    virtual void setValue(float value);
    float getValue() const { return value_.load(std::memory_order_relaxed); }
    void setDefaultValue(float value) { defaultValue_ = value; }
    float getDefaultValue() const { return defaultValue_; }
    void setMin(float value) { min_ = value; }
    void setMax(float value) { max_ = value; }
    float getMin() const { return min_; }
    float getMax() const { return max_; }
    // The value limited to [min, max]; NaN reads as min.
    float boundedValue() const;

    int getTag() const { return tag_; }
    CControlListener* getListener() const { return listener_; }
    CBitmap* getBackground() const { return background_; }
    // Replaces the control's picture: takes a reference to the new one, gives back the old one.
    void setBackground(CBitmap* bitmap);

    bool wantsMouse() const override { return true; }

protected:
    // Tells the listener, if any, that the user changed the value (not once the frame is closed).
    void notifyListener(CDrawContext* context);
    // audioMasterBeginEdit / audioMasterEndEdit with the tag, through the frame's editor.
    void beginEdit();
    void endEdit();

    CControlListener* listener_;
    int tag_;
    CBitmap* background_ = nullptr;
    std::atomic<float> value_{0.0f};
    float defaultValue_ = 0.5f;
    float min_ = 0.0f;
    float max_ = 1.0f;
};
