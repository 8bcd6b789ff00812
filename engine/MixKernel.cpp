#include "engine/MixKernel.h"

#include "bank/SampleBank.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define MIRALUTH_X86 1
#include <immintrin.h>
#endif

namespace engine {
namespace {

// The mix value a frame is added to: the frame's own, or the cleared buffer's 0.0 when the voice is
// the first of its block (the same sum, without reading the buffer).
template <bool First>
inline double mixed(const float* mix, std::int32_t k) {
    return First ? 0.0 : static_cast<double>(mix[k]);
}

// Frames from..frames-1 one at a time, as the definition reads.
template <bool UnitLevel, bool First>
inline void mixFramesPortable(float* mix, const std::int16_t* samples, std::int32_t from, std::int32_t frames,
                              double velocity, double volume, double level, double levelStep) {
    for (std::int32_t k = from; k < frames; ++k) {
        double value = ((static_cast<double>(sampleValue(samples[k])) * velocity) * kVelocityScale) * volume;
        if (!UnitLevel) value = value * (level - static_cast<double>(k) * levelStep);
        mix[k] = static_cast<float>(mixed<First>(mix, k) + value);
    }
}

// Chooses the instance of a variant for the level and for the first voice.
#define MIRALUTH_DISPATCH(name)                                                              \
    if (level == 1.0 && levelStep == 0.0) {                                                  \
        if (first)                                                                           \
            name<true, true>(mix, samples, frames, velocity, volume, level, levelStep);      \
        else                                                                                 \
            name<true, false>(mix, samples, frames, velocity, volume, level, levelStep);     \
    } else {                                                                                 \
        if (first)                                                                           \
            name<false, true>(mix, samples, frames, velocity, volume, level, levelStep);     \
        else                                                                                 \
            name<false, false>(mix, samples, frames, velocity, volume, level, levelStep);    \
    }

template <bool UnitLevel, bool First>
inline void mixAllPortable(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity,
                           double volume, double level, double levelStep) {
    mixFramesPortable<UnitLevel, First>(mix, samples, 0, frames, velocity, volume, level, levelStep);
}

void mixPortable(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
                 double level, double levelStep, bool first) {
    MIRALUTH_DISPATCH(mixAllPortable)
}

#if MIRALUTH_X86

// Four 16-bit values as the doubles of their floats: (float)v / 32767.0f, which is sampleValue(v).
inline void samplesSse2(const std::int16_t* at, __m128 divisor, __m128d& lo, __m128d& hi) {
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16)), divisor);
    lo = _mm_cvtps_pd(f);
    hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
}

template <bool UnitLevel, bool First>
inline void mixFramesSse2(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity,
                          double volume, double level, double levelStep) {
    const __m128 toFloat = _mm_set1_ps(kSampleDivisor);
    const __m128d vel = _mm_set1_pd(velocity);
    const __m128d scale = _mm_set1_pd(kVelocityScale);
    const __m128d vol = _mm_set1_pd(volume);
    // Levels of frames k, k+1 and k+2, k+3: level - j * levelStep, every product and difference exact.
    const __m128d step = _mm_set1_pd(levelStep);
    __m128d levLo = _mm_sub_pd(_mm_set1_pd(level), _mm_mul_pd(_mm_set_pd(1.0, 0.0), step));
    __m128d levHi = _mm_sub_pd(levLo, _mm_mul_pd(_mm_set1_pd(2.0), step));
    const __m128d step4 = _mm_mul_pd(_mm_set1_pd(4.0), step);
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
        if (First) {
            const __m128d zero = _mm_setzero_pd();
            lo = _mm_add_pd(zero, lo);
            hi = _mm_add_pd(zero, hi);
        } else {
            const __m128 m = _mm_loadu_ps(mix + k);
            lo = _mm_add_pd(_mm_cvtps_pd(m), lo);
            hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(m, m)), hi);
        }
        _mm_storeu_ps(mix + k, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    mixFramesPortable<UnitLevel, First>(mix, samples, k, frames, velocity, volume, level, levelStep);
}

void mixSse2(float* mix, const std::int16_t* samples, std::int32_t frames, double velocity, double volume,
             double level, double levelStep, bool first) {
    MIRALUTH_DISPATCH(mixFramesSse2)
}

// AVX2 without FMA: only separate multiplies and adds are used, so the bits equal the other variants.
template <bool UnitLevel, bool First>
__attribute__((target("avx2"))) inline void mixFramesAvx2(float* mix, const std::int16_t* samples,
                                                           std::int32_t frames, double velocity, double volume,
                                                           double level, double levelStep) {
    const __m256 toFloat = _mm256_set1_ps(kSampleDivisor);
    const __m256d vel = _mm256_set1_pd(velocity);
    const __m256d scale = _mm256_set1_pd(kVelocityScale);
    const __m256d vol = _mm256_set1_pd(volume);
    // Levels of frames k..k+3 and k+4..k+7: level - j * levelStep, every product and difference exact.
    const __m256d step = _mm256_set1_pd(levelStep);
    __m256d levA = _mm256_sub_pd(_mm256_set1_pd(level), _mm256_mul_pd(_mm256_set_pd(3.0, 2.0, 1.0, 0.0), step));
    __m256d levB = _mm256_sub_pd(levA, _mm256_mul_pd(_mm256_set1_pd(4.0), step));
    const __m256d step8 = _mm256_mul_pd(_mm256_set1_pd(8.0), step);
    std::int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        const __m256 f = _mm256_div_ps(
            _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + k)))),
            toFloat);
        __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(f));
        __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1));
        a = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(a, vel), scale), vol);
        b = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(b, vel), scale), vol);
        if (!UnitLevel) {
            a = _mm256_mul_pd(a, levA);
            b = _mm256_mul_pd(b, levB);
            levA = _mm256_sub_pd(levA, step8);
            levB = _mm256_sub_pd(levB, step8);
        }
        if (First) {
            const __m256d zero = _mm256_setzero_pd();
            a = _mm256_add_pd(zero, a);
            b = _mm256_add_pd(zero, b);
        } else {
            a = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(mix + k)), a);
            b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(mix + k + 4)), b);
        }
        _mm_storeu_ps(mix + k, _mm256_cvtpd_ps(a));
        _mm_storeu_ps(mix + k + 4, _mm256_cvtpd_ps(b));
    }
    for (; k < frames; ++k) {
        const float f = static_cast<float>(samples[k]) / kSampleDivisor;
        double value = ((static_cast<double>(f) * velocity) * kVelocityScale) * volume;
        if (!UnitLevel) value = value * (level - static_cast<double>(k) * levelStep);
        mix[k] = static_cast<float>(mixed<First>(mix, k) + value);
    }
}

__attribute__((target("avx2"))) void mixAvx2(float* mix, const std::int16_t* samples, std::int32_t frames,
                                             double velocity, double volume, double level, double levelStep,
                                             bool first) {
    MIRALUTH_DISPATCH(mixFramesAvx2)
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
