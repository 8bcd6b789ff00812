// A box that shows the selected entry of a list and opens the list as a pop-up under the box when
// clicked. Choosing an entry selects it and reports it; a click elsewhere dismisses the list
// without a report. The menu's value is the index of the selected entry.
#pragma once

#include <string>
#include <vector>

#include "gui/CParamDisplay.h"

class COptionMenu : public CParamDisplay {
public:
    COptionMenu(const CRect& size, CControlListener* listener, int tag, CBitmap* background = nullptr,
                CBitmap* backgroundWhenClicked = nullptr, int style = 0);
    ~COptionMenu() override;

    // Appends a copy of `text` as the new last entry; false when it cannot be kept.
    bool addEntry(const char* text);
    int getNbEntries() const { return int(entries_.size()); }
    const char* getEntry(int index) const;
    // The selected entry: the value truncated toward zero, or -1 when that is no entry.
    int getCurrentIndex() const;

    void getDisplayText(char* text) const override;
    bool wantsMouse() const override { return true; }
    void onMouseDown(CDrawContext* context, CPoint where, int buttons) override;

    // The pop-up list, driven by the frame while it is open.
    bool isPopupOpen() const;
    CRect popupBounds() const;
    CRect entryBounds(int index) const;
    void drawPopup(CDrawContext* context, bool whole);
    bool isPopupDirty() const { return popupDirty_; }
    void popupMouseDown(CDrawContext* context, CPoint where, int buttons);
    void popupMouseMoved(CDrawContext* context, CPoint where, int buttons);

    static constexpr int kEntryHeight = 18;

private:
    int entryAt(CPoint where) const;

    std::vector<std::string> entries_;
    int hover_ = -1;
    bool popupDirty_ = false;
};
