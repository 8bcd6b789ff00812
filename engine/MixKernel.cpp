#include "engine/MixKernel.h"

#include "bank/SampleBank.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define MIRALUTH_X86 1
#include <immintrin.h>
#endif

namespace engine {
namespace {

// Frames from..frames-1 one at a time, as the definition reads.
template <bool UnitLevel>
inline void mixFramesPortable(float* mix, const std::int16_t* samples, std::int32_t from, std::int32_t frames,
                              double velocity, double volume, double level, double levelStep) {
    for (std::int32_t k = from; k < frames; ++k) {
        double value = ((static_cast<double>(sampleValue(samples[k])) * velocity) * kVelocityScale) * volume;
        if (!UnitLevel) value = value * (level - static_cast<double>(k) * levelStep);
        mix[k] = static_cast<float>(static_cast<double>(mix[k]) + value);
    }
}

void mixPortable(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
                 double level, double levelStep) {
    if (level == 1.0 && levelStep == 0.0)
        mixFramesPortable<true>(mix, samples, 0, frames, velocity, volume, level, levelStep);
    else
        mixFramesPortable<false>(mix, samples, 0, frames, velocity, volume, level, levelStep);
}

#if MIRALUTH_X86

// Four 16-bit values as the doubles of their floats: (double)(float)((double)v * kSampleScale).
inline void samplesSse2(const std::int16_t* at, __m128d scale, __m128d& lo, __m128d& hi) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
    lo = _mm_cvtepi32_pd(wide);
    hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 3, 2)));
    lo = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(lo, scale)));
    hi = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(hi, scale)));
}

template <bool UnitLevel>
inline void mixFramesSse2(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity,
                          double volume, double level, double levelStep) {
    const __m128d toFloat = _mm_set1_pd(kSampleScale);
    const __m128d vel = _mm_set1_pd(velocity);
    const __m128d scale = _mm_set1_pd(kVelocityScale);
    const __m128d vol = _mm_set1_pd(volume);
    // Levels of frames k, k+1 and k+2, k+3; every one of them, and 4 * levelStep, is exact.
    __m128d levLo = _mm_set_pd(level - levelStep, level);
    __m128d levHi = _mm_set_pd(level - 3.0 * levelStep, level - 2.0 * levelStep);
    const __m128d step4 = _mm_set1_pd(4.0 * levelStep);
    std::int32_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        __m128d lo, hi;
        samplesSse2(samples + k, toFloat, lo, hi);
        lo = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(lo, vel), scale), vol);
        hi = _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(hi, vel), scale), vol);
        if (!UnitLevel) {
            lo = _mm_mul_pd(lo, levLo);
            hi = _mm_mul_pd(hi, levHi);
            levLo = _mm_sub_pd(levLo, step4);
            levHi = _mm_sub_pd(levHi, step4);
        }
        const __m128 m = _mm_loadu_ps(mix + k);
        lo = _mm_add_pd(_mm_cvtps_pd(m), lo);
        hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(m, m)), hi);
        _mm_storeu_ps(mix + k, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    mixFramesPortable<UnitLevel>(mix, samples, k, frames, velocity, volume, level, levelStep);
}

void mixSse2(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
             double level, double levelStep) {
    if (level == 1.0 && levelStep == 0.0)
        mixFramesSse2<true>(mix, samples, frames, velocity, volume, level, levelStep);
    else
        mixFramesSse2<false>(mix, samples, frames, velocity, volume, level, levelStep);
}

// AVX2 without FMA: only separate multiplies and adds are used, so the bits equal the other variants.
template <bool UnitLevel>
__attribute__((target("avx2"))) inline void mixFramesAvx2(float* mix, const std::int16_t* samples,
                                                           std::int32_t frames, double velocity, double volume,
                                                           double level, double levelStep) {
    const __m256d toFloat = _mm256_set1_pd(kSampleScale);
    const __m256d vel = _mm256_set1_pd(velocity);
    const __m256d scale = _mm256_set1_pd(kVelocityScale);
    const __m256d vol = _mm256_set1_pd(volume);
    __m256d levA = _mm256_set_pd(level - 3.0 * levelStep, level - 2.0 * levelStep, level - levelStep, level);
    __m256d levB = _mm256_set_pd(level - 7.0 * levelStep, level - 6.0 * levelStep, level - 5.0 * levelStep,
                                 level - 4.0 * levelStep);
    const __m256d step8 = _mm256_set1_pd(8.0 * levelStep);
    std::int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        const __m256i wide =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k)));
        __m256d a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide));
        __m256d b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1));
        a = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(a, toFloat)));
        b = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(b, toFloat)));
        a = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(a, vel), scale), vol);
        b = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(b, vel), scale), vol);
        if (!UnitLevel) {
            a = _mm256_mul_pd(a, levA);
            b = _mm256_mul_pd(b, levB);
            levA = _mm256_sub_pd(levA, step8);
            levB = _mm256_sub_pd(levB, step8);
        }
        a = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(mix + k)), a);
        b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(mix + k + 4)), b);
        _mm_storeu_ps(mix + k, _mm256_cvtpd_ps(a));
        _mm_storeu_ps(mix + k + 4, _mm256_cvtpd_ps(b));
    }
    for (; k < frames; ++k) {
        const float f = static_cast<float>(static_cast<double>(samples[k]) * kSampleScale);
        double value = ((static_cast<double>(f) * velocity) * kVelocityScale) * volume;
        if (!UnitLevel) value = value * (level - static_cast<double>(k) * levelStep);
        mix[k] = static_cast<float>(static_cast<double>(mix[k]) + value);
    }
}

__attribute__((target("avx2"))) void mixAvx2(float* mix, const std::int16_t* samples, std::int32_t frames,
                                             double velocity, double volume, double level, double levelStep) {
    if (level == 1.0 && levelStep == 0.0)
        mixFramesAvx2<true>(mix, samples, frames, velocity, volume, level, levelStep);
    else
        mixFramesAvx2<false>(mix, samples, frames, velocity, volume, level, levelStep);
}

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif  // MIRALUTH_X86

}  // namespace

bool mixKernelAvailable(MixKernel kernel) { return mixKernelFunction(kernel) != nullptr; }

MixFn mixKernelFunction(MixKernel kernel) {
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
