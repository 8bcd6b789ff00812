// The audio path allocates nothing in steady state: every operator new in this program is counted
// while the counter is armed.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/VoiceEngine.h"
#include "tests/engine/TestSamples.h"
#include "tests/support/AllocationCounter.h"

namespace {

TEST(EngineAllocation, SteadyStreamOfNotesPedalAndClearsAllocatesNothing) {
    TestSamples samples(118, [](std::int32_t i) { return 2000 + 300 * i; });
    VoiceEngine engine(samples.store);
    engine.setReleaseSteps(static_cast<float>(1.0 / (44100.0 / 4.5)), static_cast<float>(1.0 / (44100.0 / 20.0)));
    std::vector<float> left(12000), right(12000);
    float* outputs[2] = {left.data(), right.data()};
    std::mt19937 rng(99);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    const int capacity = engine.voiceCapacity();
    long long frames = 0;
    auto run = [&](long long until) {
        while (frames < until) {
            for (int i = pick(0, 8); i > 0; --i) {
                const int kind = pick(0, 99);
                if (kind < 50)
                    engine.midiMessage(0x90, static_cast<std::uint8_t>(pick(41, 88)),
                                       static_cast<std::uint8_t>(pick(0, 127)), pick(0, 600), pick(0, 1), 0.8f);
                else if (kind < 85)
                    engine.midiMessage(0x80, static_cast<std::uint8_t>(pick(41, 88)), 0, 0, 0, 0.8f);
                else if (kind < 97)
                    engine.midiMessage(0xB0, 64, pick(0, 1) ? 127 : 0, 0, 0, 0.8f);
                else
                    engine.midiMessage(0xB0, pick(0, 1) ? 123 : 126, 0, 0, 0, 0.8f);
            }
            const int block = pick(0, 1) ? 512 : pick(0, 12000);
            engine.renderBlock(outputs, block, 0.75f);
            frames += block;
        }
    };
    run(44100LL * 10);  // warm-up
    testsupport::resetAllocationCount();
    testsupport::armAllocationCounter(true);
    run(44100LL * 10 + 44100LL * 180);  // three minutes
    testsupport::armAllocationCounter(false);
    EXPECT_EQ(0, testsupport::countedAllocations());
    EXPECT_EQ(capacity, engine.voiceCapacity()) << "the stream was meant to stay within the reserved voices";
}

}  // namespace
