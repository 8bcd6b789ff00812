// Render throughput of the voice engine: nanoseconds per voice per output frame, and how many voices
// one core renders in real time at 44100 Hz, for unreleased voices (constant level) and fading ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bank/SampleBank.h"
#include "engine/VoiceEngine.h"

namespace {

constexpr std::int32_t kSampleFrames = 1 << 18;
constexpr std::int32_t kRestartAfter = kSampleFrames - 20000;

// 118 samples of kSampleFrames frames, noise at bank resolution. They lie in one buffer at staggered
// offsets, as heap blocks of varied lengths would, so that the voices' streams do not all share the
// same cache sets.
struct BenchSamples {
    static constexpr std::int32_t kCount = 118;
    static constexpr std::int32_t kStagger = 1031;
    std::vector<std::int16_t> frames;
    SampleStore store;
    BenchSamples() : frames(static_cast<std::size_t>(kCount) * (kSampleFrames + kStagger)) {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> value(-32767, 32767);
        for (std::int16_t& f : frames) f = static_cast<std::int16_t>(value(rng));
        for (std::int32_t i = 0; i < kCount; ++i) {
            SampleEntry e{};
            e.data = frames.data() + static_cast<std::size_t>(i) * (kSampleFrames + kStagger);
            e.index = i;
            e.header.frameCount = kSampleFrames;
            store.append(e);
        }
    }
    // The frames belong to `frames`: the store only releases its list.
};

const BenchSamples& samples() {
    static BenchSamples s;
    return s;
}

// Every mapped note of both programs, so that voices read different samples.
std::vector<std::pair<int, int>> mappedNotes() {
    std::vector<std::pair<int, int>> notes;
    for (int program = 0; program < 2; ++program)
        for (int note = 0; note < 128; ++note)
            if (note != 36 && note != 38 && KeyMap[program][note] >= 0) notes.emplace_back(program, note);
    return notes;
}

void startVoices(VoiceEngine& engine, int voices, bool fading) {
    static const std::vector<std::pair<int, int>> notes = mappedNotes();
    engine.clearVoices();
    for (int i = 0; i < voices; ++i) {
        const auto& pn = notes[static_cast<std::size_t>(i) % notes.size()];
        engine.handleNote(pn.second, 100, i % 61, pn.first, 1.0f);
    }
    if (fading) {
        // A slow fade, so that the voices keep sounding for the whole run.
        for (const auto& pn : notes) engine.handleNote(pn.second, 0, 0, pn.first, 1.0f);
    }
}

void BM_Render(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const bool fading = state.range(2) != 0;
    VoiceEngine engine(samples().store);
    engine.setReleaseSteps(1.0e-6f, 1.0e-6f);
    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    float* outputs[2] = {left.data(), right.data()};
    startVoices(engine, voices, fading);
    std::int64_t rendered = 0;
    for (auto _ : state) {
        if (rendered >= kRestartAfter) {
            state.PauseTiming();
            startVoices(engine, voices, fading);
            rendered = 0;
            state.ResumeTiming();
        }
        engine.renderBlock(outputs, block, 0.75f);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
        rendered += block;
    }
    if (engine.voiceCount() != voices) state.SkipWithError("voices ended during the run");
    const double voiceFrames = static_cast<double>(state.iterations()) * voices * block;
    // Time per voice and output frame (printed in seconds with an SI prefix, "n" for nanoseconds),
    // and voices rendered in real time at 44100 Hz (voice-frames per second over 44100; the printed
    // "/s" is the counter's unit, not the voices').
    state.counters["per_voice_frame"] =
        benchmark::Counter(voiceFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_voices_44k1"] = benchmark::Counter(voiceFrames / 44100.0, benchmark::Counter::kIsRate);
    state.SetLabel(fading ? "fading" : "unreleased");
}

BENCHMARK(BM_Render)
    ->ArgNames({"voices", "block", "fading"})
    ->ArgsProduct({{1, 16, 64, 256}, {64, 512}, {0, 1}})
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
