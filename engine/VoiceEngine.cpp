#include "engine/VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "bank/SampleBank.h"
#include "engine/FadeRun.h"
#include "instrument/KeyLayout.h"
#include "instrument/Playing.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#define MIRALUTH_X86 1
#endif

namespace {

constexpr std::int32_t kPedalReleaseCode = -3;
constexpr std::int32_t kPrefetchBytes = 1024;   // of each voice's next block, asked for ahead
constexpr std::int32_t kShortBlockAhead = 512;  // bytes ahead asked for after a block of under 64 bytes
constexpr std::int32_t kRunLimit = 1 << 30;     // longest fade run asked for
constexpr float kMaxReleaseStep = 1.0f;

// The Velocity parameter as a cap on key velocities: the quotient by the double nearest to 1/127,
// truncated toward zero. The quotient is bounded before the conversion, so that any value gives a
// defined cap: not-a-number and values below 0 give 0, values from 1.0 on (infinity included) give
// 127, which no key velocity exceeds.
std::int32_t velocityCap(float velocity) {
    const double quotient = static_cast<double>(velocity) / instrument::kVelocityScale;
    if (!(quotient > 0.0)) return 0;
    if (quotient >= instrument::kMaxVelocity) return instrument::kMaxVelocity;
    return static_cast<std::int32_t>(quotient);
}

// Whether float arithmetic rounds to nearest now (what fade runs and the wide kernels rest on):
// 1 + 3/4 of its spacing rounds up to the next float and 1 + 1/4 of it rounds back to 1 only then.
// (Cheaper than reading the processor's control register at every block.)
bool roundsToNearest() {
    static volatile float one = 1.0f;  // read at run time, so that the sums are not folded
    const float x = one;
    return x + 0x1.8p-24f == x + 0x1p-23f && x + 0x1p-25f == x;
}

// Both outputs get the mix's frames (in one pass: short blocks make calls to the library's copy
// functions a large part of the block's cost).
inline void writeOutputs(const float* mix, float* left, float* right, std::int32_t frames) {
    std::int32_t k = 0;
#if MIRALUTH_X86
    for (; k + 4 <= frames; k += 4) {
        const __m128 m = _mm_loadu_ps(mix + k);
        _mm_storeu_ps(left + k, m);
        _mm_storeu_ps(right + k, m);
    }
#endif
    for (; k < frames; ++k) left[k] = right[k] = mix[k];
}

inline void clearFrames(float* frames, std::int32_t count) {
    std::int32_t k = 0;
#if MIRALUTH_X86
    for (; k + 4 <= count; k += 4) _mm_storeu_ps(frames + k, _mm_setzero_ps());
#endif
    for (; k < count; ++k) frames[k] = 0.0f;
}

float limitStep(float step) { return step > kMaxReleaseStep ? kMaxReleaseStep : step; }

}  // namespace

VoiceEngine::VoiceEngine(const SampleStore& store) : VoiceEngine(ownStore_) { ownStore_.store(&store); }

VoiceEngine::VoiceEngine(const std::atomic<const SampleStore*>& published) : store_(published) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mixStorage_);
    mixBuffer_ = mixStorage_ + ((64 - at % 64) % 64) / sizeof(float);
    mix_ = engine::mixKernelFunction(engine::bestMixKernel());
    mixPortable_ = engine::mixKernelFunction(engine::MixKernel::Portable);
    // Every voice record the engine will use, reserved now: the audio thread never allocates.
    for (std::int32_t records = kVoiceCapacity; records >= 64 && !pool_; records /= 2) {
        pool_ = new (std::nothrow) Node[static_cast<std::size_t>(records)];
        if (pool_) capacity_ = records;
    }
    for (std::int32_t i = capacity_ - 1; i >= 0; --i) {
        pool_[i].next = freeList_;
        freeList_ = &pool_[i];
    }
}

VoiceEngine::~VoiceEngine() { delete[] pool_; }

bool VoiceEngine::useMixKernel(engine::MixKernel kernel) {
    const engine::MixFn fn = engine::mixKernelFunction(kernel);
    if (!fn) return false;
    mix_ = fn;
    return true;
}

VoiceEngine::Node* VoiceEngine::acquireNode() {
    Node* node = freeList_;
    if (node) freeList_ = node->next;
    return node;
}

