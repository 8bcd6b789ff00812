// One instance driven from four threads at once, as hosts do: the audio thread sends events and
// renders blocks, two host threads set parameters and read their texts, and a window thread keeps
// the editor open on an off-screen frame, calls its idle, forwards keys to its sliders and switches
// the program as the menu does. Under ThreadSanitizer every unsynchronised access is a finding; in
// the other builds the same run checks that the output stays finite and the host is told of every
// change the editor made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugin/CVSTPlugin.h"
#include "tests/reliability/HostHarness.h"

#ifndef RELIABILITY_STRESS_SECONDS
#define RELIABILITY_STRESS_SECONDS 3
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct AudioResult {
    long blocks = 0;
    long frames = 0;
    long notFinite = 0;
    float peak = 0.0f;
};

// Random notes of both programs' ranges, the keyswitches, the pedal and now and then a clear, then
// a block of random length through either audio callback.
void audioThread(rel::Instance& instance, const std::atomic<bool>& stop, AudioResult& result) {
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    rel::EventList events;
    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};
    while (!stop.load(std::memory_order_relaxed)) {
        events.clear();
        const int frames = pick(0, 4096);
        for (int i = pick(0, 12); i > 0; --i) {
            const int kind = pick(0, 99);
            const int delta = frames > 0 ? pick(0, frames - 1) : 0;
            if (kind < 45)
                events.add(0x90 | pick(0, 15), pick(36, 90), pick(1, 127), delta);
            else if (kind < 85)
                events.add(0x80 | pick(0, 15), pick(36, 90), 0, delta);
            else if (kind < 97)
                events.add(0xB0, 64, pick(0, 1) ? 127 : 0, delta);
            else
                events.add(0xB0, pick(0, 1) ? 123 : 126, 0, delta);
        }
        instance.dispatch(effProcessEvents, 0, 0, events.get());
        if (pick(0, 9) == 0)
            instance.process(outputs, frames);
        else
            instance.processReplacing(outputs, frames);
        for (int i = 0; i < frames; ++i) {
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]) || left[i] != right[i]) ++result.notFinite;
            result.peak = std::max(result.peak, std::fabs(left[i]));
        }
        ++result.blocks;
        result.frames += frames;
    }
}

// A host's automation and its generic parameter view: values in [0, 1], texts read back.
void parameterThread(rel::Instance& instance, const std::atomic<bool>& stop, unsigned seed, long& calls) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    char text[256];
    while (!stop.load(std::memory_order_relaxed)) {
        const VstInt32 index = static_cast<VstInt32>(rng() % 3);  // 2 reaches the editor and stores nothing
        instance.setParameter(index, unit(rng));
        const float value = instance.getParameter(index % 2);
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << value;
        instance.dispatch(effGetParamDisplay, index, 0, text);
        instance.dispatch(effGetParamName, index, 0, text);
        instance.dispatch(effGetParamLabel, index, 0, text);
        instance.dispatch(effGetProgramName, 0, 0, text);
        ++calls;
    }
}

