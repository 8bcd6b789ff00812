// A small host for the reliability tests: it makes instances through the module's entry, talks to
// them only through the descriptor, and builds event lists and banks without help from the code
// under test.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/CPlatformWindow.h"
#include "plugin/PluginEntry.h"
#include "vst2/aeffect.h"

namespace rel {

// What the host callback was asked, counted from every thread.
struct HostCounters {
    std::atomic<long> automate{0};
    std::atomic<long> wantMidi{0};
    std::atomic<long> idle{0};
    std::atomic<long> other{0};
};

inline HostCounters& hostCounters() {
    static HostCounters counters;
    return counters;
}

// Answers the version query with 2400 and everything else with 0, as a plain host does.
inline VstIntPtr VSTCALLBACK hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    HostCounters& c = hostCounters();
    switch (opcode) {
        case audioMasterVersion:
            return 2400;
        case audioMasterAutomate:
            c.automate.fetch_add(1, std::memory_order_relaxed);
            return 0;
        case audioMasterWantMidi:
            c.wantMidi.fetch_add(1, std::memory_order_relaxed);
            return 1;
        case audioMasterIdle:
            c.idle.fetch_add(1, std::memory_order_relaxed);
            return 0;
        default:
            c.other.fetch_add(1, std::memory_order_relaxed);
            return 0;
    }
}

// Frames stay off-screen: no window back end, whatever the build installed.
inline void stayOffScreen() { setPlatformWindowFactory(nullptr); }

// One instance as a host holds it: made by the module's entry, closed with effClose.
class Instance {
public:
    Instance() : effect_((stayOffScreen(), createEffectInstance(hostCallback))) {}
    ~Instance() { close(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* effect() const { return effect_; }
    explicit operator bool() const { return effect_ != nullptr; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }
    void setParameter(VstInt32 index, float value) { effect_->setParameter(effect_, index, value); }
    float getParameter(VstInt32 index) { return effect_->getParameter(effect_, index); }
    void processReplacing(float** outputs, VstInt32 frames) {
        effect_->processReplacing(effect_, nullptr, outputs, frames);
    }
    void process(float** outputs, VstInt32 frames) { effect_->process(effect_, nullptr, outputs, frames); }

    // The start-up sequence hosts send: open, rate, block size, mains on.
    void start(float rate, VstInt32 blockSize) {
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, blockSize);
        dispatch(effMainsChanged, 0, 1);
    }

    void close() {
        if (!effect_) return;
        dispatch(effClose);
        effect_ = nullptr;
    }

    // The instance object behind the descriptor, for inspection (voice counts) only.
    template <class T>
    T* object() const {
        return static_cast<T*>(effect_->object);
    }

private:
    AEffect* effect_;
};

// An event list as a host builds one, with room for kCapacity events and no allocation.
class EventList {
public:
    static constexpr int kCapacity = 256;

    EventList() { clear(); }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void clear() { list_.numEvents = 0; }
    int size() const { return list_.numEvents; }
    bool full() const { return list_.numEvents >= kCapacity; }

    // Appends a MIDI short message; false when the list is full.
    bool midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, VstInt32 deltaFrames) {
        if (full()) return false;
        VstMidiEvent& e = records_[list_.numEvents];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent) - 2 * sizeof(VstInt32));
        e.deltaFrames = deltaFrames;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        list_.events[list_.numEvents] = reinterpret_cast<VstEvent*>(&e);
        ++list_.numEvents;
        return true;
    }

    VstEvents* get() { return reinterpret_cast<VstEvents*>(&list_); }

private:
    // Laid out as VstEvents, with as many pointers as the list holds.
    struct List {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[kCapacity];
    };
    static_assert(offsetof(List, events) == offsetof(VstEvents, events), "event list layout");

    VstMidiEvent records_[kCapacity];
    List list_{};
};

// A bank of 118 short records (every key-map entry and alternate sounds), with full-scale values
// among them, written as "miraluthdemo.nrb" into `directory`. Record k has framesOf(k) frames.
inline std::int32_t smallBankFrames(int record) { return 40 + (record * 97) % 1900; }

inline bool writeSmallBank(const std::string& directory, char separator) {
    const std::string path = directory + separator + "miraluthdemo.nrb";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (int k = 0; k < 118 && ok; ++k) {
        const std::int32_t n = smallBankFrames(k);
        unsigned char header[64] = {};
        for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(n) >> (8 * i));
        ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
        for (std::int32_t i = 0; i < n && ok; ++i) {
            std::int32_t v;
            if (i % 61 == 0)
                v = (i / 61) % 2 ? -32768 : 32767;
            else
                v = static_cast<std::int32_t>(20000.0 * std::sin(0.05 * (k + 1) * i));
            const std::uint16_t u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            const unsigned char bytes[2] = {static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>(u >> 8)};
            ok = std::fwrite(bytes, 1, 2, f) == 2;
        }
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace rel