void VoiceEngine::unlinkFromKey(Node* node) {
    KeyList& list = keys_[node->voice.keyIndex];
    if (node->keyPrev)
        node->keyPrev->keyNext = node->keyNext;
    else
        list.head = node->keyNext;
    if (node->keyNext)
        node->keyNext->keyPrev = node->keyPrev;
    else
        list.tail = node->keyPrev;
}

void VoiceEngine::releaseNode(Node* node) {
    if (node->voice.held == 1) unlinkFromKey(node);
    if (node->prev)
        node->prev->next = node->next;
    else
        head_ = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        tail_ = node->prev;
    --count_;
    node->next = freeList_;
    freeList_ = node;
}

void VoiceEngine::setReleaseSteps(float keyReleaseStep, float pedalReleaseStep) {
    keyReleaseStep_.store(limitStep(keyReleaseStep), std::memory_order_relaxed);
    pedalReleaseStep_.store(limitStep(pedalReleaseStep), std::memory_order_relaxed);
}

float VoiceEngine::keyReleaseStep() const { return keyReleaseStep_.load(std::memory_order_relaxed); }
float VoiceEngine::pedalReleaseStep() const { return pedalReleaseStep_.load(std::memory_order_relaxed); }
bool VoiceEngine::sustainDown() const { return sustainDown_ != 0; }
bool VoiceEngine::lowerSwitchDown() const { return lowerSwitchDown_ != 0; }
bool VoiceEngine::upperSwitchDown() const { return upperSwitchDown_ != 0; }
std::int32_t VoiceEngine::voiceCount() const { return count_; }

void VoiceEngine::midiMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t deltaFrames,
                              std::int32_t program, float velocity) {
    switch (status & 0xF0) {
    case 0x90:
        handleNote(data1 & 0x7F, data2 & 0x7F, deltaFrames, program, velocity);
        break;
    case 0x80:
        handleNote(data1 & 0x7F, 0, 0, program, velocity);
        break;
    case 0xB0:
        // The clear compares the controller byte as it came, the pedal its low seven bits.
        if (data1 == instrument::kAllNotesOffController || data1 == instrument::kMonoModeOnController) clearVoices();
        if ((data1 & 0x7F) == instrument::kSustainPedalController) {
            if ((data2 & 0x7F) == instrument::kPedalUpValue) pedalUp();
            if ((data2 & 0x7F) == instrument::kPedalDownValue) pedalDown();
        }
        break;
    default:
        break;
    }
}

void VoiceEngine::handleNote(std::int32_t note, std::int32_t keyVelocity, std::int32_t startDelay,
                             std::int32_t program, float velocity) {
    if (note == instrument::kLowerKeyswitch) {
        lowerSwitchDown_ = keyVelocity != 0 ? 1 : 0;
        return;
    }
    if (note == instrument::kUpperKeyswitch) {
        upperSwitchDown_ = keyVelocity != 0 ? 1 : 0;
        return;
    }
    // Only notes 0..127 of programs 0 and 1 have a key map entry.
    if (note < 0 || note >= instrument::kNoteCount || program < 0 || program >= instrument::kProgramCount) return;

    const std::int32_t keyIndex = instrument::recordOf(program, note);
    std::int32_t offset = 0;
    if (lowerSwitchDown_ && instrument::hasAlternates(note)) offset = -1;
    if (upperSwitchDown_ && instrument::hasAlternates(note)) offset = 1;
    if (keyIndex == instrument::kNoRecord) return;

    if (keyVelocity == 0) {
        releaseVoices(keyIndex);
        return;
    }

    const std::int32_t cap = velocityCap(velocity);
    if (keyVelocity > cap) keyVelocity = cap;

    const SampleStore* store = store_.load(std::memory_order_acquire);
    const SampleEntry* entry = store ? store->findSample(keyIndex + offset) : nullptr;
    if (!entry) return;

    Node* node = acquireNode();
    if (!node) return;  // every reserved voice is sounding: the note is dropped
    Voice& v = node->voice;
    v.keyIndex = keyIndex;
    v.held = 1;
    v.keyDown = 1;
    v.noteVelocity = keyVelocity;
    v.startDelay = startDelay;
    v.framesLeft = entry->header.frameCount;
    v.totalFrames = entry->header.frameCount;
    v.position = 0;
    v.level = 1.0f;
    v.releaseStep = 0.0f;
    v.sampleData = entry->data;
    node->runLeft = 0;

    node->prev = tail_;
    node->next = nullptr;
    node->nextFinished = nullptr;
    if (tail_)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    ++count_;

    // Key map entries lie below instrument::kRecordCount: every voice has a key list.
    KeyList& key = keys_[keyIndex];
    node->keyPrev = key.tail;
    node->keyNext = nullptr;
    if (key.tail)
        key.tail->keyNext = node;
    else
        key.head = node;
    key.tail = node;
}

