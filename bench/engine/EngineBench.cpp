// Render throughput of the voice engine: nanoseconds per voice per output frame, and how many voices
// one core renders in real time at 44100 Hz, for unreleased voices (constant level) and fading ones,
// per inner loop; and the cost of a note-on and its note-off among many sounding voices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "bank/SampleBank.h"
#include "engine/VoiceEngine.h"
#include "instrument/KeyLayout.h"

namespace {

// The bank's values as the store holds them.
using BenchValue = std::int16_t;
BenchValue benchValue(int v) { return static_cast<BenchValue>(v); }

constexpr std::int32_t kSampleFrames = 1 << 18;
// Frames that every voice sounds at once, at the least, between two restarts.
constexpr std::int32_t kMinWindow = 1 << 16;

// 118 samples of kSampleFrames frames, noise at bank resolution. They lie in one buffer at staggered
// offsets, as heap blocks of varied lengths would, so that the voices' streams do not all share the
// same cache sets.
struct BenchSamples {
    static constexpr std::int32_t kCount = 118;
    static constexpr std::int32_t kStagger = 1031;
    std::vector<BenchValue> frames;
    SampleStore store;
    BenchSamples() : frames(static_cast<std::size_t>(kCount) * (kSampleFrames + kStagger)) {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> value(-32767, 32767);
        for (BenchValue& f : frames) f = benchValue(value(rng));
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
            if (!instrument::isKeyswitch(note) && instrument::recordOf(program, note) >= 0) notes.emplace_back(program, note);
    return notes;
}

const std::vector<std::pair<int, int>>& notes() {
    static const std::vector<std::pair<int, int>> n = mappedNotes();
    return n;
}

// Voices beyond the mapped notes play the same samples again, each group later by `spacing` frames,
// so that no two voices read the same memory in a block: the streams stay apart.
struct Layout {
    std::int32_t groups, spacing, warmUp;
    explicit Layout(int voices) {
        const int perGroup = static_cast<int>(notes().size());
        groups = (voices + perGroup - 1) / perGroup;
        spacing = std::min<std::int32_t>(8192, (kSampleFrames - kMinWindow) / std::max(groups, 1));
        warmUp = (groups - 1) * spacing + 64;  // every voice has started after this many frames
    }
};

void startVoices(VoiceEngine& engine, int voices, bool fading, const Layout& layout, std::vector<float>& scratch) {
    engine.clearVoices();
    const int perGroup = static_cast<int>(notes().size());
    for (int i = 0; i < voices; ++i) {
        const auto& pn = notes()[static_cast<std::size_t>(i % perGroup)];
        engine.handleNote(pn.second, 100, (i / perGroup) * layout.spacing + i % 61, pn.first, 1.0f);
    }
    if (fading) {
        // A slow fade, so that the voices keep sounding for the whole run.
        for (const auto& pn : notes()) engine.handleNote(pn.second, 0, 0, pn.first, 1.0f);
    }
    float* outputs[2] = {scratch.data(), scratch.data() + 4096};
    for (std::int32_t done = 0; done < layout.warmUp; done += 4096) engine.renderBlock(outputs, 4096, 0.75f);
}

void BM_Render(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const bool fading = state.range(2) != 0;
    const auto kernel = static_cast<engine::MixKernel>(state.range(3));
    VoiceEngine engine(samples().store);
    if (!engine.useMixKernel(kernel)) {
        state.SkipWithError("inner loop not available here");
        return;
    }
    engine.setReleaseSteps(1.0e-6f, 1.0e-6f);
    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    std::vector<float> scratch(2 * 4096);
    float* outputs[2] = {left.data(), right.data()};
    const Layout layout(voices);
    const std::int64_t restartAfter = kSampleFrames - layout.warmUp - 4096 - 2 * block;
    startVoices(engine, voices, fading, layout, scratch);
    std::int64_t rendered = 0;
    for (auto _ : state) {
        if (rendered >= restartAfter) {
            state.PauseTiming();
            startVoices(engine, voices, fading, layout, scratch);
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
    static const char* const kKernels[] = {"portable", "sse2", "avx2"};
    state.SetLabel(std::string(fading ? "fading " : "unreleased ") + kKernels[state.range(3)]);
}

constexpr int kPortable = static_cast<int>(engine::MixKernel::Portable);
constexpr int kSse2 = static_cast<int>(engine::MixKernel::Sse2);
constexpr int kAvx2 = static_cast<int>(engine::MixKernel::Avx2);

BENCHMARK(BM_Render)
    ->ArgNames({"voices", "block", "fading", "kernel"})
    ->ArgsProduct({{1, 8, 64, 256, 4096}, {16, 512}, {0, 1}, {kAvx2}})
    ->ArgsProduct({{1, 8, 64, 256}, {16, 512}, {0, 1}, {kSse2}})
    ->ArgsProduct({{1, 64, 256}, {512}, {0, 1}, {kPortable}})
    ->MinTime(0.2);

// A note-on and its note-off for one key among `voices` held voices of the other keys. The released
// voices of the key are cleared away (untimed) now and then.
void BM_NoteOnOff(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    VoiceEngine engine(samples().store);
    engine.setReleaseSteps(1.0e-6f, 1.0e-6f);
    std::vector<std::pair<int, int>> others;
    for (const auto& pn : notes())
        if (!(pn.first == 0 && pn.second == 41)) others.push_back(pn);
    auto start = [&] {
        engine.clearVoices();
        for (int i = 0; i < voices; ++i) {
            const auto& pn = others[static_cast<std::size_t>(i) % others.size()];
            engine.handleNote(pn.second, 100, 0, pn.first, 1.0f);
        }
    };
    start();
    int pairs = 0;
    for (auto _ : state) {
        if (pairs == 1024) {
            state.PauseTiming();
            start();
            pairs = 0;
            state.ResumeTiming();
        }
        engine.handleNote(41, 100, 0, 0, 1.0f);
        engine.handleNote(41, 0, 0, 0, 1.0f);
        ++pairs;
    }
    benchmark::DoNotOptimize(engine.voiceCount());
}

BENCHMARK(BM_NoteOnOff)->ArgName("voices")->Arg(16)->Arg(256)->Arg(4096)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
