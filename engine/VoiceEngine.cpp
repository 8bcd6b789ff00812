#include "engine/VoiceEngine.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "bank/SampleBank.h"

// clang-format off
const std::int32_t KeyMap[2][128] = {
    {
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 0 to 15
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 16 to 31
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1, 116,  -1,  -1,  -1,  80,  81,  82,  // notes 32 to 47
         83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  -1,  // notes 48 to 63
         -1,  -1,  -1,   0,   2,   4,   6,   8,   9,  11,  13,  15,  17,  18,  20,  22,  // notes 64 to 79
         24,  26,  28,  30,  31,  33,  35,  37,  39,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 80 to 95
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 96 to 111
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 112 to 127
    },
    {
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 0 to 15
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 16 to 31
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1, 117,  -1,  -1,  -1,  98,  99, 100,  // notes 32 to 47
        101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115,  -1,  // notes 48 to 63
         -1,  -1,  -1,  40,  42,  44,  46,  48,  49,  51,  53,  55,  57,  58,  60,  62,  // notes 64 to 79
         64,  66,  68,  70,  71,  73,  75,  77,  79,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 80 to 95
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 96 to 111
         -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  // notes 112 to 127
    },
};
// clang-format on

const std::int32_t AlternateNotes[8] = {70, 73, 75, 78, 80, 82, 85, 87};

namespace {

constexpr std::int32_t kNoteLowerSwitch = 36;
constexpr std::int32_t kNoteUpperSwitch = 38;
constexpr std::int32_t kPedalReleaseCode = -3;
constexpr std::int32_t kPrefetchBytes = 1024;  // of each voice's next block, asked for ahead

bool isAlternateNote(std::int32_t note) {
    for (std::int32_t alternate : AlternateNotes)
        if (alternate == note) return true;
    return false;
}

// The Velocity parameter as a cap on key velocities: the quotient by the double nearest to 1/127,
// truncated toward zero. The quotient is bounded before the conversion, so that any value gives a
// defined cap: not-a-number and values below 0 give 0, values from 1.0 on (infinity included) give
// 127, which no key velocity exceeds.
std::int32_t velocityCap(float velocity) {
    const double quotient = static_cast<double>(velocity) / engine::kVelocityScale;
    if (!(quotient > 0.0)) return 0;
    if (quotient >= 127.0) return 127;
    return static_cast<std::int32_t>(quotient);
}

}  // namespace

VoiceEngine::VoiceEngine(const SampleStore& store) : VoiceEngine(ownStore_) { ownStore_.store(&store); }

VoiceEngine::VoiceEngine(const std::atomic<const SampleStore*>& published) : store_(published) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mixStorage_);
    mixBuffer_ = mixStorage_ + ((64 - at % 64) % 64) / sizeof(float);
    mixConstant_ = engine::mixKernelFunction(engine::bestMixKernel());
    growPool(kInitialVoiceCapacity);
}

VoiceEngine::~VoiceEngine() {
    while (chunks_) {
        Node* chunk = chunks_;
        chunks_ = chunk->next;
        delete[] chunk;
    }
}

bool VoiceEngine::useMixKernel(engine::MixKernel kernel) {
    const engine::MixConstantFn fn = engine::mixKernelFunction(kernel);
    if (!fn) return false;
    mixConstant_ = fn;
    return true;
}

bool VoiceEngine::growPool(std::int32_t records) {
    // One record more than asked for: the chunk's first record only links the chunks.
    Node* chunk = new (std::nothrow) Node[static_cast<std::size_t>(records) + 1];
    if (!chunk) return false;
    chunk->next = chunks_;
    chunks_ = chunk;
    for (std::int32_t i = records; i >= 1; --i) {
        chunk[i].next = freeList_;
        freeList_ = &chunk[i];
    }
    capacity_ += records;
    return true;
}

VoiceEngine::Node* VoiceEngine::acquireNode() {
    if (!freeList_) {
        // Exhausted: double the pool (the only allocation the audio path can make).
        const std::int32_t more = std::max<std::int32_t>(capacity_, kInitialVoiceCapacity);
        if (capacity_ > INT32_MAX - more || !growPool(more)) return nullptr;
    }
    Node* node = freeList_;
    freeList_ = node->next;
    return node;
}

void VoiceEngine::releaseNode(Node* node) {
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
    keyReleaseStep_ = keyReleaseStep;
    pedalReleaseStep_ = pedalReleaseStep;
}

