#include "gui/COptionMenu.h"

#include <cmath>
#include <cstring>

#include "gui/CDrawContext.h"
#include "gui/CFrame.h"

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, int tag, CBitmap* background,
                         CBitmap* /*backgroundWhenClicked*/, int style)
    : CParamDisplay(size, background, style) {
    listener_ = listener;
    tag_ = tag;
}

COptionMenu::~COptionMenu() {
    if (frame_ && frame_->getOpenPopup() == this) frame_->closePopup();
}

bool COptionMenu::addEntry(const char* text) {
    try {
        entries_.emplace_back(text ? text : "");
    } catch (...) {
        return false;
    }
    setMax(float(entries_.size() > 0 ? entries_.size() - 1 : 0));
    setDirty();
    return true;
}

const char* COptionMenu::getEntry(int index) const {
    if (index < 0 || index >= getNbEntries()) return nullptr;
    return entries_[std::size_t(index)].c_str();
}

int COptionMenu::getCurrentIndex() const {
    const float v = getValue();
    if (!(v > -1.0f && v < float(getNbEntries()))) return -1;
    return int(v);
}

void COptionMenu::getDisplayText(char* text) const {
    text[0] = 0;
    if (const char* entry = getEntry(getCurrentIndex())) {
        std::strncpy(text, entry, kDisplayTextSize - 1);
        text[kDisplayTextSize - 1] = 0;
    }
}

bool COptionMenu::isPopupOpen() const { return frame_ && frame_->getOpenPopup() == this; }

CRect COptionMenu::popupBounds() const {
    int width = size_.width();
    for (const std::string& entry : entries_) width = std::max(width, textWidth(entry.c_str(), font_) + 28);
    return CRect(size_.left, size_.bottom, size_.left + width, size_.bottom + kEntryHeight * getNbEntries() + 2);
}

CRect COptionMenu::entryBounds(int index) const {
    const CRect list = popupBounds();
    const int top = list.top + 1 + index * kEntryHeight;
    return CRect(list.left + 1, top, list.right - 1, top + kEntryHeight);
}

int COptionMenu::entryAt(CPoint where) const {
    for (int i = 0; i < getNbEntries(); ++i)
        if (entryBounds(i).pointInside(where)) return i;
    return -1;
}

void COptionMenu::onMouseDown(CDrawContext* /*context*/, CPoint /*where*/, int buttons) {
    if (!(buttons & kLButton) || !frame_ || getNbEntries() == 0) return;
    hover_ = getCurrentIndex();
    popupDirty_ = true;
    frame_->openPopup(this);
}

void COptionMenu::drawPopup(CDrawContext* context, bool whole) {
    if (whole) popupDirty_ = false;
    const CRect list = popupBounds();
    context->fillRect(list, backColor_);
    context->frameRect(list, fontColor_);
    const int selected = getCurrentIndex();
    for (int i = 0; i < getNbEntries(); ++i) {
        const CRect r = entryBounds(i);
        const bool hot = i == hover_;
        if (hot) context->fillRect(r, fontColor_);
        const CColor ink = hot ? backColor_ : fontColor_;
        if (i == selected) {
            // A small diamond marks the selected entry.
            const int cx = r.left + 8, cy = r.top + r.height() / 2;
            for (int d = 0; d <= 3; ++d) context->drawHLine(cx - (3 - d), cx + (3 - d) + 1, cy - d, ink);
            for (int d = 1; d <= 3; ++d) context->drawHLine(cx - (3 - d), cx + (3 - d) + 1, cy + d, ink);
        }
        CRect textRect(r.left + 18, r.top, r.right - 4, r.bottom);
        context->drawString(entries_[std::size_t(i)].c_str(), textRect, font_, ink, kLeftText);
    }
}

void COptionMenu::popupMouseMoved(CDrawContext* /*context*/, CPoint where, int /*buttons*/) {
    const int over = entryAt(where);
    if (over != hover_) {
        hover_ = over;
        popupDirty_ = true;
    }
}

void COptionMenu::popupMouseDown(CDrawContext* context, CPoint where, int buttons) {
    // The middle button does nothing, in the list as everywhere else.
    if ((buttons & kMButton) && !(buttons & kLButton)) return;
    const int chosen = (buttons & kLButton) ? entryAt(where) : -1;
    if (frame_) frame_->closePopup();
    hover_ = -1;
    if (chosen < 0) return;  // dismissed
    setValue(float(chosen));
    notifyListener(context);
}
