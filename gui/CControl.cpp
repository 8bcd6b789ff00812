#include "gui/CControl.h"

#include <cmath>

#include "gui/AEffGUIEditor.h"
#include "gui/CBitmap.h"
#include "gui/CFrame.h"

CView::CView(const CRect& size) : size_(size) {}

CView::~CView() = default;

void CView::redrawIfDirty(CDrawContext* context) {
    if (context && frame_ && isDirty()) frame_->drawRect(context, drawBounds());
}

CControl::CControl(const CRect& size, CControlListener* listener, int tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag) {
    setBackground(background);
}

CControl::~CControl() { setBackground(nullptr); }

void CControl::setBackground(CBitmap* bitmap) {
    if (bitmap) bitmap->remember();
    if (background_) background_->forget();
    background_ = bitmap;
    setDirty();
}

void CControl::setValue(float value) {
    const float old = value_.exchange(value, std::memory_order_relaxed);
    if (!(old == value)) setDirty();
}

float CControl::boundedValue() const {
    const float v = getValue();
    if (std::isnan(v) || v < min_) return min_;
    if (v > max_) return max_;
    return v;
}

void CControl::notifyListener(CDrawContext* context) {
    // The controls of a closed frame report nothing: the editor has let go of them.
    if (frame_ && frame_->isClosed()) return;
    if (listener_) listener_->valueChanged(context, this);
}

void CControl::beginEdit() {
    if (frame_ && frame_->getEditor()) frame_->getEditor()->beginEdit(tag_);
}

void CControl::endEdit() {
    if (frame_ && frame_->getEditor()) frame_->getEditor()->endEdit(tag_);
}
