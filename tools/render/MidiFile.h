// Standard MIDI Files (format 0 and 1) read into one time-ordered list of channel messages, with the
// tempo map that turns ticks into sample frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MidiEvent {
    std::uint64_t tick = 0;
    std::uint32_t track = 0;   // chunk number, from 0
    std::uint32_t order = 0;   // position within its track
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t size = 0;     // 2 or 3
};

struct TempoChange {
    std::uint64_t tick = 0;
    std::uint32_t microsPerQuarter = 500000;
};

struct MidiSong {
    int format = 0;
    int trackCount = 0;
    // Ticks per quarter note, or for SMPTE time: frames per second (24, 25, 29 for 29.97, 30)
    // and ticks per frame.
    int ticksPerQuarter = 0;
    int smpteFps = 0;
    int ticksPerSmpteFrame = 0;
    // Channel messages of every track, ordered by tick, then track, then position in the track.
    std::vector<MidiEvent> events;
    // Tempo changes of every track, ordered like the events; the tempo before the first is 120 bpm.
    std::vector<TempoChange> tempos;
};

// Parses a whole file held in memory. On failure returns false and sets `error` to a message that
// names the byte offset and, inside a track, the track number.
bool parseMidi(const std::uint8_t* data, std::size_t size, MidiSong& song, std::string& error);
bool readMidiFile(const std::string& path, MidiSong& song, std::string& error);

// Tick to sample frame: the frame whose span contains the tick's time (time × rate, rounded down),
// computed exactly in integers across tempo changes.
class TempoMap {
public:
    TempoMap(const MidiSong& song, std::uint32_t sampleRate);
    std::int64_t frameAt(std::uint64_t tick) const;

private:
    struct Segment {
        std::uint64_t tick;
        std::uint64_t micros;  // time at `tick` in microseconds × ticksPerQuarter
        std::uint32_t microsPerQuarter;
    };
    std::vector<Segment> segments_;
    std::uint32_t rate_;
    int ticksPerQuarter_;
    int smpteFps_;
    int ticksPerSmpteFrame_;
};
