// An event list as a host hands it to effProcessEvents: MIDI short messages in records of their own
// and the VstEvents block that points at them. Everything lives inside the object, so building and
// sending a list allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vst2/aeffect.h"

namespace testsupport {

class EventList {
public:
    static constexpr int kCapacity = 256;

    EventList() { clear(); }
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    void clear() { count_ = 0; }
    int size() const { return count_; }
    bool full() const { return count_ >= kCapacity; }

    // Appends a MIDI short message; false when the list is full.
    bool add(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, VstInt32 deltaFrames = 0) {
        if (full()) return false;
        VstMidiEvent& e = records_[count_];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent) - 2 * sizeof(VstInt32));
        e.deltaFrames = deltaFrames;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        ++count_;
        return true;
    }

    // The list as the host passes it, one pointer per message in order. With `nullBeforeEach`, a null
    // pointer stands before every message (and counts in numEvents), as a careless host might send.
    VstEvents* get(bool nullBeforeEach = false) {
        int n = 0;
        for (int i = 0; i < count_; ++i) {
            if (nullBeforeEach) list_.events[n++] = nullptr;
            list_.events[n++] = reinterpret_cast<VstEvent*>(&records_[i]);
        }
        list_.numEvents = n;
        return reinterpret_cast<VstEvents*>(&list_);
    }

private:
    // Laid out as VstEvents, with room for a pointer and a null before each of kCapacity messages.
    struct List {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[2 * kCapacity];
    };
    static_assert(offsetof(List, events) == offsetof(VstEvents, events), "event list layout");

    VstMidiEvent records_[kCapacity];
    List list_{};
    int count_ = 0;
};

}  // namespace testsupport
