// Render timing of the voice engine without a benchmark library, so that every build can be timed
// the same way, the 32-bit and 64-bit Windows ones under wine included: nanoseconds per voice and
// output frame at block 512, for unreleased and fading voices, per wide inner loop, the best of
// several rounds, over the same voices as engine_bench (common/BenchVoices.h).
//
//   engine_timing [ROUNDS]     (default 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/BenchVoices.h"
#include "engine/VoiceEngine.h"

namespace {

constexpr int kBlock = 512;
constexpr int kTimedBlocks = 200;

// One round: starts the voices, renders until all sound, then times kTimedBlocks blocks. Answers
// nanoseconds per voice-frame, or a negative value when the inner loop is not available here.
double timeRound(engine::MixKernel kernel, bool fading, int voices) {
    VoiceEngine engine(bench::samples().store);
    if (!engine.useMixKernel(kernel)) return -1.0;
    engine.setReleaseSteps(1.0e-6f, 1.0e-6f);  // a slow fade: the voices sound for the whole round
    std::vector<float> scratch(2 * 4096);
    bench::startVoices(engine, voices, fading, bench::Layout(voices), scratch);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kTimedBlocks; ++b) engine.renderBlock(outputs, kBlock, 0.75f);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (engine.voiceCount() != voices) return -1.0;
    return ns / (static_cast<double>(kTimedBlocks) * kBlock * voices);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    bench::samples();  // made before the first round is timed
    std::printf("ns per voice-frame, block %d, best of %d rounds (%u-bit build)\n", kBlock, rounds,
                static_cast<unsigned>(sizeof(void*) * 8));
    for (engine::MixKernel kernel : {engine::MixKernel::Sse2, engine::MixKernel::Avx2})
        for (bool fading : {false, true})
            for (int voices : {1, 8, 64, 256}) {
                double best = -1.0;
                for (int r = 0; r < rounds; ++r) {
                    const double t = timeRound(kernel, fading, voices);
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