void VoiceEngine::releaseVoices(std::int32_t code) {
    if (code >= 0) {
        // The key's list holds exactly its voices whose `held` is 1, in list order.
        if (code >= kKeyLists) return;
        if (sustainDown_) {
            for (Node* n = keys_[code].head; n; n = n->keyNext) n->voice.keyDown = 0;
            return;
        }
        const float step = keyReleaseStep_.load(std::memory_order_relaxed);
        for (Node* n = keys_[code].head; n;) {
            Node* following = n->keyNext;
            Voice& v = n->voice;
            v.releaseStep = step;
            v.held = 0;
            v.keyDown = 0;
            n = following;
        }
        keys_[code].head = keys_[code].tail = nullptr;
    } else if (code == kPedalReleaseCode) {
        const float step = pedalReleaseStep_.load(std::memory_order_relaxed);
        for (Node* n = head_; n; n = n->next) {
            Voice& v = n->voice;
            if (v.held == 1 && v.keyDown == 0) {
                unlinkFromKey(n);
                v.held = 0;
                v.releaseStep = step;
            }
        }
        sustainDown_ = 0;
    }
}

void VoiceEngine::clearVoices() {
    while (head_) {
        Node* n = head_;
        head_ = n->next;
        n->next = freeList_;
        freeList_ = n;
    }
    tail_ = nullptr;
    count_ = 0;
    for (KeyList& key : keys_) key.head = key.tail = nullptr;
}

void VoiceEngine::pedalUp() {
    const bool wasDown = sustainDown_ != 0;
    sustainDown_ = 0;
    if (wasDown) releaseVoices(kPedalReleaseCode);
}

void VoiceEngine::pedalDown() { sustainDown_ = 1; }

void VoiceEngine::renderBlock(float* const* outputs, std::int32_t sampleFrames, float volume) {
    if (sampleFrames < 0) return;
    float* left = outputs[0];
    float* right = outputs[1];
    // A gain that is not finite would make every frame not finite while a voice sounds: such a
    // block is silent (0 times any sample and level is a zero, which leaves the mix at +0.0).
    const double vol = std::isfinite(volume) ? static_cast<double>(volume) : 0.0;
    // A longer block is rendered as consecutive blocks of kMixBufferFrames and a last shorter one.
    std::int32_t done = 0;
    do {
        const std::int32_t frames = std::min(sampleFrames - done, kMixBufferFrames);
        renderPiece(left + done, right + done, frames, vol);
        done += frames;
    } while (done < sampleFrames);
}

// A released voice's frames: the recurrence level = float(level - step), frame by frame, taken in
// runs where its levels form an exact arithmetic sequence (engine/FadeRun.h) and mixed by the
// kernel; other frames one at a time. A run found once serves the following blocks too (the node
// keeps how many of its levels are still to come). Answers the frames the voice covered.
std::int32_t VoiceEngine::fadeVoice(Node& node, float* out, const std::int16_t* samples, std::int32_t n,
                                    double velocity, double volume, engine::MixFn mixFn, bool runs, bool first) {
    Voice& v = node.voice;
    const float step = v.releaseStep;
    float level = v.level;
    std::int32_t k = 0;
    while (k < n) {
        if (level <= 0.0f) {
            level = 0.0f;
            v.framesLeft = 0;
            break;
        }
        const float next = level - step;
        std::int32_t run = 1;
        if (runs) {
            if (node.runLeft == 0) node.runLeft = engine::fadeRunLength(level, next, step, kRunLimit);
            run = std::min(node.runLeft, n - k);
            node.runLeft -= run;
        } else {
            node.runLeft = 0;  // the level moves on frame by frame: a run found before no longer starts here
        }
        if (run == 1) {
            const double value = (((static_cast<double>(sampleValue(samples[k])) * velocity) * instrument::kVelocityScale) *
                                  volume) *
                                 static_cast<double>(next);
            out[k] = static_cast<float>((first ? 0.0 : static_cast<double>(out[k])) + value);
            level = next;
            ++k;
            continue;
        }
        const double d = static_cast<double>(level) - static_cast<double>(next);  // exact, 0 for a fixed point
        mixFn(out + k, out + k, nullptr, samples + k, run, velocity, volume, static_cast<double>(next), d, first);
        level = static_cast<float>(static_cast<double>(next) - static_cast<double>(run - 1) * d);  // exact
        k += run;
    }
    v.level = level;
    return k;
}

