// The editor base of the GUI kit: speaks the VST 2 editor protocol for an editor built on a CFrame.
// It holds the editor rectangle, the frame while the editor is open, and the update request that a
// parameter change raises and idle consumes.
#pragma once

#include <atomic>

#include "vst2/AEffEditor.h"

class AudioEffect;
class CFrame;

class AEffGUIEditor : public AEffEditor {
public:
    // Registers itself as `effect`'s editor (which also sets effFlagsHasEditor).
    explicit AEffGUIEditor(AudioEffect* effect);
    ~AEffGUIEditor() override;

    // The editor rectangle; answers 1, open or not.
    bool getRect(ERect** rect) override;
    // Records the parent window and raises the update request; the derived editor builds the frame.
    bool open(void* ptr) override;
    void close() override;
    // Lowers a raised update request, then has the frame draw what changed. Does nothing while the
    // editor itself is calling the host's idle (doIdleStuff), so a host that answers with idle does
    // not re-enter.
    void idle() override;
    // Keys forwarded by the host go to the frame; -1 without one.
    VstInt32 onKeyDown(VstKeyCode& keyCode) override;
    VstInt32 onKeyUp(VstKeyCode& keyCode) override;
    bool setKnobMode(VstInt32 mode) override;
    static VstInt32 getKnobMode() { return knobMode_.load(std::memory_order_relaxed); }

    // During a drag: lets the host run (audioMasterIdle), then draws what changed.
    void doIdleStuff();
    // audioMasterBeginEdit / audioMasterEndEdit for a parameter, when the instance can send them.
    virtual void beginEdit(VstInt32 index);
    virtual void endEdit(VstInt32 index);

    CFrame* getFrame() const { return frame; }
    bool isUpdateRequested() const { return updateRequest.load(std::memory_order_relaxed); }
    // Raises the update request; safe from any thread.
    void requestUpdate() { updateRequest.store(true, std::memory_order_relaxed); }

protected:
    // The step idle takes after lowering the update request; nothing by default.
    virtual void update() {}

    ERect rect{};
    CFrame* frame = nullptr;
    std::atomic<bool> updateRequest{false};
    bool inIdleStuff = false;

private:
    static std::atomic<VstInt32> knobMode_;
};
