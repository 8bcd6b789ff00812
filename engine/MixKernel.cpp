#include "engine/MixKernel.h"

#include "bank/SampleBank.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define MIRALUTH_X86 1
#include <immintrin.h>
#endif

namespace engine {
namespace {

template <bool UnitLevel>
inline void mixFramesPortable(float* mix, const std::int16_t* samples, std::int32_t from, std::int32_t frames,
                              double velocity, double volume, double level) {
    for (std::int32_t k = from; k < frames; ++k) {
        double value = ((static_cast<double>(sampleValue(samples[k])) * velocity) * kVelocityScale) * volume;
        if (!UnitLevel) value = value * level;
        mix[k] = static_cast<float>(static_cast<double>(mix[k]) + value);
    }
}

void mixPortable(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
                 double level) {
    if (level == 1.0)
        mixFramesPortable<true>(mix, samples, 0, frames, velocity, volume, level);
    else
        mixFramesPortable<false>(mix, samples, 0, frames, velocity, volume, level);
}

#if MIRALUTH_X86

template <bool UnitLevel>
inline void mixFramesSse2(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
                          double level) {
    const __m128d vel = _mm_set1_pd(velocity);
    const __m128d scale = _mm_set1_pd(kVelocityScale);
    const __m128d vol = _mm_set1_pd(volume);
    const __m128d lev = _mm_set1_pd(level);
    std::int32_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        const __m128 s = _mm_setr_ps(sampleValue(samples[k]), sampleValue(samples[k + 1]), sampleValue(samples[k + 2]),
                                      sampleValue(samples[k + 3]));
        __m128d lo = _mm_cvtps_pd(s);
        __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(s, s));
        lo = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(lo, vel), scale), vol);
        hi = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(hi, vel), scale), vol);
        if (!UnitLevel) {
            lo = _mm_mul_pd(lo, lev);
            hi = _mm_mul_pd(hi, lev);
        }
        const __m128 m = _mm_loadu_ps(mix + k);
        lo = _mm_add_pd(_mm_cvtps_pd(m), lo);
        hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(m, m)), hi);
        _mm_storeu_ps(mix + k, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    mixFramesPortable<UnitLevel>(mix, samples, k, frames, velocity, volume, level);
}

void mixSse2(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
             double level) {
    if (level == 1.0)
        mixFramesSse2<true>(mix, samples, frames, velocity, volume, level);
    else
        mixFramesSse2<false>(mix, samples, frames, velocity, volume, level);
}

// AVX2 without FMA: only separate multiplies and adds are used, so the bits equal the other variants.
template <bool UnitLevel>
__attribute__((target("avx2"))) inline void mixFramesAvx2(float* mix, const std::int16_t* samples, std::int32_t frames,
                                                           double velocity, double volume, double level) {
    const __m256d vel = _mm256_set1_pd(velocity);
    const __m256d scale = _mm256_set1_pd(kVelocityScale);
    const __m256d vol = _mm256_set1_pd(volume);
    const __m256d lev = _mm256_set1_pd(level);
    std::int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        __m256d a = _mm256_cvtps_pd(_mm_setr_ps(sampleValue(samples[k]), sampleValue(samples[k + 1]),
                                                 sampleValue(samples[k + 2]), sampleValue(samples[k + 3])));
        __m256d b = _mm256_cvtps_pd(_mm_setr_ps(sampleValue(samples[k + 4]), sampleValue(samples[k + 5]),
                                                 sampleValue(samples[k + 6]), sampleValue(samples[k + 7])));
        a = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(a, vel), scale), vol);
        b = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(b, vel), scale), vol);
        if (!UnitLevel) {
            a = _mm256_mul_pd(a, lev);
            b = _mm256_mul_pd(b, lev);
        }
        a = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(mix + k)), a);
        b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(mix + k + 4)), b);
        _mm_storeu_ps(mix + k, _mm256_cvtpd_ps(a));
        _mm_storeu_ps(mix + k + 4, _mm256_cvtpd_ps(b));
    }
    for (; k < frames; ++k) {
        double value = ((static_cast<double>(sampleValue(samples[k])) * velocity) * kVelocityScale) * volume;
        if (!UnitLevel) value = value * level;
        mix[k] = static_cast<float>(static_cast<double>(mix[k]) + value);
    }
}

__attribute__((target("avx2"))) void mixAvx2(float* mix, const std::int16_t* samples, std::int32_t frames,
                                             double velocity, double volume, double level) {
    if (level == 1.0)
        mixFramesAvx2<true>(mix, samples, frames, velocity, volume, level);
    else
        mixFramesAvx2<false>(mix, samples, frames, velocity, volume, level);
}

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif  // MIRALUTH_X86

}  // namespace

bool mixKernelAvailable(MixKernel kernel) { return mixKernelFunction(kernel) != nullptr; }

MixConstantFn mixKernelFunction(MixKernel kernel) {
    switch (kernel) {
    case MixKernel::Portable:
        return &mixPortable;
#if MIRALUTH_X86
    case MixKernel::Sse2:
        return &mixSse2;
    case MixKernel::Avx2: {
        static const bool avx2 = cpuHasAvx2();
        return avx2 ? &mixAvx2 : nullptr;
    }
#else
    case MixKernel::Sse2:
    case MixKernel::Avx2:
        return nullptr;
#endif
    }
    return nullptr;
}

MixKernel bestMixKernel() {
    if (mixKernelAvailable(MixKernel::Avx2)) return MixKernel::Avx2;
    if (mixKernelAvailable(MixKernel::Sse2)) return MixKernel::Sse2;
    return MixKernel::Portable;
}

}  // namespace engine
