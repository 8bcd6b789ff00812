// Runs of a released voice's fade that are arithmetic sequences, so that a block's levels can be
// written in parallel instead of one rounded subtraction at a time.
//
// The fade is the recurrence L(k+1) = fl(L(k) - s), rounded to float at every frame (round to
// nearest even), with the voice's release step s > 0. Given L = L(k) > 0 and L1 = fl(L - s), the
// voice's next frame uses L1. fadeRunLength(L, L1, s, frames) answers a count K >= 1 of frames whose
// levels are exactly L1, L1 - d, L1 - 2d, ..., L1 - (K-1)d with d = L - L1, that is, equal to what
// K rounded subtractions give. It answers `frames` for a fixed point (L1 == L: every later frame
// repeats the same subtraction), and 1 (take the frame on its own) whenever the argument below does
// not apply.
//
// Why the run is exact. Let e be L1's binade (2^e <= L1 < 2^(e+1)) and u = 2^(e-23) its spacing:
// the floats of [2^e, 2^(e+1)] are exactly the multiples of u there (for a normal binade). The
// function asks for
//   (a) 2^e >= 2^-100, so that the binade and its neighbours are normal;
//   (b) L1 >= 2^e + u (L1 not a power of two);
//   (c) L < 2^(e+8), so that L / u, L1 / u and d / u are integers below 2^31;
//   (d) s - d is not +-u/2.
// Since fl(L - s) = L1 lies in [2^e + u, 2^(e+1)), the exact difference L - s lies in [2^e, 2^(e+1))
// too, so L1 is the multiple of u nearest to L - s. L >= L1 is a multiple of u (its own spacing is a
// power-of-two multiple of u), hence d = L - L1 is the multiple of u nearest to s, and by (d) it is
// the only nearest one: |s - d| < u/2. Now take any level X = L1 - jd of the run with X - d >=
// 2^e + u. The exact X - s = (X - d) + (d - s) lies strictly between 2^e + u/2 and 2^(e+1), where the
// floats are the multiples of u; X is one, so the multiple of u nearest to X - s is X - d, uniquely
// (|d - s| < u/2). So fl(X - s) = X - d: the next level is the next term of the sequence. The run
// goes on while its terms stay at or above 2^e + u, which gives K. Within the run j * d <= L1 - 2^e
// < 2^23 u, so every j * d and every term is a multiple of u below 2^24 u and so exact in double: the
// kernels compute L1 - j * d in double with no rounding at all. The argument uses only the rounding of one subtraction in one
// binade, and does not depend on how L was reached: it holds for every (L, s) pair, not only for the
// levels that fades from 1.0 meet.
//
// Rounding to nearest is assumed: the renderer asks for runs only while the processor rounds to
// nearest (a host may change the rounding mode; then every frame is taken on its own).
//
// Pure function of its arguments: any thread may call it.
#pragma once

#include <cstdint>
#include <cstring>

namespace engine {

// The lowest biased exponent of L1 for which runs are formed: 2^(27 - 127) = 2^-100.
constexpr std::uint32_t kLowestRunExponent = 27;

inline std::int32_t fadeRunLength(float level, float next, float step, std::int32_t frames) {
    if (next == level) return frames;  // a fixed point: fl(L - s) == L again at every frame
    if (!(next > 0.0f) || !(next < level) || frames <= 1) return 1;
    std::uint32_t b0, b1;
    std::memcpy(&b0, &level, sizeof b0);
    std::memcpy(&b1, &next, sizeof b1);
    const std::uint32_t e0 = b0 >> 23;  // both positive: no sign bit
    const std::uint32_t e1 = b1 >> 23;
    const std::uint32_t f1 = b1 & 0x7FFFFFu;
    if (e1 < kLowestRunExponent || f1 == 0 || e0 - e1 > 7) return 1;  // (a), (b), (c)
    const std::uint32_t m1 = f1 | 0x800000u;                           // L1 / u
    const std::uint32_t m0 = ((b0 & 0x7FFFFFu) | 0x800000u) << (e0 - e1);  // L / u, below 2^31
    const std::uint32_t r = m0 - m1;                                   // d / u, at least 1
    // u = 2^(e1 - 150) as a double, built from its bits (e1 >= 27, so it is normal).
    const std::uint64_t uBits = static_cast<std::uint64_t>(e1 - 150 + 1023) << 52;
    double u;
    std::memcpy(&u, &uBits, sizeof u);
    // s - d is a multiple of the smaller of u and s's spacing and at most u/2 in size: exact.
    const double diff = static_cast<double>(step) - static_cast<double>(r) * u;
    if (diff == 0.5 * u || diff == -0.5 * u) return 1;  // (d)
    // Terms m1 - j r for j < K stay at or above 2^23 + 1.
    const std::uint32_t room = m1 - (0x800000u + 1u);
    if (static_cast<std::uint64_t>(frames - 1) * r <= room) return frames;
    return static_cast<std::int32_t>(room / r) + 1;
}

}  // namespace engine
