// The editor side of a VST 2 plug-in: what the host's editor opcodes reach.
#pragma once

#include "vst2/aeffect.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect) : effect(effect) {}
    virtual ~AEffEditor() = default;

    // effEditGetRect: stores the address of the editor's rectangle in *rect; answers 1 when it did.
    virtual bool getRect(ERect** rect) {
        if (rect) *rect = nullptr;
        return false;
    }
    // effEditOpen with the host's parent window (an HWND on Windows, an X11 Window id on Linux).
    virtual bool open(void* ptr) {
        systemWindow = ptr;
        return false;
    }
    virtual void close() { systemWindow = nullptr; }
    virtual void idle() {}
    // effEditKeyDown / effEditKeyUp: 1 when the key was taken, -1 otherwise.
    virtual VstInt32 onKeyDown(VstKeyCode& /*keyCode*/) { return -1; }
    virtual VstInt32 onKeyUp(VstKeyCode& /*keyCode*/) { return -1; }
    virtual bool setKnobMode(VstInt32 /*mode*/) { return false; }
    // Called by the instance after each parameter change, from any thread.
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}

    AudioEffect* getEffect() const { return effect; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr;
};
