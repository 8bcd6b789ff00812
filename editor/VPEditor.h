// The instrument's editor: a 500 x 315 picture with the program menu, a slider and a value display
// for each parameter (Volume, Velocity) and a hot spot that shows the about picture.
#pragma once

#include <atomic>

#include "gui/AEffGUIEditor.h"
#include "gui/CControl.h"

class AudioEffect;
class CBitmap;
class COptionMenu;
class CParamDisplay;
class CSplashScreen;
class CVerticalSlider;

// The displays' texts: Volume in percent, Velocity on the MIDI scale 0..127. `text` holds at least
// 256 characters. Values outside 0..1 are limited to it first (NaN reads as 0).
void percentText(float value, char* text);
void velocityText(float value, char* text);

class VPEditor : public AEffGUIEditor, public CControlListener {
public:
    explicit VPEditor(AudioEffect* effect);
    ~VPEditor() override;

    bool open(void* ptr) override;
    void close() override;
    // A parameter of the instance was set (from any thread): the slider and display of that
    // parameter take the stored value and are drawn at the next idle. Nothing while closed.
    void setParameter(VstInt32 index, float value) override;
    // Window thread. Before drawing, follows a current program that changed while the editor was
    // open by another way than its menu (a host's request on its own thread): the menu, sliders and
    // displays show that program and its values; nothing is set and the host is not told.
    void idle() override;

    void valueChanged(CDrawContext* context, CControl* control) override;

    bool isEditorOpen() const { return isOpen.load(std::memory_order_relaxed); }

    // Control tags.
    enum { kVolumeTag = 0, kVelocityTag = 1, kProgramTag = 2, kAboutTag = 3 };

    // The controls while open (stale after close).
    COptionMenu* getProgramMenu() const { return programMenu; }
    CVerticalSlider* getVolumeSlider() const { return volumeSlider; }
    CVerticalSlider* getVelocitySlider() const { return velocitySlider; }
    CParamDisplay* getVolumeDisplay() const { return volumeDisplay; }
    CParamDisplay* getVelocityDisplay() const { return velocityDisplay; }
    CSplashScreen* getAboutSplash() const { return aboutSplash; }

private:
    // The menu shows `program` and the sliders and displays its stored values (window thread).
    void showProgram(int program);
    int currentProgramShown() const;

    COptionMenu* programMenu = nullptr;
    CVerticalSlider* volumeSlider = nullptr;
    CVerticalSlider* velocitySlider = nullptr;
    CParamDisplay* volumeDisplay = nullptr;
    CParamDisplay* velocityDisplay = nullptr;
    CSplashScreen* aboutSplash = nullptr;
    CBitmap* background = nullptr;
    std::atomic<bool> isOpen{false};
    std::atomic<int> settersInside{0};  // setParameter calls that may be touching the controls
    int shownProgram = 0;  // the program the menu shows while open (window thread)
};
