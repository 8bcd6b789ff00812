// Host callbacks for tests. recordingHost writes every call, in order, into one log of the process
// (for tests that drive instances from one thread); countingHost only counts the calls of each
// opcode, in relaxed atomics, so any number of threads may call it. Both answer the version query
// with the log's versionAnswer (2400 unless a test says otherwise) and every other request with 0,
// as a plain host does.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "vst2/aeffect.h"

namespace testsupport {

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

class HostLog {
public:
    static HostLog& get() {
        static HostLog log;
        return log;
    }

    std::vector<HostCall> calls;
    VstIntPtr versionAnswer = 2400;
    // When set, runs inside every call to recordingHost after it was written down: a host that does
    // something in answer.
    std::function<void(const HostCall&)> onCall;

    void reset() {
        calls.clear();
        versionAnswer = 2400;
        onCall = nullptr;
    }
    int count(VstInt32 opcode) const {
        int n = 0;
        for (const HostCall& c : calls) n += c.opcode == opcode;
        return n;
    }
    std::vector<HostCall> of(const AEffect* effect) const {
        std::vector<HostCall> out;
        for (const HostCall& c : calls)
            if (c.effect == effect) out.push_back(c);
        return out;
    }
    std::vector<HostCall> without(VstInt32 opcode) const {
        std::vector<HostCall> out;
        for (const HostCall& c : calls)
            if (c.opcode != opcode) out.push_back(c);
        return out;
    }

private:
    HostLog() = default;
};

inline VstIntPtr VSTCALLBACK recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                           void* ptr, float opt) {
    HostLog& log = HostLog::get();
    const HostCall call{effect, opcode, index, value, ptr, opt};
    log.calls.push_back(call);
    if (log.onCall) {
        const std::function<void(const HostCall&)> answer = log.onCall;  // may replace itself
        answer(call);
    }
    return opcode == audioMasterVersion ? log.versionAnswer : 0;
}

// The calls of each opcode to countingHost, from every thread. Opcodes outside 0..kOpcodes-1 count
// together in the last slot.
class HostCounts {
public:
    static constexpr int kOpcodes = 64;

    static HostCounts& get() {
        static HostCounts counts;
        return counts;
    }
    long count(VstInt32 opcode) const { return slots_[slot(opcode)].load(std::memory_order_relaxed); }
    void add(VstInt32 opcode) { slots_[slot(opcode)].fetch_add(1, std::memory_order_relaxed); }

private:
    HostCounts() = default;
    static int slot(VstInt32 opcode) { return opcode >= 0 && opcode < kOpcodes - 1 ? opcode : kOpcodes - 1; }
    std::atomic<long> slots_[kOpcodes] = {};
};

inline VstIntPtr VSTCALLBACK countingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    HostCounts::get().add(opcode);
    return opcode == audioMasterVersion ? 2400 : 0;
}

}  // namespace testsupport
