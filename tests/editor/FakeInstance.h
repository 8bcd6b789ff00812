// A small instance for the editor's tests: two programs of two parameters, every parameter change
// forwarded to the editor, and a host callback that records what the instance sends.
#pragma once

#include <atomic>
#include <functional>
#include <new>
#include <vector>

#include "editor/VPEditor.h"
#include "vst2/AudioEffectX.h"

struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    float opt;
};

struct HostLog {
    std::vector<HostCall> calls;
    std::function<void(const HostCall&)> onCall;  // runs inside the host callback

    static HostLog& get() {
        static HostLog log;
        return log;
    }
    void reset() {
        calls.clear();
        onCall = nullptr;
    }
    std::vector<HostCall> without(VstInt32 opcode) const {
        std::vector<HostCall> out;
        for (const HostCall& c : calls)
            if (c.opcode != opcode) out.push_back(c);
        return out;
    }
    int count(VstInt32 opcode) const {
        int n = 0;
        for (const HostCall& c : calls) n += c.opcode == opcode;
        return n;
    }
};

inline VstIntPtr VSTCALLBACK recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*,
                                           float opt) {
    const HostCall call{opcode, index, value, opt};
    HostLog::get().calls.push_back(call);
    if (HostLog::get().onCall) HostLog::get().onCall(call);
    return opcode == audioMasterVersion ? 2400 : 0;
}

class FakeInstance : public AudioEffectX {
public:
    FakeInstance() : AudioEffectX(recordingHost, 1, 2) { new (std::nothrow) VPEditor(this); }

    void setParameter(VstInt32 index, float value) override {
        if (index == 0 || index == 1) slots[currentProgram()][index].store(value, std::memory_order_relaxed);
        if (editor) editor->setParameter(index, value);
    }
    float getParameter(VstInt32 index) override {
        return (index == 0 || index == 1) ? slots[currentProgram()][index].load(std::memory_order_relaxed) : 0.0f;
    }

    VPEditor* vpEditor() const { return static_cast<VPEditor*>(editor); }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
        return cEffect.dispatcher(&cEffect, opcode, index, value, ptr, opt);
    }

    // Written by the host's thread and the editor's, as in the real instance.
    std::atomic<float> slots[2][2] = {{{0.75f}, {1.0f}}, {{0.75f}, {1.0f}}};
};
