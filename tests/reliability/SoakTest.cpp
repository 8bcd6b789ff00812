// An hour of playing, compressed: random notes at a high rate on all channels, the keyswitches, the
// sustain pedal, clears, parameter and program changes, and blocks of random length, all sent through
// the descriptor as a host sends them, with the real bank beside the module. Checked on the way:
// the voices never outnumber the notes that can still be sounding, every block is finite, equal on
// both channels and no louder than its voices can make it, and the heap stays flat after warm-up.
// At the end every note is let go and the instrument falls silent with no voice left.
//
// The run stops at an hour of audio or at a wall-clock budget, whichever comes first, so that slow
// builds (sanitizers) cover less time rather than run long.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "plugin/CVSTPlugin.h"
#include "tests/reliability/HostHarness.h"
#include "tests/support/CountingNew.h"

#ifndef RELIABILITY_SOAK_SECONDS
#define RELIABILITY_SOAK_SECONDS 50
#endif

namespace {

constexpr double kRate = 44100.0;
constexpr long long kHourFrames = static_cast<long long>(3600 * kRate);
constexpr long long kWarmUpFrames = static_cast<long long>(120 * kRate);

// The frames at which notes were started, newest last, in a ring sized before the run.
class NoteOnRing {
public:
    explicit NoteOnRing(std::size_t capacity) : times_(capacity) {}
    void add(long long frame) {
        times_[(first_ + size_) % times_.size()] = frame;
        if (size_ < times_.size())
            ++size_;
        else
            first_ = (first_ + 1) % times_.size();
    }
    // Notes started at `since` or later (the ring holds more than can be sounding at once).
    long long countSince(long long since) {
        while (size_ > 0 && times_[first_] < since) {
            first_ = (first_ + 1) % times_.size();
            --size_;
        }
        return static_cast<long long>(size_);
    }
    void clear() { first_ = size_ = 0; }

private:
    std::vector<long long> times_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

TEST(Soak, AnHourOfPlaying) {
    rel::Instance instance;
    ASSERT_TRUE(instance);
    instance.start(static_cast<float>(kRate), 1024);
    const CVSTPlugin* plugin = instance.object<CVSTPlugin>();
    ASSERT_GT(plugin->sampleStore().count(), 0) << "no bank beside the module";
    std::int32_t longest = 0;
    plugin->sampleStore().forEach([&](const SampleEntry& e) { longest = std::max(longest, e.header.frameCount); });
    const VoiceEngine& engine = plugin->voiceEngine();

    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };

    constexpr int kMaxBlock = 10000;
    std::vector<float> left(kMaxBlock), right(kMaxBlock);
    float* outputs[2] = {left.data(), right.data()};
    rel::EventList events;
    NoteOnRing noteOns(1 << 20);
    // Keys the player holds, to let go later: note number per slot, -1 when free.
    std::vector<int> held(64, -1);
    std::vector<long long> releaseAt(64, 0);

    // A voice lasts at most its sample after its start delay; it leaves the list at the end of that
    // block. Notes older than this window cannot be sounding.
    const long long window = static_cast<long long>(longest) + 2 * kMaxBlock;

    long long now = 0;
    long long blocks = 0, notes = 0, clears = 0, pedalChanges = 0;
    int peakVoices = 0;
    float peakLevel = 0.0f;
    long long warmAllocations = -1, warmLive = 0, maxLiveAfterWarmUp = 0;
    bool pedal = false;
    long long nextPedal = static_cast<long long>(2 * kRate), nextClear = static_cast<long long>(45 * kRate);
    int failures = 0;

    testsupport::heap::armed = true;  // every operator new of the run counts
    const auto wallStart = std::chrono::steady_clock::now();
    auto wallElapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    };

