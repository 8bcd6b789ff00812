#include "editor/VPEditor.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <thread>

#include "gui/vstgui.h"
#include "instrument/Identity.h"
#include "instrument/Playing.h"
#include "vst2/AudioEffect.h"

namespace {

enum PictureId { kBackgroundId = 1000, kSliderTrackId = 1001, kSliderHandleId = 1002, kAboutId = 1003 };

const CColor kMenuText(242, 211, 3);
const CColor kMenuFill(1, 50, 52);
const CColor kDisplayText(255, 255, 255);
const CColor kDisplayFill(0, 0, 0);
const CColor kDisplayBorder(0, 120, 0);

const CFont kMenuFont(12);
const CFont kDisplayFont(11);

// A parameter value limited to 0..1 before an integer conversion: far outside it, or NaN, the
// conversion would be undefined.
double bounded(float value) {
    if (std::isnan(value) || value < 0.0f) return 0.0;
    if (value > 1.0f) return 1.0;
    return double(value);
}

int widthOf(const CBitmap* b) { return b ? b->getWidth() : 0; }
int heightOf(const CBitmap* b) { return b ? b->getHeight() : 0; }

}  // namespace

void percentText(float value, char* text) {
    std::snprintf(text, kDisplayTextSize, "%d%%", int(bounded(value) * 100.0 + 0.5));
}

void velocityText(float value, char* text) {
    std::snprintf(text, kDisplayTextSize, "%d", int(bounded(value) / instrument::kVelocityScale));
}

VPEditor::VPEditor(AudioEffect* effect) : AEffGUIEditor(effect) {
    isOpen.store(false, std::memory_order_relaxed);
    volumeSlider = nullptr;
    background = new (std::nothrow) CBitmap(kBackgroundId);
    rect.top = 0;
    rect.left = 0;
    rect.bottom = static_cast<std::int16_t>(heightOf(background));
    rect.right = static_cast<std::int16_t>(widthOf(background));
}

VPEditor::~VPEditor() {
    // A host that destroys the instance with the editor still open would otherwise leave the frame
    // (and a window that still points here) behind.
    if (frame) close();
    if (background) background->forget();
    background = nullptr;
}

bool VPEditor::open(void* ptr) {
    // A host that opens the editor again without closing it first gets a new frame; the old one
    // (and its controls) would otherwise be lost.
    if (frame) close();
    AEffGUIEditor::open(ptr);

    CBitmap* track = new (std::nothrow) CBitmap(kSliderTrackId);
    CBitmap* handle = new (std::nothrow) CBitmap(kSliderHandleId);
    CBitmap* about = new (std::nothrow) CBitmap(kAboutId);
    const int wt = widthOf(track), ht = heightOf(track), hh = heightOf(handle);
    const int wa = widthOf(about), ha = heightOf(about);
    const int wb = widthOf(background), hb = heightOf(background);
    auto parameter = [this](VstInt32 index) { return effect ? effect->getParameter(index) : 0.0f; };

    programMenu = nullptr;
    volumeSlider = velocitySlider = nullptr;
    volumeDisplay = velocityDisplay = nullptr;
    aboutSplash = nullptr;

    frame = new (std::nothrow) CFrame(CRect(0, 0, wb, hb), ptr, this);
    if (!frame || frame->windowFailed()) {
        // No window where the host asked for one (a parent that is no window): the host is told,
        // and nothing of the editor stays behind.
        delete frame;
        frame = nullptr;
        if (about) about->forget();
        if (handle) handle->forget();
        if (track) track->forget();
        AEffGUIEditor::close();
        return false;
    }
    {
        frame->setBackground(background);

        // The program menu: a flat box (both edges in the fill colour) with the two programs.
        programMenu = new (std::nothrow) COptionMenu(CRect(117, 91, 231, 112), this, kProgramTag, nullptr, nullptr, k3DOut);
        if (programMenu) {
            programMenu->setFont(kMenuFont);
            programMenu->setFontColor(kMenuText);
            programMenu->setBackColor(kMenuFill);
            programMenu->setFrameColor(kMenuFill);
            programMenu->setShadowColor(kMenuFill);
            programMenu->setHoriAlign(kCenterText);
            for (const char* name : instrument::kProgramNames) programMenu->addEntry(name);
            // The menu shows the program that plays (opening sets none).
            shownProgram = currentProgramShown();
            programMenu->setValue(float(shownProgram));
            if (!frame->addView(programMenu)) programMenu = nullptr;
        }

        // The sliders: value 0 at the bottom, the handle's top from 170 (value 1) to 169 + Ht - Hh.
        const CRect volumeRect(90, 170, 90 + wt, 170 + ht);
        volumeSlider = new (std::nothrow)
            CVerticalSlider(volumeRect, this, kVolumeTag, 170, 169 + ht - hh, handle, track, CPoint(0, 0), kBottom);
        if (volumeSlider) {
            volumeSlider->setOffsetHandle(CPoint(2, 0));
            volumeSlider->setValue(parameter(0));
            volumeSlider->setDefaultValue(0.5f);
            if (!frame->addView(volumeSlider)) volumeSlider = nullptr;
        }

        CRect velocityRect = volumeRect;
        velocityRect.offset(wt + 135, 0);
        velocitySlider = new (std::nothrow)
            CVerticalSlider(velocityRect, this, kVelocityTag, 170, 169 + ht - hh, handle, track, CPoint(0, 0), kBottom);
        if (velocitySlider) {
            velocitySlider->setOffsetHandle(CPoint(2, 0));
            velocitySlider->setValue(parameter(1));
            velocitySlider->setDefaultValue(1.0f);
            if (!frame->addView(velocitySlider)) velocitySlider = nullptr;
        }

        // The displays, under their sliders: a plain box with a one-pixel border.
        auto makeDisplay = [&](const CRect& r, VstInt32 index, CValueToString convert) -> CParamDisplay* {
            CParamDisplay* display = new (std::nothrow) CParamDisplay(r, nullptr, 0);
            if (!display) return nullptr;
            display->setFont(kDisplayFont);
            display->setFontColor(kDisplayText);
            display->setBackColor(kDisplayFill);
            display->setFrameColor(kDisplayBorder);
            display->setValue(parameter(index));
            display->setStringConvert(convert);
            return frame->addView(display) ? display : nullptr;
        };
        volumeDisplay = makeDisplay(CRect(86, 170 + ht, 116, 184 + ht), 0, percentText);
        velocityDisplay = makeDisplay(CRect(221 + wt, 170 + ht, 251 + wt, 184 + ht), 1, velocityText);

        // The about hot spot, last, so that its picture lies over everything else.
        aboutSplash = new (std::nothrow)
            CSplashScreen(CRect(435, 90, 477, 97), this, kAboutTag, about, CRect(27, 22, 27 + wa, 22 + ha), CPoint(0, 0));
        if (aboutSplash && !frame->addView(aboutSplash)) aboutSplash = nullptr;
    }

    if (about) about->forget();
    if (handle) handle->forget();
    if (track) track->forget();

    // Publishes the control references to parameter changes arriving on other threads.
    isOpen.store(true, std::memory_order_seq_cst);
    // A change stored on another thread after the controls read their values above found the editor
    // still closed and was not passed on: read both again now that no later change can be missed
    // (and the program, should it have changed meanwhile).
    showProgram(currentProgramShown());
    // The picture goes into the window now: a host that is slow to call idle shows the editor all
    // the same. Changes from here on are drawn at the next idle.
    if (frame) frame->draw();
    return true;
}

