// Plucked-string synthesis of the bağlama's records.
//
// Each string is an extended Karplus-Strong loop: y[n] = x[n] + A(H(y[n - N])), with a one-pole loss
// filter H that sets the decay of the fundamental and of the upper partials, and a first-order
// allpass A that supplies the fractional part of the period, so that the loop's phase delay at the
// fundamental is exactly fs / f. A record sounds a course of two or three strings plucked together;
// the acoustic program then passes through the body's resonances, the electric one through a pickup
// (comb by its position, coil resonance) and a gently saturating amplifier.
//
// Everything is computed in double precision with our own elementary functions and our own noise,
// in one fixed order, so the bank's bytes are the same on every machine and build.
#include "tools/bankgen/BankSynth.h"

#include "tools/bankgen/DetMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace bankgen {
namespace {

namespace dm = detmath;

// ---- layout ------------------------------------------------------------------------------------

constexpr int kHighFirstNote = 67;
constexpr int kHighLastNote = 88;
constexpr int kLowFirstNote = 45;
constexpr int kLowLastNote = 62;
constexpr int kBassNote = 41;

// The open strings that ring in sympathy (G2 and G3 of the bass course, the middle course's D3, the
// melody course's A3 and its wound A2), and how much of the bridge's motion reaches them.
constexpr double kOpenStrings[] = {98.0, 196.0, 146.8324, 220.0, 110.0};
constexpr double kSympatheticCoupling = 0.0002;

// Detuning of the melody course's plain pair, in cents below and above the note.
constexpr double kPairDetuneLow = 1.2;
constexpr double kPairDetuneHigh = 1.8;

bool isBlackKey(int note) {
    switch (note % 12) {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

double alternateCents(int alternate) {
    return alternate < 0 ? kLowerAlternateCents : alternate > 0 ? kUpperAlternateCents : 0.0;
}

// The 40 records of one program's upper range, in index order.
std::vector<RecordInfo> highBlock(int program) {
    std::vector<RecordInfo> out;
    for (int note = kHighFirstNote; note <= kHighLastNote; ++note) {
        if (isBlackKey(note)) {
            for (int alt = -1; alt <= 1; ++alt) out.push_back({program, note, alt, alternateCents(alt)});
        } else {
            out.push_back({program, note, 0, 0.0});
        }
    }
    return out;
}

// ---- noise and filters ---------------------------------------------------------------------------

struct XorShift32 {
    std::uint32_t s;
    explicit XorShift32(std::uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    std::uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Uniform in [-1, 1).
    double bipolar() { return static_cast<double>(static_cast<std::int32_t>(next())) / 2147483648.0; }
};

// A fixed pseudo-random phase for harmonic key `key`: the same for every string of a course whose
// partials coincide, so that the strings start in phase.
double harmonicPhase(std::uint32_t key) {
    std::uint32_t h = key * 2654435761u + 0x632BE5ABu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return dm::kTwoPi * (static_cast<double>(h) / 4294967296.0);
}

// RBJ cookbook biquad, direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad make(double b0, double b1, double b2, double a0, double a1, double a2) {
        Biquad q;
        q.b0 = b0 / a0;
        q.b1 = b1 / a0;
        q.b2 = b2 / a0;
        q.a1 = a1 / a0;
        q.a2 = a2 / a0;
        return q;
    }
    static Biquad lowPass(double fc, double Q, double fs) {
        const double w = dm::kTwoPi * fc / fs, c = dm::cos(w), al = dm::sin(w) / (2.0 * Q);
        return make((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
    }
    static Biquad highPass(double fc, double Q, double fs) {
        const double w = dm::kTwoPi * fc / fs, c = dm::cos(w), al = dm::sin(w) / (2.0 * Q);
        return make((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
    }
    static Biquad peak(double fc, double Q, double dB, double fs) {
        const double A = dm::pow10(dB / 40.0);
        const double w = dm::kTwoPi * fc / fs, c = dm::cos(w), al = dm::sin(w) / (2.0 * Q);
        return make(1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
    }
    static Biquad highShelf(double fc, double dB, double fs) {
        return highShelfQ(fc, dB, 0.70710678118654752, fs);  // shelf slope 1
    }
    static Biquad highShelfQ(double fc, double dB, double Q, double fs) {
        const double A = dm::pow10(dB / 40.0);
        const double w = dm::kTwoPi * fc / fs, c = dm::cos(w), s = dm::sin(w);
        const double al = s / (2.0 * Q);
        const double sq = 2.0 * dm::sqrt(A) * al;
        return make(A * ((A + 1) + (A - 1) * c + sq), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sq),
                    (A + 1) - (A - 1) * c + sq, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sq);
    }
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void run(std::vector<double>& v) {
        for (double& s : v) s = (*this)(s);
    }
};

double peakAbs(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double p = 0.0;
    for (std::size_t i = from; i < to && i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// Loudness of frames [0, to): the mean square after the ITU-R BS.1770 pre-filter (a +4 dB shelf above
// about 1.7 kHz and a high-pass near 38 Hz), which weighs the upper partials as the ear does.
double weightedRms(const std::vector<double>& v, std::size_t to, int fs);

double rms(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double s = 0.0;
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < v.size(); ++i, ++n) s += v[i] * v[i];
    return n ? dm::sqrt(s / static_cast<double>(n)) : 0.0;
}

double weightedRms(const std::vector<double>& v, std::size_t to, int fs) {
    Biquad shelf = Biquad::highShelfQ(1681.97, 4.0, 0.7072, fs);
    Biquad hp = Biquad::highPass(38.13, 0.5003, fs);
    double s = 0.0;
    std::size_t n = 0;
    for (; n < to && n < v.size(); ++n) {
        const double k = hp(shelf(v[n]));
        s += k * k;
    }
    return n ? dm::sqrt(s / static_cast<double>(n)) : 0.0;
}

// ---- one string ----------------------------------------------------------------------------------

struct StringVoice {
    double freq;       // Hz
    double gain;       // excitation level
    bool wound;        // wound strings lose their highs sooner and are plucked with a softer edge
    double t60Scale;   // the second string of a pair rings a little shorter
};

struct Programme {
    bool electric;
    double t60LowScale, t60HighScale;
};

// Per-period gain for a decay of 60 dB in t60 seconds at a string of frequency f.
double periodGain(double f, double t60) { return dm::pow10(-3.0 / (f * t60)); }

// Phase delay in frames of the allpass (eta + z^-1) / (1 + eta z^-1) at w.
double allpassDelay(double eta, double w) {
    const double s = dm::sin(w), c = dm::cos(w);
    return -(dm::atan2(-s, eta + c) - dm::atan2(-eta * s, 1.0 + eta * c)) / w;
}

// One string's vibration: plucked with `sv.gain` (none for a string that only rings along), plus the
// bridge's motion `drive` when given.
std::vector<double> renderString(const StringVoice& sv, double beta, const Programme& prog, int fs,
                                 std::size_t frames, XorShift32& rng, double courseRoot,
                                 const std::vector<double>* drive = nullptr) {
    const double f = sv.freq;
    const double D = static_cast<double>(fs) / f;

    // Loss filter H(z) = g (1 + a) / (1 + a z^-1): g sets the fundamental's decay, a the highs'.
    const double t60Lo = 4.0 * dm::pow(f / 110.0, -0.55) * prog.t60LowScale * sv.t60Scale;
    double t60Hi = (sv.wound ? 0.25 : 0.45) * prog.t60HighScale * sv.t60Scale;
    t60Hi = std::min(t60Hi, 0.8 * t60Lo);
    const double g = periodGain(f, t60Lo);
    const double rho = periodGain(f, t60Hi) / g;
    const double wr = dm::kTwoPi * std::min(5000.0, 0.4 * fs) / fs;
    const double qa = rho * rho - 1.0, qb = 2.0 * (rho * rho * dm::cos(wr) - 1.0);
    const double disc = dm::sqrt(qb * qb - 4.0 * qa * qa);
    const double r1 = (-qb + disc) / (2.0 * qa), r2 = (-qb - disc) / (2.0 * qa);
    const double a = (r1 > -1.0 && r1 < 0.0) ? r1 : r2;
    const double hb0 = g * (1.0 + a);

    // Exact pitch: integer delay N, loss filter delay tauH, allpass for the rest.
    const double w0 = dm::kTwoPi * f / fs;
    const double tauH = dm::atan2(-a * dm::sin(w0), 1.0 + a * dm::cos(w0)) / w0;
    const std::size_t N = static_cast<std::size_t>(std::floor(D - tauH - 0.5));
    const double want = D - static_cast<double>(N) - tauH;  // in [0.5, 1.5)
    double lo = -0.99, hi = 0.99;                           // delay falls as eta rises
    for (int it = 0; it < 80; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (allpassDelay(mid, w0) > want) lo = mid; else hi = mid;
    }
    const double eta = 0.5 * (lo + hi);

    // Excitation: one period of the plucked shape, with the pluck position's comb and the tezene's
    // softness, plus a little low-passed noise for the grain of a real pluck.
    const std::size_t P = static_cast<std::size_t>(std::floor(D + 0.5));
    std::vector<double> ex(P, 0.0);
    const double fc = sv.wound ? 2000.0 : 4000.0;
    for (std::size_t k = 1; sv.gain > 0.0 && static_cast<double>(k) * f < 0.45 * fs; ++k) {
        const double kf = static_cast<double>(k) * f;
        const double amp = std::fabs(dm::sin(dm::kPi * static_cast<double>(k) * beta)) / static_cast<double>(k) /
                           dm::sqrt(1.0 + (kf / fc) * (kf / fc));
        const double phi = harmonicPhase(static_cast<std::uint32_t>(std::floor(4.0 * kf / courseRoot + 0.5)));
        for (std::size_t n = 0; n < P; ++n) {
            const std::size_t m = (k * n) % P;  // exact phase reduction
            ex[n] += amp * dm::sin(dm::kTwoPi * static_cast<double>(m) / static_cast<double>(P) + phi);
        }
    }
    const double exRms = rms(ex, 0, P);
    std::vector<double> noise(P, 0.0);
    const double np = dm::exp(-dm::kTwoPi * fc / fs);
    double ns = 0.0;
    for (std::size_t n = 0; sv.gain > 0.0 && n < P; ++n) {
        ns = (1.0 - np) * rng.bipolar() + np * ns;
        noise[n] = ns;
    }
    const double nRms = rms(noise, 0, P);
    for (std::size_t n = 0; n < P; ++n) {
        const double e = ex[n] + (nRms > 0.0 ? 0.25 * exRms / nRms * noise[n] : 0.0);
        ex[n] = sv.gain * e;
    }

    std::vector<double> y(frames, 0.0);
    std::vector<double> ring(N, 0.0);
    std::size_t idx = 0;
    double h1 = 0.0, apx1 = 0.0, apy1 = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double back = ring[idx];                 // y[n - N]
        const double h = hb0 * back - a * h1;          // loss
        h1 = h;
        const double ap = eta * h + apx1 - eta * apy1; // fractional delay
        apx1 = h;
        apy1 = ap;
        const double out = (n < P ? ex[n] : 0.0) + (drive ? (*drive)[n] : 0.0) + ap;
        ring[idx] = out;
        if (++idx == N) idx = 0;
        y[n] = out;
    }
    return y;
}

}  // namespace

// ---- layout --------------------------------------------------------------------------------------

RecordInfo recordInfo(int index) {
    if (index < 40) return highBlock(0)[static_cast<std::size_t>(index)];
    if (index < 80) return highBlock(1)[static_cast<std::size_t>(index - 40)];
    if (index < 98) return {0, index - 80 + kLowFirstNote, 0, 0.0};
    if (index < 116) return {1, index - 98 + kLowFirstNote, 0, 0.0};
    return {index - 116, kBassNote, 0, 0.0};
}

double targetFrequency(const RecordInfo& rec) {
    return kConcertA * dm::exp2((static_cast<double>(rec.note - 69) + rec.cents / 100.0) / 12.0);
}

bool onBassCourse(int note) { return note <= kLowLastNote; }

std::int32_t recordFrames(int note, int sampleRate) {
    // 1.9 s up to the low block's first note, falling linearly to 0.9 s at the top.
    const double t = std::clamp(static_cast<double>(note - kLowFirstNote) / (kHighLastNote - kLowFirstNote), 0.0, 1.0);
    const double seconds = 1.9 - 1.0 * t;
    return static_cast<std::int32_t>(std::floor(seconds * sampleRate + 0.5));
}

std::string recordTag(const RecordInfo& rec, int sampleRate) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "BGL p%d n%d v%+d c%+d sr%d", rec.program, rec.note, rec.alternate,
                  static_cast<int>(rec.cents), sampleRate);
    return buf;
}

std::vector<double> renderRecord(const RecordInfo& rec, int index, const SynthOptions& options) {
    const int fs = options.sampleRate;
    const double f = targetFrequency(rec);
    const bool bass = onBassCourse(rec.note);
    const Programme prog = rec.program == 0 ? Programme{false, 1.0, 1.0} : Programme{true, 1.5, 1.8};
    const std::size_t frames = static_cast<std::size_t>(recordFrames(rec.note, fs));
    const double dt = options.detune ? 1.0 : 0.0;

    // The course: which strings sound, at what pitch and strength.
    std::vector<StringVoice> course;
    if (bass) {
        course.push_back({f, 1.0, true, 1.0});                                  // wound bass string
        course.push_back({2.0 * f * dm::exp2(dt * 1.5 / 1200.0), 0.40, false, 1.0});  // plain octave string
    } else {
        // The pair is tuned by ear so that together they sound at the note: the weaker, shorter-lived
        // string sits a little further out.
        // Higher up the pair is tuned closer, so that it beats no faster than about twice a second.
        const double closer = std::min(1.0, dm::pow(f / 880.0, -0.5));
        course.push_back({f * dm::exp2(-dt * closer * kPairDetuneLow / 1200.0), 1.0, false, 1.0});
        course.push_back({f * dm::exp2(dt * closer * kPairDetuneHigh / 1200.0), 0.85, false, 0.92});
        course.push_back({0.5 * f * dm::exp2(dt * 1.0 / 1200.0), 0.12, true, 1.0});  // wound, an octave down
    }
    const int nRef = bass ? kLowFirstNote : 57;
    const double beta = std::clamp(0.11 * dm::exp2((rec.note - nRef) / 12.0), 0.07, 0.30);

    XorShift32 rng(0x1F2E3D4Cu + static_cast<std::uint32_t>(index) * 2654435761u);
    std::vector<double> mix(frames, 0.0);
    const double gamma = std::clamp(0.13 / (0.88 * dm::exp2(-(rec.note - nRef) / 12.0)), 0.10, 0.30);
    // The pickup hears the difference of the two travelling waves at its place.
    auto pickUp = [&](std::vector<double>& y, double freq, double g) {
        const std::size_t d = static_cast<std::size_t>(std::floor(g * fs / freq + 0.5));
        for (std::size_t n = frames; n-- > 0;) y[n] -= (n >= d ? y[n - d] : 0.0);
    };
    std::vector<double> bridge(frames, 0.0);
    for (const StringVoice& sv : course) {
        std::vector<double> y = renderString(sv, beta, prog, fs, frames, rng, f);
        for (std::size_t n = 0; n < frames; ++n) bridge[n] += y[n];
        if (prog.electric) pickUp(y, sv.freq, gamma);
        for (std::size_t n = 0; n < frames; ++n) mix[n] += y[n];
    }

    // The other courses, open, ring along through the bridge: faintly after the pluck, and clearly
    // where their partials meet the note's.
    for (std::size_t n = 0; n < frames; ++n) bridge[n] *= kSympatheticCoupling;
    for (const double open : kOpenStrings) {
        const StringVoice sv{open, 0.0, open < 120.0, 1.0};
        std::vector<double> y = renderString(sv, 0.5, prog, fs, frames, rng, open, &bridge);
        if (prog.electric) pickUp(y, open, 0.13 / 0.88);
        for (std::size_t n = 0; n < frames; ++n) mix[n] += y[n];
    }

    if (prog.electric) {
        Biquad::lowPass(3800.0, 2.0, fs).run(mix);  // coil and cable resonance
        const double pk = peakAbs(mix, 0, frames);
        const double norm = pk > 0.0 ? 1.0 / pk : 1.0;
        const double t2 = dm::tanh(2.0);
        for (double& s : mix) s = dm::tanh(2.0 * s * norm) / t2;
        Biquad::lowPass(7000.0, 0.707, fs).run(mix);
        Biquad::highPass(70.0, 0.707, fs).run(mix);
    } else {
        Biquad::highPass(65.0, 0.707, fs).run(mix);
        const double peaks[][3] = {{115, 6, 3}, {240, 8, 5}, {450, 10, 4}, {780, 10, 3}, {1400, 7, 2.5}, {2600, 4, 2}};
        for (const auto& p : peaks) Biquad::peak(p[0], p[1], p[2], fs).run(mix);
        Biquad::highShelf(6000.0, -4.0, fs).run(mix);
    }

    // The tezene's click on the string.
    {
        const std::size_t len = static_cast<std::size_t>(0.004 * fs);
        std::vector<double> click(len);
        const double tau = 0.0007 * fs;
        for (std::size_t n = 0; n < len; ++n) click[n] = rng.bipolar() * dm::exp(-static_cast<double>(n) / tau);
        Biquad::highPass(1500.0, 0.707, fs).run(click);
        const double ref = peakAbs(mix, 0, static_cast<std::size_t>(0.1 * fs));
        const double cp = peakAbs(click, 0, len);
        const double level = dm::pow10((prog.electric ? -36.0 : -26.0) / 20.0) * ref / (cp > 0.0 ? cp : 1.0);
        for (std::size_t n = 0; n < len && n < frames; ++n) mix[n] += level * click[n];
    }

    // DC blocker, then the fades: a short one in (no jump at frame 0), a long one out to exactly 0.
    {
        const double pole = 1.0 - 0.0005 * 44100.0 / fs;
        double x1 = 0.0, y1 = 0.0;
        for (double& s : mix) {
            const double yv = s - x1 + pole * y1;
            x1 = s;
            y1 = yv;
            s = yv;
        }
    }
    const std::size_t fadeIn = std::min<std::size_t>(32, frames);
    for (std::size_t n = 0; n < fadeIn; ++n) mix[n] *= 0.5 * (1.0 - dm::cos(dm::kPi * static_cast<double>(n) / fadeIn));
    const std::size_t fadeOut =
        std::min(frames, std::max(static_cast<std::size_t>(0.15 * frames), static_cast<std::size_t>(0.12 * fs)));
    for (std::size_t i = 0; i < fadeOut; ++i) {
        const double w = 0.5 * (1.0 + dm::cos(dm::kPi * static_cast<double>(i + 1) / fadeOut));
        mix[frames - fadeOut + i] *= w;
    }
    if (frames) mix[frames - 1] = 0.0;
    return mix;
}

std::vector<std::vector<std::int16_t>> renderBank(const SynthOptions& options) {
    const int fs = options.sampleRate;
    std::vector<std::vector<double>> raw(kRecordCount);
    double peak = 0.0;
    for (int i = 0; i < kRecordCount; ++i) {
        raw[i] = renderRecord(recordInfo(i), i, options);
        const double r = weightedRms(raw[i], static_cast<std::size_t>(0.5 * fs), fs);
        const double gain = r > 0.0 ? 0.1 / r : 0.0;
        for (double& s : raw[i]) s *= gain;
        peak = std::max(peak, peakAbs(raw[i], 0, raw[i].size()));
    }
    const double bankGain = peak > 0.0 ? dm::pow10(-3.0 / 20.0) / peak : 1.0;
    std::vector<std::vector<std::int16_t>> out(kRecordCount);
    for (int i = 0; i < kRecordCount; ++i) {
        out[i].resize(raw[i].size());
        for (std::size_t n = 0; n < raw[i].size(); ++n) {
            const double v = std::floor(raw[i][n] * bankGain * 32767.0 + 0.5);
            out[i][n] = static_cast<std::int16_t>(std::clamp(v, -32767.0, 32767.0));
        }
    }
    return out;
}

std::vector<unsigned char> serialiseBank(const std::vector<std::vector<std::int16_t>>& records, int sampleRate) {
    std::size_t total = 0;
    for (const auto& r : records) total += kHeaderBytes + 2 * r.size();
    std::vector<unsigned char> out;
    out.reserve(total);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        const std::uint32_t n = static_cast<std::uint32_t>(r.size());
        unsigned char header[kHeaderBytes] = {};
        for (int b = 0; b < 4; ++b) header[b] = static_cast<unsigned char>(n >> (8 * b));
        const std::string tag = recordTag(recordInfo(static_cast<int>(i)), sampleRate);
        std::memcpy(header + 4, tag.data(), std::min<std::size_t>(tag.size(), kHeaderBytes - 4));
        out.insert(out.end(), header, header + kHeaderBytes);
        for (std::int16_t s : r) {
            const std::uint16_t u = static_cast<std::uint16_t>(s);
            out.push_back(static_cast<unsigned char>(u & 0xFF));
            out.push_back(static_cast<unsigned char>(u >> 8));
        }
    }
    return out;
}

std::uint64_t fingerprint(const unsigned char* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace bankgen
