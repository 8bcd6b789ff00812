// A plain transcription of the voice engine's rules, for comparing whole scenarios with the engine:
// std::list for the voices and the finished voices, one frame at a time. Shares nothing with the
// engine's code; the instrument's facts (key map, keyswitches, controllers, velocity scale) it takes
// from instrument/, as the engine does.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <vector>

#include "bank/SampleBank.h"
#include "instrument/KeyLayout.h"
#include "instrument/Playing.h"

class ReferenceModel {
public:
    struct Voice {
        int keyIndex;
        int held;
        int keyDown;
        int noteVelocity;
        int startDelay;
        int framesLeft;
        int position;
        int totalFrames;
        float level;
        float releaseStep;
        const std::int16_t* sampleData;
    };

    explicit ReferenceModel(const SampleStore& store) : store_(store), mix_(10000) {}

    std::list<Voice> voices;
    bool sustainDown = false;
    bool lowerSwitchDown = false;
    bool upperSwitchDown = false;
    float keyReleaseStep = 0.0f;
    float pedalReleaseStep = 0.0f;

    static int keyMap(int program, int note) {
        if (program < 0 || program > 1 || note < 0 || note > 127) return -1;
        return instrument::recordOf(program, note);
    }

    static bool isAlternate(int note) { return instrument::hasAlternates(note); }

    // The cap with the engine's bounds: NaN and negatives give 0, 1.0 and above give 127.
    static int velocityCap(float velocity) {
        double q = (double)velocity / instrument::kVelocityScale;
        if (q != q || q <= 0.0) return 0;
        if (q >= instrument::kMaxVelocity) return instrument::kMaxVelocity;
        return (int)q;
    }

    void midi(int status, int d1, int d2, int delta, int program, float velocity) {
        int kind = status & 0xF0;
        if (kind == 0x90) {
            note(d1 & 0x7F, d2 & 0x7F, delta, program, velocity);
        } else if (kind == 0x80) {
            note(d1 & 0x7F, 0, 0, program, velocity);
        } else if (kind == 0xB0) {
            if (d1 == instrument::kAllNotesOffController || d1 == instrument::kMonoModeOnController) voices.clear();
            if ((d1 & 0x7F) == instrument::kSustainPedalController && (d2 & 0x7F) == instrument::kPedalUpValue) {
                bool was = sustainDown;
                sustainDown = false;
                if (was) release(-3);
            }
            if ((d1 & 0x7F) == instrument::kSustainPedalController && (d2 & 0x7F) == instrument::kPedalDownValue)
                sustainDown = true;
        }
    }

    void note(int note, int keyVelocity, int startDelay, int program, float velocity) {
        if (note == instrument::kLowerKeyswitch) { lowerSwitchDown = keyVelocity != 0; return; }
        if (note == instrument::kUpperKeyswitch) { upperSwitchDown = keyVelocity != 0; return; }
        int keyIndex = keyMap(program, note);
        int offset = 0;
        if (lowerSwitchDown && isAlternate(note)) offset = -1;
        if (upperSwitchDown && isAlternate(note)) offset = 1;
        if (keyIndex == -1) return;
        if (keyVelocity == 0) { release(keyIndex); return; }
        int cap = velocityCap(velocity);
        if (keyVelocity > cap) keyVelocity = cap;
        const SampleEntry* e = store_.findSample(keyIndex + offset);
        if (!e) return;
        Voice v;
        v.keyIndex = keyIndex;
        v.held = 1;
        v.keyDown = 1;
        v.noteVelocity = keyVelocity;
        v.startDelay = startDelay;
        v.framesLeft = e->header.frameCount;
        v.totalFrames = e->header.frameCount;
        v.position = 0;
        v.level = 1.0f;
        v.releaseStep = 0.0f;
        v.sampleData = e->data;
        voices.push_back(v);
    }

    void release(int code) {
        for (Voice& v : voices) {
            if (code >= 0) {
                if (v.keyIndex == code && v.held == 1) {
                    if (!sustainDown) {
                        v.releaseStep = keyReleaseStep;
                        v.held = 0;
                        v.keyDown = 0;
                    } else {
                        v.keyDown = 0;
                    }
                }
            } else if (code == -3) {
                if (v.held == 1 && v.keyDown == 0) {
                    v.held = 0;
                    v.releaseStep = pedalReleaseStep;
                }
            }
        }
        if (code == -3) sustainDown = false;
    }

    // Blocks of more than 10000 frames are blocks of 10000 and a last shorter one.
    void render(float* left, float* right, int sampleFrames, float volume) {
        if (sampleFrames < 0) return;
        int done = 0;
        do {
            int frames = sampleFrames - done < 10000 ? sampleFrames - done : 10000;
            renderOne(left + done, right + done, frames, volume);
            done += frames;
        } while (done < sampleFrames);
    }

private:
    void renderOne(float* left, float* right, int sampleFrames, float volume) {
        for (int i = 0; i < sampleFrames; ++i) mix_[i] = 0.0f;
        if (voices.empty()) {
            for (int i = 0; i < sampleFrames; ++i) left[i] = right[i] = 0.0f;
            return;
        }
        std::list<std::list<Voice>::iterator> finished;
        for (auto it = voices.begin(); it != voices.end(); ++it) {
            Voice& v = *it;
            int start, n;
            if (v.startDelay > 0 && v.startDelay >= sampleFrames) {
                v.startDelay -= sampleFrames;
                continue;
            } else if (v.startDelay > 0) {
                start = v.startDelay;
                v.startDelay = 0;
                n = sampleFrames - start;
            } else {
                start = 0;
                n = sampleFrames;
            }
            if (v.framesLeft < n) n = v.framesLeft;
            v.position = v.totalFrames - v.framesLeft;
            v.framesLeft = v.framesLeft - n;
            for (int k = 0; k < n; ++k) {
                if (v.level <= 0.0f) {
                    v.level = 0.0f;
                    v.framesLeft = 0;
                    break;
                }
                v.level = (float)(v.level - v.releaseStep);
                double value = (((double)sampleValue(v.sampleData[v.position + k]) * (double)v.noteVelocity) *
                                instrument::kVelocityScale) * (double)volume;
                value = value * (double)v.level;
                mix_[start + k] = (float)((double)mix_[start + k] + value);
            }
            if (v.framesLeft == 0) finished.push_back(it);
        }
        for (int i = 0; i < sampleFrames; ++i) {
            left[i] = mix_[i];
            right[i] = mix_[i];
        }
        for (auto it : finished) voices.erase(it);
    }

    const SampleStore& store_;
    std::vector<float> mix_;
};
