// bankmeasure: prints the figures by which a plucked-string sound is judged (Measure.h).
//
//   bankmeasure BANK                     every main record of a bank at 44100 Hz, both programs
//   bankmeasure --wav FILE F0 [LABEL]    one recording (mixed to mono, leading silence skipped)
//
// Columns: length (s); level 50 ms before the end fade against the loudest (dB); median partial
// T60 (s) in the bands 70-400 Hz, 0.4-1, 1-2, 2-4, 4-8, 8-16 kHz; the early against the late rate of
// fall (two stages); energy above 5 kHz in the first 20 ms (dB); centroid at 10 ms (Hz) and its fall
// to 1 s; the stroke's non-harmonic energy, first 93 ms against 0.3 s on (dB); stiffness B; the
// glide (cents); beating depth of the fundamental (of the second partial on the bass course, dB);
// crest factor (dB); energy above 6 kHz against 1-4 kHz (dB).
#include "tools/bankgen/BankSynth.h"
#include "tools/bankgen/Measure.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readFile(const char* path, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// A PCM (16-bit) or float (32-bit) WAV file, mixed to mono.
bool readWav(const char* path, std::vector<double>& mono, int& rate) {
    std::vector<unsigned char> b;
    if (!readFile(path, b) || b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return false;
    int channels = 0, bits = 0, format = 0;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = le(&b[at + 4], 4);
        const unsigned char* d = &b[at + 8];
        if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
            format = static_cast<int>(le(d, 2));
            channels = static_cast<int>(le(d + 2, 2));
            rate = static_cast<int>(le(d + 4, 4));
            bits = static_cast<int>(le(d + 14, 2));
        } else if (!std::memcmp(&b[at], "data", 4) && channels > 0) {
            const std::size_t frameBytes = static_cast<std::size_t>(channels) * bits / 8;
            const std::size_t frames = std::min<std::size_t>(size, b.size() - at - 8) / frameBytes;
            for (std::size_t i = 0; i < frames; ++i) {
                double s = 0.0;
                for (int c = 0; c < channels; ++c) {
                    const unsigned char* p = d + i * frameBytes + static_cast<std::size_t>(c) * bits / 8;
                    if (format == 3 && bits == 32) {
                        float v;
                        std::memcpy(&v, p, 4);
                        s += v;
                    } else if (bits == 16) {
                        s += static_cast<std::int16_t>(le(p, 2)) / 32768.0;
                    }
                }
                mono.push_back(s / channels);
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

void printHeader() {
    std::printf("%-22s %5s %6s | %5s %5s %5s %5s %5s %5s | %4s | %5s %5s %4s | %5s | %7s %5s | %5s %5s %5s\n", "record",
                "len", "end", "T70", "T400", "T1k", "T2k", "T4k", "T8k", "2stg", ">5k", "cent", "fall", "nharm", "B", "glide",
                "beat", "crest", "roll");
}

// `base` is the lowest partial series of the course (the note's, or that of a string an octave
// below it), `beat` the partial whose beating is shown.
void printFigures(const std::string& label, const std::vector<double>& x, int fs, double f0, double base, double beat) {
    const measure::Ending e = measure::ending(x, fs);
    std::vector<double> bands[measure::kBands], ratio;
    for (const measure::PartialDecay& d : measure::partialDecays(x, fs, f0, static_cast<std::size_t>(0.05 * fs))) {
        const int b = measure::bandOf(d.freq);
        if (b >= 0) bands[b].push_back(d.t60);
        if (d.lateRate > 0.0) ratio.push_back(d.earlyRate / d.lateRate);
    }
    std::printf("%-22s %5.2f %6.1f |", label.c_str(), static_cast<double>(x.size()) / fs, e.beforeFade);
    for (const auto& b : bands) {
        if (b.empty()) std::printf("     -");
        else std::printf(" %5.2f", measure::median(b));
    }
    const double c10 = measure::centroid(x, fs, 0.01), c1 = measure::centroid(x, fs, 1.0);
    std::printf(" | %4.1f | %5.1f %5.0f %4.1f | %5.1f | %7.1e %5.1f | %5.1f %5.1f %5.1f\n", measure::median(ratio),
                measure::highShare(x, fs), c10, c10 / c1, measure::strokeNoise(x, fs, base),
                measure::inharmonicity(x, fs, f0, base == f0 && beat != f0), measure::glideCents(x, fs, f0),
                measure::beating(x, fs, beat).depth,
                measure::crestFactor(x, fs), measure::topRolloff(x, fs));
}

int measureBank(const char* path) {
    std::vector<unsigned char> b;
    if (!readFile(path, b)) {
        std::fprintf(stderr, "bankmeasure: cannot read %s\n", path);
        return 1;
    }
    std::vector<std::vector<double>> records;
    for (std::size_t at = 0; at + 64 <= b.size();) {
        const std::size_t n = le(&b[at], 4);
        if (at + 64 + 2 * n > b.size()) break;
        std::vector<double> r(n);
        for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::int16_t>(le(&b[at + 64 + 2 * i], 2)) / 32767.0;
        records.push_back(std::move(r));
        at += 64 + 2 * n;
    }
    printHeader();
    std::size_t frames = 0;
    for (const auto& r : records) frames += r.size();
    for (std::size_t i = 0; i < records.size() && i < static_cast<std::size_t>(bankgen::kRecordCount); ++i) {
        const bankgen::RecordInfo rec = bankgen::recordInfo(static_cast<int>(i));
        if (rec.alternate != 0) continue;
        const double f0 = bankgen::targetFrequency(rec);
        const bool bass = bankgen::onBassCourse(rec.note);
        printFigures(bankgen::recordTag(rec, 44100).substr(4, 6), records[i], 44100, f0, bass ? f0 : 0.5 * f0,
                     bass ? 2.0 * f0 : f0);
    }
    std::printf("%zu records, %zu frames, %zu bytes\n", records.size(), frames, b.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "--wav")) {
        std::vector<double> x;
        int rate = 0;
        if (!readWav(argv[2], x, rate) || rate <= 0) {
            std::fprintf(stderr, "bankmeasure: cannot read %s as a 16-bit or float WAV file\n", argv[2]);
            return 1;
        }
        std::size_t first = 0;
        while (first < x.size() && std::fabs(x[first]) < 1e-4) ++first;
        x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(first > 16 ? first - 16 : 0));
        printHeader();
        const double f0 = std::atof(argv[3]);
        printFigures(argc >= 5 ? argv[4] : argv[2], x, rate, f0, f0, f0);
        return 0;
    }
    if (argc == 2 && argv[1][0] != '-') return measureBank(argv[1]);
    std::fprintf(stderr, "usage: bankmeasure BANK | bankmeasure --wav FILE F0 [LABEL]\n");
    return 2;
}