void VoiceEngine::renderPiece(float* left, float* right, std::int32_t frames, double volume) {
    float* const mix = mixBuffer_;
    if (!head_) {
        clearFrames(left, frames);
        clearFrames(right, frames);
        return;
    }
    // Fade runs and the wide kernels' sample conversion rest on rounding to nearest; a host that
    // set another rounding mode gets every frame computed as the plain rule reads.
    const bool runs = roundsToNearest();
    const engine::MixFn mixFn = runs ? mix_ : mixPortable_;
    // Until a voice has sounded in this block the mix is not cleared: the first voice writes its
    // frames as sums with 0.0 and clears the others.
    bool first = true;
    // The last voice, when it covers the whole piece in one pass, stores its sums in both outputs
    // itself; otherwise the mix is copied out at the end.
    bool written = false;

    for (Node* node = head_; node; node = node->next) {
        Voice& v = node->voice;
        std::int32_t start = 0;
        std::int32_t n = frames;
        if (v.startDelay > 0) {
            if (v.startDelay >= frames) {
                v.startDelay -= frames;
                continue;
            }
            start = v.startDelay;
            v.startDelay = 0;
            n = frames - start;
        }
        if (v.framesLeft < n) n = v.framesLeft;
        v.position = v.totalFrames - v.framesLeft;
        v.framesLeft -= n;

        if (n > 0) {
            const std::int16_t* samples = v.sampleData + v.position;
            const double velocity = static_cast<double>(v.noteVelocity);
            std::int32_t covered = n;
            const bool last = !node->next && n == frames;
            float* const out = last ? left : mix + start;
            float* const copy = last ? right : nullptr;
            if (v.releaseStep == 0.0f && !(v.level <= 0.0f)) {
                // level - 0.0 is level again: the level is constant for the whole block.
                mixFn(mix + start, out, copy, samples, n, velocity, volume, static_cast<double>(v.level), 0.0, first);
                written = last;
            } else if (runs && node->runLeft >= n && v.level > 0.0f) {
                // The whole block lies in the fade's current run (the usual case): its levels are
                // next, next - d, ... with next = float(level - step) and d = level - next, exact.
                const float next = v.level - v.releaseStep;
                const double d = static_cast<double>(v.level) - static_cast<double>(next);
                mixFn(mix + start, out, copy, samples, n, velocity, volume, static_cast<double>(next), d, first);
                written = last;
                v.level = static_cast<float>(static_cast<double>(next) - static_cast<double>(n - 1) * d);
                node->runLeft -= n;
            } else {
                covered = fadeVoice(*node, mix + start, samples, n, velocity, volume, mixFn, runs, first);
            }
            if (first) {
                clearFrames(mix, start);
                clearFrames(mix + start + covered, frames - start - covered);
                first = false;
            }
            // Many voices are more streams than the processor follows by itself: ask for the start
            // of this voice's next block now (a hint only: it reads nothing and changes nothing).
            // A short block asks for a line some blocks ahead instead, so that every line is asked
            // for once in good time.
            if (v.framesLeft > 0) {
                const std::int32_t bytes = std::min(v.framesLeft, n) * std::int32_t(sizeof(std::int16_t));
                const char* next = reinterpret_cast<const char*>(samples + n);
                if (bytes < 64) {
                    if (v.framesLeft * std::int32_t(sizeof(std::int16_t)) > kShortBlockAhead)
                        __builtin_prefetch(next + kShortBlockAhead);
                } else {
                    for (std::int32_t b = 0; b < bytes && b < kPrefetchBytes; b += 64) __builtin_prefetch(next + b);
                }
            }
        }

        if (v.framesLeft == 0) {
            node->nextFinished = nullptr;
            if (finishedTail_)
                finishedTail_->nextFinished = node;
            else
                finishedHead_ = node;
            finishedTail_ = node;
        }
    }
    if (first) clearFrames(mix, frames);

    if (!written) writeOutputs(mix, left, right, frames);

    for (Node* node = finishedHead_; node;) {
        Node* following = node->nextFinished;
        releaseNode(node);
        node = following;
    }
    finishedHead_ = finishedTail_ = nullptr;
}
