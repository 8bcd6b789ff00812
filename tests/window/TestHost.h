// What the window tests share: the tests' recording host (tests/support/RecordingHost.h), read for
// the editor's automation and edit messages per instance, and the same editor drawn off-screen in
// the test's own process, fed input through the frame's methods, to compare a real window's pixels
// with. The scenarios that every back end runs are in Scenarios.h.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "gui/AEffGUIEditor.h"
#include "gui/CFrame.h"
#include "gui/COptionMenu.h"
#include "plugin/PluginEntry.h"
#include "tests/support/RecordingHost.h"
#include "vst2/AudioEffect.h"

namespace {

using testsupport::HostCall;
using testsupport::HostLog;
using testsupport::recordingHost;

// The editor's size.
constexpr int kWidth = 500, kHeight = 315;

// Points of the editor: on the Volume handle at 0.75, on the Velocity handle at 1.0, above both
// sliders, inside the program menu's box, and on the second entry of the open menu's list.
const CPoint kVolumeHandle(101, 250), kVelocityHandle(259, 180), kAboveSliders(101, 120);
const CPoint kMenuBox(174, 101);
const CPoint kSecondEntry(150, 113 + COptionMenu::kEntryHeight + COptionMenu::kEntryHeight / 2);

bool isEditMessage(VstInt32 opcode) {
    return opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit;
}

// The automation and edit messages that `effect` sent the host since the last clearCalls, in order.
std::vector<HostCall> callsOf(AEffect* effect) {
    std::vector<HostCall> out;
    for (const HostCall& c : HostLog::get().of(effect))
        if (isEditMessage(c.opcode)) out.push_back(c);
    return out;
}
void clearCalls() { HostLog::get().calls.clear(); }

// A host that answers a call (say, by closing the editor from its own GUI loop): `answer` runs inside
// every call to the host after it was recorded, until stopAnswering.
void answerWith(std::function<void(AEffect*, VstInt32 opcode)> answer) {
    HostLog::get().onCall = [answer](const HostCall& call) { answer(call.effect, call.opcode); };
}
void stopAnswering() { HostLog::get().onCall = nullptr; }

// How many of `calls` carry `opcode`.
inline int countOf(const std::vector<HostCall>& calls, VstInt32 opcode) {
    int n = 0;
    for (const HostCall& c : calls) n += c.opcode == opcode;
    return n;
}

// Whether the last message of `effect` is an end edit.
bool endEditCame(AEffect* effect) {
    const std::vector<HostCall> calls = callsOf(effect);
    return !calls.empty() && calls.back().opcode == audioMasterEndEdit;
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
        effect_ = createEffectInstance(recordingHost);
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
