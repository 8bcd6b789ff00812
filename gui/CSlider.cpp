#include "gui/CSlider.h"

#include <algorithm>
#include <cmath>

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

int CSlider::positionFor(float value) const {
    const int range = maxPos_ - minPos_;
    const double span = double(getMax()) - double(getMin());
    double v = double(value);
    if (std::isnan(v) || v < double(getMin())) v = double(getMin());
    if (v > double(getMax())) v = double(getMax());
    const double fraction = span > 0.0 ? (v - double(getMin())) / span : 0.0;
    if (range <= 0) return minPos_ + int(double(range) * (inverted() ? 1.0 - fraction : fraction));
    // trunc(range * fraction), or trunc(range * (1 - fraction)) when the minimum lies at maxPos, without
    // the rounding of the subtraction lifting a value just past a pixel's edge onto the next pixel.
    // For the usual 0..1 scale, range * fraction is exact in a double.
    const double R = double(range);
    const double q = R * fraction;
    if (!inverted()) return minPos_ + int(std::floor(q));
    double n = std::floor(R - q);
    if (n > 0.0 && R - n < q) n -= 1.0;
    return minPos_ + int(n);
}

int CSlider::handlePosition() const { return positionFor(getValue()); }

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
    const double range = double(maxPos_ - minPos_);
    if (!(range > 0.0)) return getValue();
    position = std::min(std::max(position, float(minPos_)), float(maxPos_));
    double fraction = (double(position) - double(minPos_)) / range;
    if (inverted()) fraction = 1.0 - fraction;
    const float lo = getMin(), hi = getMax();
    float value = float(double(lo) + fraction * (double(hi) - double(lo)));
    // Rounded to a float, the value may lie a hair past the edge of the pixel the pointer chose; the
    // neighbouring float puts the handle there.
    const int target = int(std::floor(position));
    for (int i = 0; i < 2; ++i) {
        const int at = positionFor(value);
        if (at == target) break;
        const bool larger = (at < target) != inverted();
        value = std::nextafter(value, larger ? hi : lo);
    }
    return std::min(std::max(value, lo), hi);
}

void CSlider::onMouseDown(CDrawContext* context, CPoint where, int buttons) {
    if (!(buttons & kLButton)) return;
    if (frame_) frame_->setFocusView(this);
    if (buttons & kControl) {
        setValue(getDefaultValue());
        if (isDirty()) notifyListener(context);
        return;
    }
    // Dragging from before the begin edit: a host that closes the editor in answer to it still gets
    // the end edit, from the frame's close.
    dragging_ = true;
    beginEdit();
    if (frame_ && frame_->isClosed()) return;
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

bool CSlider::onWheel(CDrawContext* context, CPoint /*where*/, int notches, int buttons) {
    if (dragging_) return true;
    const float step = (buttons & kShift) ? 0.001f : 0.01f;
    const float from = boundedValue();
    float v = from + float(notches) * step * (getMax() - getMin());
    v = std::min(std::max(v, getMin()), getMax());
    if (v == from && getValue() == from) return true;  // at its limit already: nothing to report
    // The end edit goes to the editor that had the begin edit, also when the host closed the editor
    // in answer to it.
    AEffGUIEditor* editor = frame_ ? frame_->getEditor() : nullptr;
    if (editor) editor->beginEdit(tag_);
    if (!(frame_ && frame_->isClosed())) {
        setValue(v);
        if (isDirty()) notifyListener(context);
    }
    if (editor) editor->endEdit(tag_);
    return true;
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
