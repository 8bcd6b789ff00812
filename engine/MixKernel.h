// The inner loop of the renderer for a voice whose level does not change within the block (an
// unreleased voice: its release step is 0.0, so its level stays where it is). Each frame k adds
//   value = (((sampleValue(samples[k]) * velocity) * kVelocityScale) * volume) * level
// computed in double precision in exactly this order, to mix[k] in double precision, and stores the
// sum as a 32-bit float. Every variant gives the same bits; the wider ones only do several frames
// at once. A level of exactly 1.0 skips the last product, which cannot change the value.
#pragma once

#include <cstdint>

namespace engine {

// The double-precision value nearest to 1/127.
constexpr double kVelocityScale = 0.007874015748031496;

using MixConstantFn = void (*)(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity,
                               double volume, double level);

enum class MixKernel { Portable, Sse2, Avx2 };

// Whether the variant was compiled in and the processor runs it.
bool mixKernelAvailable(MixKernel kernel);
// The variant's function, or null when it is not available.
MixConstantFn mixKernelFunction(MixKernel kernel);
// The widest available variant.
MixKernel bestMixKernel();

}  // namespace engine
