#include "gui/CSplashScreen.h"

#include "gui/CDrawContext.h"
#include "gui/CFrame.h"

CSplashScreen::CSplashScreen(const CRect& size, CControlListener* listener, int tag, CBitmap* background,
                             const CRect& toDisplay, CPoint offset)
    : CControl(size, listener, tag, background), toDisplay_(toDisplay), offset_(offset) {}

void CSplashScreen::draw(CDrawContext* context) {
    if (isShown()) context->drawBitmap(background_, toDisplay_, offset_);
}

void CSplashScreen::onMouseDown(CDrawContext* context, CPoint where, int buttons) {
    if (!(buttons & kLButton) || !frame_) return;
    if (!isShown()) {
        if (!size_.pointInside(where)) return;
        setValue(1.0f);
        frame_->setModalView(this);
        redrawIfDirty(context);
    } else {
        if (!toDisplay_.pointInside(where)) return;
        setValue(0.0f);
        frame_->setModalView(nullptr);
        if (context)
            frame_->drawRect(context, frame_->getViewSize());
        else
            frame_->invalidRect(frame_->getViewSize());
    }
    notifyListener(context);
}