void VPEditor::close() {
    isOpen.store(false, std::memory_order_seq_cst);
    // A parameter change on another thread that found the editor open may still be setting a
    // control: wait for it to leave before the controls go (it never waits itself).
    while (settersInside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    // The editor lets go of the frame before the frame closes: a host that answers the end edit of a
    // drag the close ends by opening the editor again gets a frame of its own. A close that comes
    // from inside the frame's own input handling (the host's answer to a call a control made)
    // leaves the frame hidden and deleted once that handling has returned.
    CFrame* closing = frame;
    frame = nullptr;
    AEffGUIEditor::close();
    if (closing) closing->close();
}

void VPEditor::setParameter(VstInt32 index, float /*value*/) {
    // Counted while inside, so that close can wait until no caller still uses the controls.
    struct Inside {
        std::atomic<int>& count;
        explicit Inside(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_seq_cst); }
        ~Inside() { count.fetch_sub(1, std::memory_order_seq_cst); }
    } inside(settersInside);
    if (!isOpen.load(std::memory_order_seq_cst) || !effect) return;
    CControl* slider = nullptr;
    CControl* display = nullptr;
    if (index == 0) {
        slider = volumeSlider;
        display = volumeDisplay;
    } else if (index == 1) {
        slider = velocitySlider;
        display = velocityDisplay;
    }
    if (slider || display) {
        const float stored = effect->getParameter(index);
        if (slider) slider->setValue(stored);
        if (display) display->setValue(effect->getParameter(index));
    }
    requestUpdate();
}

int VPEditor::currentProgramShown() const { return effect && effect->currentProgram() == 1 ? 1 : 0; }

void VPEditor::showProgram(int program) {
    shownProgram = program;
    if (programMenu && programMenu->getCurrentIndex() != program) programMenu->setValue(float(program));
    // Each program keeps its own values: the controls take the new program's from the instance.
    setParameter(0, 0.0f);
    setParameter(1, 0.0f);
}

void VPEditor::idle() {
    if (isOpen.load(std::memory_order_relaxed) && !inIdleStuff) {
        const int program = currentProgramShown();
        if (program != shownProgram) showProgram(program);
    }
    AEffGUIEditor::idle();
}

void VPEditor::valueChanged(CDrawContext* context, CControl* control) {
    if (!control || !effect) return;
    const int tag = control->getTag();
    if (tag < 0) return;
    switch (tag) {
        case kVolumeTag:
        case kVelocityTag:
            effect->setParameterAutomated(tag, control->getValue());
            if (context) control->redrawIfDirty(context);
            break;
        case kProgramTag: {
            const float v = control->getValue();
            if (v > -1.0f && v < 2.0f) {
                const int program = int(v);
                if (program == 0 || program == 1) {
                    effect->setCurrentProgram(program);
                    // The sliders and displays show the new program's values, and the host reads
                    // the parameters again; nothing is set, nothing automated.
                    showProgram(program);
                    effect->callHost(audioMasterUpdateDisplay);
                }
            }
            break;
        }
        default:
            break;
    }
}
