// Render timing of the voice engine without a benchmark library, so that every build can be timed
// the same way, the 32-bit and 64-bit Windows ones under wine included: nanoseconds per voice and
// output frame at block 512, for unreleased and fading voices, per wide inner loop, the best of
// several rounds. The voices are laid out as in engine_bench (every mapped note of both programs,
// later groups staggered so that no two read the same memory).
//
//   engine_timing [ROUNDS]     (default 7)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "bank/SampleBank.h"
#include "engine/VoiceEngine.h"
#include "instrument/KeyLayout.h"

namespace {

constexpr std::int32_t kSampleFrames = 1 << 18;
constexpr std::int32_t kStagger = 1031;
constexpr int kBlock = 512;
constexpr int kTimedBlocks = 200;

// 118 samples of noise at bank resolution, at staggered offsets in one buffer.
struct Samples {
    std::vector<std::int16_t> frames;
    SampleStore store;
    Samples() : frames(118u * (kSampleFrames + kStagger)) {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> value(-32767, 32767);
        for (std::int16_t& f : frames) f = static_cast<std::int16_t>(value(rng));
        for (int i = 0; i < 118; ++i) {
            SampleEntry e{};
            e.data = frames.data() + static_cast<std::size_t>(i) * (kSampleFrames + kStagger);
            e.index = i;
            e.header.frameCount = kSampleFrames;
            store.append(e);
        }
    }
};

// One round: starts the voices, renders until all sound, then times kTimedBlocks blocks. Answers
// nanoseconds per voice-frame, or a negative value when the inner loop is not available here.
double timeRound(const SampleStore& store, const std::vector<std::pair<int, int>>& notes, engine::MixKernel kernel,
                 bool fading, int voices) {
    VoiceEngine engine(store);
    if (!engine.useMixKernel(kernel)) return -1.0;
    engine.setReleaseSteps(1.0e-6f, 1.0e-6f);  // a slow fade: the voices sound for the whole round
    const int perGroup = static_cast<int>(notes.size());
    const int groups = (voices + perGroup - 1) / perGroup;
    const int spacing = std::min(8192, (kSampleFrames - (1 << 16)) / groups);
    for (int i = 0; i < voices; ++i) {
        const auto& pn = notes[static_cast<std::size_t>(i % perGroup)];
        engine.handleNote(pn.second, 100, (i / perGroup) * spacing + i % 61, pn.first, 1.0f);
    }
    if (fading)
        for (const auto& pn : notes) engine.handleNote(pn.second, 0, 0, pn.first, 1.0f);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    for (int done = 0; done < (groups - 1) * spacing + 64; done += kBlock) engine.renderBlock(outputs, kBlock, 0.75f);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kTimedBlocks; ++b) engine.renderBlock(outputs, kBlock, 0.75f);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (engine.voiceCount() != voices) return -1.0;
    return ns / (static_cast<double>(kTimedBlocks) * kBlock * voices);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    static const Samples samples;
    std::vector<std::pair<int, int>> notes;
    for (int program = 0; program < 2; ++program)
        for (int note = 0; note < 128; ++note)
            if (!instrument::isKeyswitch(note) && instrument::recordOf(program, note) >= 0) notes.emplace_back(program, note);
    std::printf("ns per voice-frame, block %d, best of %d rounds (%u-bit build)\n", kBlock, rounds,
                static_cast<unsigned>(sizeof(void*) * 8));
    for (engine::MixKernel kernel : {engine::MixKernel::Sse2, engine::MixKernel::Avx2})
        for (bool fading : {false, true})
            for (int voices : {1, 8, 64, 256}) {
                double best = -1.0;
                for (int r = 0; r < rounds; ++r) {
                    const double t = timeRound(samples.store, notes, kernel, fading, voices);
                    if (t < 0.0) break;
                    best = best < 0.0 ? t : std::min(best, t);
                }
                const char* name = kernel == engine::MixKernel::Sse2 ? "sse2" : "avx2";
                if (best < 0.0)
                    std::printf("%s %-10s %4d voices: not available\n", name, fading ? "fading" : "unreleased", voices);
                else
                    std::printf("%s %-10s %4d voices: %.3f\n", name, fading ? "fading" : "unreleased", voices, best);
            }
    return 0;
}
