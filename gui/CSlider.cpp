#include "gui/CSlider.h"

#include <algorithm>

#include "gui/AEffGUIEditor.h"
#include "gui/CBitmap.h"
#include "gui/CDrawContext.h"
#include "gui/CFrame.h"

CSlider::CSlider(const CRect& size, CControlListener* listener, int tag, int minPos, int maxPos, CBitmap* handle,
                 CBitmap* background, CPoint offset, int style)
    : CControl(size, listener, tag, background), minPos_(minPos), maxPos_(maxPos), offset_(offset), style_(style) {
    if (handle) handle->remember();
    handle_ = handle;
}

CSlider::~CSlider() {
    if (handle_) handle_->forget();
}

int CSlider::handleLength() const {
    if (!handle_) return 0;
    return vertical() ? handle_->getHeight() : handle_->getWidth();
}

int CSlider::handlePosition() const {
    const float range = float(maxPos_ - minPos_);
    const float span = getMax() - getMin();
    float fraction = span > 0.0f ? (boundedValue() - getMin()) / span : 0.0f;
    if (inverted()) fraction = 1.0f - fraction;
    return minPos_ + int(range * fraction);
}

CRect CSlider::handleRect() const {
    const int w = handle_ ? handle_->getWidth() : 0;
    const int h = handle_ ? handle_->getHeight() : 0;
    const int pos = handlePosition();
    if (vertical()) return CRect(size_.left + offsetHandle_.x, pos, size_.left + offsetHandle_.x + w, pos + h);
    return CRect(pos, size_.top + offsetHandle_.y, pos + w, size_.top + offsetHandle_.y + h);
}

void CSlider::draw(CDrawContext* context) {
    const CRect clip = context->getClipRect();
    context->setClipRect(clip.intersect(size_));
    context->drawBitmap(background_, size_, offset_);
    if (handle_) {
        const CRect r = handleRect();
        context->drawBitmap(handle_, r);
    }
    context->setClipRect(clip);
}

float CSlider::valueAt(float position) const {
    const float range = float(maxPos_ - minPos_);
    if (!(range > 0.0f)) return getValue();
    position = std::min(std::max(position, float(minPos_)), float(maxPos_));
    float fraction = (position - float(minPos_)) / range;
    if (inverted()) fraction = 1.0f - fraction;
    return getMin() + fraction * (getMax() - getMin());
}

void CSlider::onMouseDown(CDrawContext* context, CPoint where, int buttons) {
    if (!(buttons & kLButton)) return;
    if (frame_) frame_->setFocusView(this);
    if (buttons & kControl) {
        setValue(getDefaultValue());
        if (isDirty()) notifyListener(context);
        return;
    }
    beginEdit();
    dragging_ = true;
    // The handle jumps under the pointer, centred on it.
    lastPointer_ = vertical() ? where.y : where.x;
    dragPosition_ = float(lastPointer_ - handleLength() / 2);
    dragTo(context, where, buttons & ~kShift);
}

void CSlider::dragTo(CDrawContext* context, CPoint where, int buttons) {
    const int pointer = vertical() ? where.y : where.x;
    if (buttons & kShift)
        dragPosition_ += float(pointer - lastPointer_) * 0.1f;
    else
        dragPosition_ = float(pointer - handleLength() / 2);
    dragPosition_ = std::min(std::max(dragPosition_, float(minPos_)), float(maxPos_));
    lastPointer_ = pointer;
    setValue(valueAt(dragPosition_));
    if (isDirty()) notifyListener(context);
}

void CSlider::onMouseMoved(CDrawContext* context, CPoint where, int buttons) {
    if (!dragging_) return;
    dragTo(context, where, buttons);
    if (frame_ && frame_->getEditor()) frame_->getEditor()->doIdleStuff();
}

void CSlider::onMouseUp(CDrawContext* /*context*/, CPoint /*where*/, int /*buttons*/) {
    if (!dragging_) return;
    dragging_ = false;
    endEdit();
}

VstInt32 CSlider::onKeyDown(VstKeyCode& key) {
    float step = (key.modifier & MODIFIER_SHIFT) ? 0.01f : 0.1f;
    switch (key.virt) {
        case VKEY_UP:
        case VKEY_RIGHT:
            break;
        case VKEY_DOWN:
        case VKEY_LEFT:
            step = -step;
            break;
        default:
            return -1;
    }
    float v = boundedValue() + step * (getMax() - getMin());
    v = std::min(std::max(v, getMin()), getMax());
    setValue(v);
    if (isDirty()) notifyListener(nullptr);
    return 1;
}
