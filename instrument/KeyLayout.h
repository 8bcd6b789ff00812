// The instrument's keyboard as a player meets it: which MIDI notes sound, the two keyswitches, and
// the eight black keys that have quarter-tone alternates. Plain constants, shared by the tools that
// write or render MIDI for the instrument; any thread may read them.
#pragma once

#include <cstdint>

namespace instrument {

// Ranges of notes that sound, in both programs, each from `first` to `last` inclusive:
// F2 alone, A2 to D4 and G4 to E6. Every other note (below 41, 42-44, 63-66, above 88) is silent.
struct KeyRange {
    std::int32_t first, last;
};
constexpr KeyRange kPlayableRanges[] = {{41, 41}, {45, 62}, {67, 88}};
constexpr std::int32_t kLowestPlayableNote = 41;
constexpr std::int32_t kHighestPlayableNote = 88;

// Held down, these two notes choose the alternates of the alternate notes struck meanwhile; they
// never sound themselves. With both down the upper alternate wins.
constexpr std::int32_t kLowerKeyswitch = 36;
constexpr std::int32_t kUpperKeyswitch = 38;

// The black keys with alternates: A#4, C#5, D#5, F#5, G#5, A#5, C#6 and D#6.
constexpr std::int32_t kAlternateNotes[] = {70, 73, 75, 78, 80, 82, 85, 87};
// Pitch of the lower and the upper alternate against the tempered note, in cents.
constexpr double kLowerAlternateCents = -50.0;
constexpr double kUpperAlternateCents = +50.0;

constexpr bool isPlayable(std::int32_t note) {
    for (const KeyRange& r : kPlayableRanges)
        if (note >= r.first && note <= r.last) return true;
    return false;
}

constexpr bool hasAlternates(std::int32_t note) {
    for (std::int32_t n : kAlternateNotes)
        if (n == note) return true;
    return false;
}

constexpr bool isKeyswitch(std::int32_t note) { return note == kLowerKeyswitch || note == kUpperKeyswitch; }

}  // namespace instrument