    while (now < kHourFrames && failures < 10) {
        if ((blocks & 255) == 0 && wallElapsed() > RELIABILITY_SOAK_SECONDS) break;
        int frames;
        const int shape = pick(0, 99);
        if (shape < 70)
            frames = 32 << pick(0, 5);
        else if (shape < 90)
            frames = pick(1, 4096);
        else if (shape < 98)
            frames = pick(4097, kMaxBlock);
        else
            frames = 0;

        // Events of this block: a fast player (some 25 notes a second in bursts), keyswitches, the
        // pedal every few seconds, a clear now and then.
        events.clear();
        const double noteRate = 25.0 * (1.0 + std::sin(static_cast<double>(now) / (kRate * 30.0)));
        const double expected = noteRate * frames / kRate;
        int starts = std::poisson_distribution<int>(expected)(rng);
        for (std::size_t s = 0; s < held.size(); ++s) {
            if (held[s] >= 0 && releaseAt[s] <= now + frames && !events.full()) {
                if (chance(0.5))
                    events.add(0x80 | pick(0, 15), static_cast<std::uint8_t>(held[s]), pick(0, 127), pick(0, frames));
                else
                    events.add(0x90 | pick(0, 15), static_cast<std::uint8_t>(held[s]), 0, pick(0, frames));
                held[s] = -1;
            }
        }
        for (; starts > 0 && !events.full(); --starts) {
            std::size_t slot = 0;
            while (slot < held.size() && held[slot] >= 0) ++slot;
            if (slot == held.size()) break;
            const int note = pick(0, 9) == 0 ? pick(0, 127) : pick(41, 88);
            const int delta = frames > 0 ? pick(0, frames - 1) : 0;
            events.add(0x90 | pick(0, 15), static_cast<std::uint8_t>(note), pick(1, 127), delta);
            held[slot] = note;
            releaseAt[slot] = now + pick(100, static_cast<int>(3 * kRate));
            if (note != 36 && note != 38) noteOns.add(now);
            ++notes;
        }
        if (now >= nextPedal && !events.full()) {
            pedal = !pedal;
            events.add(0xB0 | pick(0, 15), 64, pedal ? 127 : 0, 0);
            nextPedal = now + pick(static_cast<int>(0.5 * kRate), static_cast<int>(6 * kRate));
            ++pedalChanges;
        }
        if (now >= nextClear && !events.full()) {
            events.add(0xB0 | pick(0, 15), pick(0, 1) ? 123 : 126, 0, 0);
            nextClear = now + pick(static_cast<int>(20 * kRate), static_cast<int>(90 * kRate));
            noteOns.clear();
            ++clears;
        }
        if (chance(0.002)) instance.setParameter(0, static_cast<float>(pick(0, 1000)) / 1000.0f);
        if (chance(0.002)) instance.setParameter(1, static_cast<float>(pick(0, 1000)) / 1000.0f);
        if (chance(0.0005)) instance.object<CVSTPlugin>()->setCurrentProgram(pick(0, 1));

        instance.dispatch(effProcessEvents, 0, 0, events.get());
        const int sounding = engine.voiceCount();
        const long long possible = noteOns.countSince(now - window);
        if (sounding > possible) {
            ADD_FAILURE() << "at frame " << now << ": " << sounding << " voices, but only " << possible
                          << " notes can still be sounding";
            ++failures;
        }
        peakVoices = std::max(peakVoices, sounding);

        if (chance(0.05))
            instance.process(outputs, frames);
        else
            instance.processReplacing(outputs, frames);
        // Each voice adds at most |sample| (32768 / 32767) at full velocity, volume and level.
        const float bound = static_cast<float>(sounding) * 1.0001f;
        for (int i = 0; i < frames; ++i) {
            const float v = left[i];
            if (!std::isfinite(v) || v != right[i] || std::fabs(v) > bound) {
                ADD_FAILURE() << "at frame " << now + i << ": output " << v << " / " << right[i] << " with "
                              << sounding << " voices";
                ++failures;
                break;
            }
            peakLevel = std::max(peakLevel, std::fabs(v));
        }

        now += frames;
        ++blocks;
        if (warmAllocations < 0 && now >= kWarmUpFrames) {
            warmAllocations = testsupport::heap::allocations.load();
            warmLive = testsupport::heap::liveBytes.load();
        } else if (warmAllocations >= 0) {
            maxLiveAfterWarmUp = std::max(maxLiveAfterWarmUp, testsupport::heap::liveBytes.load());
        }
    }
    const long long steadyAllocations =
        warmAllocations >= 0 ? testsupport::heap::allocations.load() - warmAllocations : 0;

    // Let everything go, pedal up, and wait out the longest sample: silence and no voice left.
    events.clear();
    for (int note = 0; note < 128; ++note) events.add(0x80, static_cast<std::uint8_t>(note), 0, 0);
    events.add(0xB0, 64, 0, 0);
    instance.dispatch(effProcessEvents, 0, 0, events.get());
    long long tail = 0;
    while (tail < window + static_cast<long long>(kRate) && engine.voiceCount() > 0) {
        instance.processReplacing(outputs, kMaxBlock);
        tail += kMaxBlock;
    }
    EXPECT_EQ(0, engine.voiceCount()) << "voices still sounding after every note and the pedal were let go";
    instance.processReplacing(outputs, 512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(0.0f, left[i]);

    std::printf("simulated %.0f s in %.1f s: %lld blocks, %lld notes, %lld pedal changes, %lld clears; peak %d voices "
                "(capacity %d), peak level %.3f; after warm-up %lld allocations, live heap %lld -> max %lld bytes\n",
                static_cast<double>(now) / kRate, wallElapsed(), blocks, notes, pedalChanges, clears, peakVoices,
                engine.voiceCapacity(), static_cast<double>(peakLevel), steadyAllocations, warmLive,
                maxLiveAfterWarmUp);
    ASSERT_GE(warmAllocations, 0) << "the run ended before warm-up";
    EXPECT_EQ(0, steadyAllocations) << "the audio path allocated after warm-up";
    EXPECT_LE(maxLiveAfterWarmUp, warmLive) << "the heap grew after warm-up";
}

}  // namespace
