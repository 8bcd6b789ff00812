// Elementary functions built from +, -, *, / and sqrt only, so that their results do not depend on
// the C library: every machine and compiler that rounds IEEE doubles as written (no fused
// multiply-add, SSE2 rather than x87) gets the same bits, and so the same bank.
#pragma once

#include <cmath>
#include <cstdint>

namespace detmath {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kLn2 = 0.693147180559945309417;
constexpr double kLn10 = 2.30258509299404568402;

inline double sqrt(double x) { return std::sqrt(x); }  // correctly rounded by IEEE 754

// sin and cos of |r| <= pi/4 by their Taylor series (Horner form), accurate to about 1e-17.
inline double sinKernel(double r) {
    const double r2 = r * r;
    double p = 1.0 / 6227020800.0;                    // 1/13!
    p = p * r2 - 1.0 / 39916800.0;                    // 1/11!
    p = p * r2 + 1.0 / 362880.0;                      // 1/9!
    p = p * r2 - 1.0 / 5040.0;
    p = p * r2 + 1.0 / 120.0;
    p = p * r2 - 1.0 / 6.0;
    return r + r * r2 * p;
}
inline double cosKernel(double r) {
    const double r2 = r * r;
    double p = 1.0 / 87178291200.0;                   // 1/14!
    p = p * r2 - 1.0 / 479001600.0;                   // 1/12!
    p = p * r2 + 1.0 / 3628800.0;
    p = p * r2 - 1.0 / 40320.0;
    p = p * r2 + 1.0 / 720.0;
    p = p * r2 - 1.0 / 24.0;
    p = p * r2 + 0.5;
    return 1.0 - r2 * p;
}

// Reduces x to r in [-pi/4, pi/4] and the quadrant q (0..3) with x = q * pi/2 + r.
inline double reduceQuadrant(double x, int& q) {
    const double n = std::floor(x * (2.0 / kPi) + 0.5);
    // pi/2 split so that n * kHi is exact for |n| < 2^20.
    constexpr double kHi = 1.5707963267341256;   // 33 significant bits
    constexpr double kLo = 6.077100506506192e-11;
    const double r = (x - n * kHi) - n * kLo;
    const double m = n - 4.0 * std::floor(n * 0.25);
    q = static_cast<int>(m);
    return r;
}

inline double sin(double x) {
    int q;
    const double r = reduceQuadrant(x, q);
    switch (q) {
        case 0: return sinKernel(r);
        case 1: return cosKernel(r);
        case 2: return -sinKernel(r);
        default: return -cosKernel(r);
    }
}
inline double cos(double x) {
    int q;
    const double r = reduceQuadrant(x, q);
    switch (q) {
        case 0: return cosKernel(r);
        case 1: return -sinKernel(r);
        case 2: return -cosKernel(r);
        default: return sinKernel(r);
    }
}

inline double exp(double x) {
    if (x < -745.0) return 0.0;
    if (x > 709.0) return HUGE_VAL;
    const double n = std::floor(x / kLn2 + 0.5);
    constexpr double kLn2Hi = 0.6931471804855391;  // 33 significant bits
    constexpr double kLn2Lo = 7.440617110012397e-11;
    const double r = (x - n * kLn2Hi) - n * kLn2Lo;  // |r| <= 0.35
    const double p = 1.0 + r * (1.0 + r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120 + r * (1.0 / 720 +
        r * (1.0 / 5040 + r * (1.0 / 40320 + r * (1.0 / 362880 + r * (1.0 / 3628800 + r * (1.0 / 39916800 +
        r * (1.0 / 479001600 + r * (1.0 / 6227020800.0)))))))))))));
    return std::ldexp(p, static_cast<int>(n));  // exact scaling
}

inline double log(double x) {
    int e;
    double m = std::frexp(x, &e);  // exact: x = m * 2^e, m in [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    const double f = (m - 1.0) / (m + 1.0);  // |f| <= 0.172
    const double f2 = f * f;
    double s = 0.0;
    for (int k = 25; k >= 3; k -= 2) s = (s + 1.0 / k) * f2;
    return static_cast<double>(e) * kLn2 + 2.0 * f * (1.0 + s);
}

inline double pow(double b, double x) { return exp(x * log(b)); }
inline double exp2(double x) { return exp(x * kLn2); }
inline double pow10(double x) { return exp(x * kLn10); }

inline double tanh(double x) {
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    const double e = exp(2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// atan of t >= 0.
inline double atanPositive(double t) {
    bool inverted = false;
    if (t > 1.0) {
        t = 1.0 / t;
        inverted = true;
    }
    double base = 0.0;
    if (t > 0.41421356237309505) {  // tan(pi/8)
        t = (t - 1.0) / (t + 1.0);
        base = kPi / 4.0;
    }
    const double t2 = t * t;
    double s = 0.0;
    for (int k = 49; k >= 3; k -= 2) s = (1.0 / k - s) * t2;  // t - t^3/3 + t^5/5 - ...
    double a = base + t * (1.0 - s);
    if (inverted) a = kPi / 2.0 - a;
    return a;
}

inline double atan2(double y, double x) {
    if (x == 0.0 && y == 0.0) return 0.0;
    if (x == 0.0) return y > 0.0 ? kPi / 2.0 : -kPi / 2.0;
    double a = atanPositive(std::fabs(y / x));
    if (x < 0.0) a = kPi - a;
    return y < 0.0 ? -a : a;
}

}  // namespace detmath