// The window thread: the editor stays open; idle at a host's pace or faster, key presses for the
// sliders (the editor sets its parameter through the automated path), and program switches.
void windowThread(rel::Instance& instance, CVSTPlugin* plugin, const std::atomic<bool>& stop, long& keysTaken) {
    std::mt19937 rng(11);
    const unsigned char keys[] = {VKEY_UP, VKEY_DOWN, VKEY_LEFT, VKEY_RIGHT};
    long round = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        instance.dispatch(effEditIdle);
        const unsigned char key = keys[rng() % 4];
        const float modifiers = (rng() % 4 == 0) ? static_cast<float>(MODIFIER_SHIFT) : 0.0f;
        if (instance.dispatch(effEditKeyDown, 0, key, nullptr, modifiers) == 1) ++keysTaken;
        instance.dispatch(effEditKeyUp, 0, key, nullptr, modifiers);
        if (++round % 50 == 0) plugin->setCurrentProgram(plugin->currentProgram() == 0 ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

TEST(ThreadStress, AudioParametersAndEditorAtOnce) {
    rel::Instance instance;
    ASSERT_TRUE(instance);
    instance.start(44100.0f, 1024);
    CVSTPlugin* plugin = instance.object<CVSTPlugin>();
    ERect* rect = nullptr;
    instance.dispatch(effEditGetRect, 0, 0, &rect);
    instance.dispatch(effEditOpen, 0, 0, nullptr);  // no parent window: the frame stays off-screen

    const long automateBefore = testsupport::HostCounts::get().count(audioMasterAutomate);
    std::atomic<bool> stop{false};
    AudioResult audio;
    long parameterCalls[2] = {0, 0};
    long keysTaken = 0;
    std::thread a(audioThread, std::ref(instance), std::cref(stop), std::ref(audio));
    std::thread p0(parameterThread, std::ref(instance), std::cref(stop), 1u, std::ref(parameterCalls[0]));
    std::thread p1(parameterThread, std::ref(instance), std::cref(stop), 2u, std::ref(parameterCalls[1]));
    std::thread w(windowThread, std::ref(instance), plugin, std::cref(stop), std::ref(keysTaken));

    std::this_thread::sleep_for(std::chrono::seconds(RELIABILITY_STRESS_SECONDS));
    stop.store(true);
    a.join();
    p0.join();
    p1.join();
    w.join();

    instance.dispatch(effEditIdle);
    instance.dispatch(effEditClose);
    const long automated = testsupport::HostCounts::get().count(audioMasterAutomate) - automateBefore;
    instance.close();

    std::printf("%ld blocks, %ld frames, peak %.3f; %ld + %ld parameter rounds; %ld keys taken, %ld automated\n",
                audio.blocks, audio.frames, static_cast<double>(audio.peak), parameterCalls[0], parameterCalls[1],
                keysTaken, automated);
    EXPECT_GT(audio.blocks, 0);
    EXPECT_GT(parameterCalls[0] + parameterCalls[1], 0);
    EXPECT_EQ(0, audio.notFinite) << "outputs not finite or channels differing";
    // Keys that a slider took changed parameters through the automated path, which tells the host.
    if (keysTaken > 0) {
        EXPECT_GT(automated, 0);
    }
}

// A host closes and reopens the editor on its window thread while automation keeps arriving from
// other threads: a parameter change must never reach controls that the close is destroying.
TEST(ThreadStress, EditorClosedAndReopenedWhileParametersArrive) {
    rel::Instance instance;
    ASSERT_TRUE(instance);
    instance.start(44100.0f, 1024);
    std::atomic<bool> stop{false};
    long parameterCalls[2] = {0, 0};
    std::thread p0(parameterThread, std::ref(instance), std::cref(stop), 3u, std::ref(parameterCalls[0]));
    std::thread p1(parameterThread, std::ref(instance), std::cref(stop), 4u, std::ref(parameterCalls[1]));
    long cycles = 0;
    const auto end = Clock::now() + std::chrono::seconds(RELIABILITY_STRESS_SECONDS);
    while (Clock::now() < end) {
        instance.dispatch(effEditOpen, 0, 0, nullptr);
        instance.dispatch(effEditIdle);
        instance.dispatch(effEditKeyDown, 0, VKEY_UP);
        instance.dispatch(effEditIdle);
        instance.dispatch(effEditClose);
        ++cycles;
    }
    stop.store(true);
    p0.join();
    p1.join();
    std::printf("%ld open-close cycles, %ld + %ld parameter rounds\n", cycles, parameterCalls[0], parameterCalls[1]);
    EXPECT_GT(cycles, 0);
}

// A host that resumes and processes first and sends its first sample rate later from its GUI thread,
// while the audio thread goes on playing: the bank arrives on the audio thread all at once. Before it
// notes find no sample, after it they sound. The audio thread sends note-ons and clears only: what
// this case watches is the bank's arrival. Each round is a new instance and reads the bank anew.
TEST(ThreadStress, FirstSampleRateWhileAudioRuns) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        rel::Instance instance;
        ASSERT_TRUE(instance);
        instance.dispatch(effOpen);
        instance.dispatch(effSetBlockSize, 0, 256);
        instance.dispatch(effMainsChanged, 0, 1);

        std::atomic<bool> stop{false};
        std::atomic<long> blocks{0};
        std::atomic<bool> sounded{false};
        std::thread audio([&] {
            std::mt19937 rng(static_cast<unsigned>(round) + 5);
            rel::EventList events;
            std::vector<float> left(256), right(256);
            float* outputs[2] = {left.data(), right.data()};
            while (!stop.load(std::memory_order_relaxed)) {
                events.clear();
                for (int i = 0; i < 4; ++i)
                    events.add(0x90, static_cast<std::uint8_t>(41 + rng() % 48), 100, static_cast<int>(rng() % 256));
                if (rng() % 8 == 0) events.add(0xB0, 123, 0, 0);
                instance.dispatch(effProcessEvents, 0, 0, events.get());
                instance.processReplacing(outputs, 256);
                for (float v : left)
                    if (v != 0.0f) sounded.store(true, std::memory_order_relaxed);
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
        while (blocks.load() < 20) std::this_thread::yield();
        EXPECT_FALSE(sounded.load()) << "a note sounded before there was a bank";
        instance.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);  // the GUI thread's first rate
        const long loadedAt = blocks.load();
        while (!sounded.load() && blocks.load() < loadedAt + 100000) std::this_thread::yield();
        stop.store(true);
        audio.join();
        EXPECT_TRUE(sounded.load()) << "no note found its sample after the load";
        EXPECT_GT(instance.object<CVSTPlugin>()->sampleStore().count(), 0) << "no bank beside the program";
        instance.close();
    }
}

}  // namespace
