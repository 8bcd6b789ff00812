// An invisible hot spot that, clicked, shows a picture over everything as a modal view; a click on
// the picture hides it again. Its value is 1 while the picture is shown and 0 while it is hidden;
// both changes are reported.
#pragma once

#include "gui/CControl.h"

class CSplashScreen : public CControl {
public:
    CSplashScreen(const CRect& size, CControlListener* listener, int tag, CBitmap* background,
                  const CRect& toDisplay, CPoint offset = CPoint());

    bool isShown() const { return getValue() >= 0.5f; }
    const CRect& getDisplayRect() const { return toDisplay_; }

    CRect drawBounds() const override { return isShown() ? toDisplay_ : size_; }
    bool hitTest(CPoint where) const override { return drawBounds().pointInside(where); }
    void draw(CDrawContext* context) override;
    void onMouseDown(CDrawContext* context, CPoint where, int buttons) override;

private:
    CRect toDisplay_;
    CPoint offset_;
};
