// What the window tests share: a host callback that records the editor's automation and edit
// messages per instance, and the same editor drawn off-screen in the test's own process, fed input
// through the frame's methods, to compare a real window's pixels with.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gui/AEffGUIEditor.h"
#include "gui/CFrame.h"
#include "gui/COptionMenu.h"
#include "plugin/PluginEntry.h"
#include "vst2/AudioEffect.h"

namespace {

// Points of the editor: on the Volume handle at 0.75, on the Velocity handle at 1.0, above both
// sliders, and inside the program menu's box.
const CPoint kVolumeHandle(101, 250), kVelocityHandle(259, 180), kAboveSliders(101, 120);
const CPoint kMenuBox(174, 101);

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    float opt;
};
std::vector<HostCall> gCalls;
// When set, runs inside every call to the host after it was recorded: a host that answers a call
// (say, by closing the editor from its own GUI loop).
std::function<void(AEffect*, VstInt32 opcode)> gAnswer;

VstIntPtr VSTCALLBACK host(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit)
        gCalls.push_back({effect, opcode, index, opt});
    if (gAnswer) {
        const std::function<void(AEffect*, VstInt32)> answer = gAnswer;  // may replace itself
        answer(effect, opcode);
    }
    return 0;
}

// How many of `calls` carry `opcode`.
inline int countOf(const std::vector<HostCall>& calls, VstInt32 opcode) {
    int n = 0;
    for (const HostCall& c : calls) n += c.opcode == opcode;
    return n;
}

std::vector<HostCall> callsOf(AEffect* effect) {
    std::vector<HostCall> out;
    for (const HostCall& c : gCalls)
        if (c.effect == effect) out.push_back(c);
    return out;
}

VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The same editor drawn off-screen, in this process.
class Reference {
public:
    Reference() {
        effect_ = createEffectInstance(host);
        if (!effect_) return;
        dispatch(effect_, effOpen);
        dispatch(effect_, effEditOpen);  // no parent window: the frame stays off-screen
        dispatch(effect_, effEditIdle);
    }
    ~Reference() {
        if (!effect_) return;
        dispatch(effect_, effEditClose);
        dispatch(effect_, effClose);
    }
    CFrame* frame() const {
        auto* object = static_cast<AudioEffect*>(effect_->object);
        return static_cast<AEffGUIEditor*>(object->getEditor())->getFrame();
    }
    void click(CPoint p, int modifiers = 0) {
        frame()->onMouseDown(p, kLButton | modifiers);
        frame()->onMouseUp(p, kLButton | modifiers);
        dispatch(effect_, effEditIdle);
    }
    void drag(CPoint from, CPoint to) {
        frame()->onMouseDown(from, kLButton);
        frame()->onMouseMoved(to, kLButton);
        frame()->onMouseUp(to, kLButton);
        dispatch(effect_, effEditIdle);
    }
    void key(unsigned char virt) {
        dispatch(effect_, effEditKeyDown, 0, virt);
        dispatch(effect_, effEditIdle);
    }
    void wheel(CPoint p, int notches, int modifiers = 0) {
        frame()->onMouseWheel(p, notches, modifiers);
        dispatch(effect_, effEditIdle);
    }
    void reopen() {
        dispatch(effect_, effEditClose);
        dispatch(effect_, effEditOpen);
        dispatch(effect_, effEditIdle);
    }
    // The program menu's entry shown (the menu is the first view).
    int menuIndex() const { return static_cast<const COptionMenu*>(frame()->getView(0))->getCurrentIndex(); }
    void set(VstInt32 index, float value) {
        effect_->setParameter(effect_, index, value);
        dispatch(effect_, effEditIdle);
    }
    const CDrawContext& surface() const { return *frame()->getSurface(); }
    AEffect* effect() const { return effect_; }

private:
    AEffect* effect_ = nullptr;
};

}  // namespace