float VoiceEngine::keyReleaseStep() const { return keyReleaseStep_; }
float VoiceEngine::pedalReleaseStep() const { return pedalReleaseStep_; }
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
        // Three independent tests; the clear compares the controller byte as it came.
        if (data1 == 123 || data1 == 126) clearVoices();
        if ((data1 & 0x7F) == 64 && (data2 & 0x7F) == 0) pedalUp();
        if ((data1 & 0x7F) == 64 && (data2 & 0x7F) == 127) pedalDown();
        break;
    default:
        break;
    }
}

void VoiceEngine::handleNote(std::int32_t note, std::int32_t keyVelocity, std::int32_t startDelay,
                             std::int32_t program, float velocity) {
    if (note == kNoteLowerSwitch) {
        lowerSwitchDown_ = keyVelocity != 0 ? 1 : 0;
        return;
    }
    if (note == kNoteUpperSwitch) {
        upperSwitchDown_ = keyVelocity != 0 ? 1 : 0;
        return;
    }
    // Only notes 0..127 of programs 0 and 1 have a KeyMap entry.
    if (note < 0 || note > 127 || program < 0 || program > 1) return;

    const std::int32_t keyIndex = KeyMap[program][note];
    std::int32_t offset = 0;
    if (lowerSwitchDown_ && isAlternateNote(note)) offset = -1;
    if (upperSwitchDown_ && isAlternateNote(note)) offset = 1;
    if (keyIndex == -1) return;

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
    if (!node) return;  // no memory for another voice: the note is dropped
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

    node->prev = tail_;
    node->next = nullptr;
    node->nextFinished = nullptr;
    if (tail_)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    ++count_;
}

void VoiceEngine::releaseVoices(std::int32_t code) {
    if (code >= 0) {
        for (Node* n = head_; n; n = n->next) {
            Voice& v = n->voice;
            if (v.keyIndex != code || v.held != 1) continue;
            if (sustainDown_) {
                v.keyDown = 0;
            } else {
                v.releaseStep = keyReleaseStep_;
                v.held = 0;
                v.keyDown = 0;
            }
        }
    } else if (code == kPedalReleaseCode) {
        for (Node* n = head_; n; n = n->next) {
            Voice& v = n->voice;
            if (v.held == 1 && v.keyDown == 0) {
                v.held = 0;
                v.releaseStep = pedalReleaseStep_;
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
    const double vol = static_cast<double>(volume);
    // A longer block is rendered as consecutive blocks of kMixBufferFrames and a last shorter one.
    std::int32_t done = 0;
    do {
        const std::int32_t frames = std::min(sampleFrames - done, kMixBufferFrames);
        renderPiece(left + done, right + done, frames, vol);
        done += frames;
    } while (done < sampleFrames);
}

void VoiceEngine::renderPiece(float* left, float* right, std::int32_t frames, double volume) {
    float* const mix = mixBuffer_;
    std::fill(mix, mix + frames, 0.0f);
    if (!head_) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }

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
            float* out = mix + start;
            const double velocity = static_cast<double>(v.noteVelocity);
            const float step = v.releaseStep;
            float level = v.level;
            if (step == 0.0f && !(level <= 0.0f)) {
                // level - 0.0 is level again: the level is constant for the whole block.
                mixConstant_(out, samples, n, velocity, volume, static_cast<double>(level));
            } else {
                // The level's recurrence is serial: every frame rounds it to float anew.
                for (std::int32_t k = 0; k < n; ++k) {
                    if (level <= 0.0f) {
                        level = 0.0f;
                        v.framesLeft = 0;
                        break;
                    }
                    level = level - step;
                    const double value = (((static_cast<double>(sampleValue(samples[k])) * velocity) * engine::kVelocityScale) *
                                          volume) *
                                         static_cast<double>(level);
                    out[k] = static_cast<float>(static_cast<double>(out[k]) + value);
                }
                v.level = level;
            }
            // Many voices are more streams than the processor follows by itself: ask for the start
            // of this voice's next block now (a hint only: it reads nothing and changes nothing).
            if (v.framesLeft > 0) {
                const char* next = reinterpret_cast<const char*>(samples + n);
                const std::int32_t bytes = std::min(v.framesLeft, n) * std::int32_t(sizeof(std::int16_t));
                for (std::int32_t b = 0; b < bytes && b < kPrefetchBytes; b += 64) __builtin_prefetch(next + b);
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

    std::copy(mix, mix + frames, left);
    std::copy(mix, mix + frames, right);

    for (Node* node = finishedHead_; node;) {
        Node* following = node->nextFinished;
        releaseNode(node);
        node = following;
    }
    finishedHead_ = finishedTail_ = nullptr;
}
