// A plain transcription of the voice engine's rules, for comparing whole scenarios with the engine:
// std::list for the voices and the finished voices, the key map written as its ranges, one frame at
// a time. Shares nothing with the engine's code.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>
#include <vector>

#include "bank/SampleBank.h"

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
        static const int upper[22] = {0, 2, 4, 6, 8, 9, 11, 13, 15, 17, 18, 20, 22, 24, 26, 28, 30, 31, 33, 35, 37, 39};
        if (note == 41) return program == 0 ? 116 : 117;
        if (note >= 45 && note <= 62) return program == 0 ? note + 35 : note + 53;
        if (note >= 67 && note <= 88) return upper[note - 67] + (program == 0 ? 0 : 40);
        return -1;
    }

    static bool isAlternate(int note) {
        switch (note) {
        case 70: case 73: case 75: case 78: case 80: case 82: case 85: case 87:
            return true;
        default:
            return false;
        }
    }

    // The cap with the engine's bounds: NaN and negatives give 0, 1.0 and above give 127.
    static int velocityCap(float velocity) {
        double q = (double)velocity / 0.007874015748031496;
        if (q != q || q <= 0.0) return 0;
        if (q >= 127.0) return 127;
        return (int)q;
    }

    void midi(int status, int d1, int d2, int delta, int program, float velocity) {
        int kind = status & 0xF0;
        if (kind == 0x90) {
            note(d1 & 0x7F, d2 & 0x7F, delta, program, velocity);
        } else if (kind == 0x80) {
            note(d1 & 0x7F, 0, 0, program, velocity);
        } else if (kind == 0xB0) {
            if (d1 == 123 || d1 == 126) voices.clear();
            if ((d1 & 0x7F) == 64 && (d2 & 0x7F) == 0) {
                bool was = sustainDown;
                sustainDown = false;
                if (was) release(-3);
            }
            if ((d1 & 0x7F) == 64 && (d2 & 0x7F) == 127) sustainDown = true;
        }
    }

    void note(int note, int keyVelocity, int startDelay, int program, float velocity) {
        if (note == 36) { lowerSwitchDown = keyVelocity != 0; return; }
        if (note == 38) { upperSwitchDown = keyVelocity != 0; return; }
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
                                0.007874015748031496) * (double)volume;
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
