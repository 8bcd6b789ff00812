// Objective checks of the synthesised bank: the bank the build put beside the module (read from the
// test's working directory, the build's bin folder) and fresh renders of the generator's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SampleBank.h"
#include "engine/VoiceEngine.h"
#include "tools/bankgen/BankSynth.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The fingerprint of the 44100 Hz bank. It changes whenever the sound is changed on purpose; a change
// without a change to the generator means the output depends on the machine, compiler or build.
constexpr std::uint64_t kBankFingerprint = 0xfa829e39ce1cebdcull;

struct Record {
    std::string tag;
    std::vector<double> x;  // samples / 32767
};

struct BankFile {
    std::vector<unsigned char> bytes;
    std::vector<Record> records;
};

// The bank file, split into records the way the loader reads it.
const BankFile& bankFile() {
    static const BankFile bank = [] {
        BankFile b;
        if (std::FILE* f = std::fopen(kBankFileName, "rb")) {
            unsigned char buf[65536];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.bytes.insert(b.bytes.end(), buf, buf + n);
            std::fclose(f);
        }
        std::size_t at = 0;
        while (at + 64 <= b.bytes.size()) {
            const unsigned char* h = &b.bytes[at];
            const std::int32_t frames = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(h[0]) | static_cast<std::uint32_t>(h[1]) << 8 |
                static_cast<std::uint32_t>(h[2]) << 16 | static_cast<std::uint32_t>(h[3]) << 24);
            if (frames < 1 || at + 64 + 2 * static_cast<std::size_t>(frames) > b.bytes.size()) break;
            Record r;
            r.tag.assign(reinterpret_cast<const char*>(h + 4), strnlen(reinterpret_cast<const char*>(h + 4), 60));
            for (std::int32_t i = 0; i < frames; ++i) {
                const unsigned char* s = h + 64 + 2 * i;
                r.x.push_back(static_cast<std::int16_t>(s[0] | s[1] << 8) / 32767.0);
            }
            b.records.push_back(std::move(r));
            at += 64 + 2 * static_cast<std::size_t>(frames);
        }
        return b;
    }();
    return bank;
}

double dB(double x) { return 20.0 * std::log10(x); }

double rms(const std::vector<double>& x, std::size_t from, std::size_t to) {
    double s = 0.0;
    to = std::min(to, x.size());
    for (std::size_t i = from; i < to; ++i) s += x[i] * x[i];
    return to > from ? std::sqrt(s / static_cast<double>(to - from)) : 0.0;
}

// Measures the fundamental the way an ear-independent tuner would: a Hann-windowed DFT magnitude over
// 50 to 300 ms, scanned +-60 cents around the target in 0.5 cent steps, then refined in 0.02 steps.
class PitchMeter {
public:
    PitchMeter(const std::vector<double>& x, int fs) : fs_(fs) {
        const std::size_t from = static_cast<std::size_t>(0.05 * fs), to = static_cast<std::size_t>(0.3 * fs);
        const std::size_t n = to - from;
        for (std::size_t i = 0; i < n; ++i)
            seg_.push_back(x[from + i] * (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / (n - 1))));
    }
    double magnitude(double freq) const {
        const double w = 2.0 * kPi * freq / fs_, c = std::cos(w), s = std::sin(w);
        double re = 0.0, im = 0.0, pr = 1.0, pi = 0.0;
        for (double v : seg_) {
            re += v * pr;
            im += v * pi;
            const double t = pr * c - pi * s;
            pi = pr * s + pi * c;
            pr = t;
        }
        return std::sqrt(re * re + im * im);
    }
    // The error in cents of the strongest frequency near `target`.
    double centsOff(double target) const {
        double best = 0.0, bestMag = -1.0;
        for (double c = -60.0; c <= 60.0; c += 0.5) scan(target, c, best, bestMag);
        const double coarse = best;
        for (double c = coarse - 0.5; c <= coarse + 0.5; c += 0.02) scan(target, c, best, bestMag);
        return best;
    }

private:
    void scan(double target, double c, double& best, double& bestMag) const {
        const double m = magnitude(target * std::pow(2.0, c / 1200.0));
        if (m > bestMag) {
            bestMag = m;
            best = c;
        }
    }
    int fs_;
    std::vector<double> seg_;
};

std::vector<double> render(int index, int fs, bool detune) {
    bankgen::SynthOptions o;
    o.sampleRate = fs;
    o.detune = detune;
    return bankgen::renderRecord(bankgen::recordInfo(index), index, o);
}

TEST(BankFile, HoldsTheRecordsTheKeyMapsNameInOrder) {
    const BankFile& bank = bankFile();
    ASSERT_EQ(bank.records.size(), 118u) << "the build writes " << kBankFileName << " beside the module";
    std::size_t frames = 0;
    for (const Record& r : bank.records) frames += r.x.size();
    EXPECT_EQ(bank.bytes.size(), 118 * 64 + 2 * frames) << "nothing before, between or after the records";
    EXPECT_LE(frames, 7000000u);

    auto tagOf = [&](int index) { return bank.records[static_cast<std::size_t>(index)].tag; };
    auto expectTag = [&](int index, int program, int note, int alt) {
        char want[64];
        std::snprintf(want, sizeof want, "BGL p%d n%d v%+d c%+d sr44100", program, note, alt, alt * 50);
        EXPECT_EQ(tagOf(index), want) << "sample index " << index;
    };
    // Every entry of both key maps holds its own note; the AlternateNotes' neighbours their quarter tones.
    for (int program = 0; program < 2; ++program) {
        for (int note = 0; note < 128; ++note) {
            const int index = KeyMap[program][note];
            if (index < 0) continue;
            expectTag(index, program, note, 0);
            if (std::find(AlternateNotes, AlternateNotes + 8, note) != AlternateNotes + 8) {
                expectTag(index - 1, program, note, -1);
                expectTag(index + 1, program, note, +1);
            }
        }
    }
    // Note 68's alternates, which no map names, still hold its quarter tones.
    expectTag(1, 0, 68, -1);
    expectTag(3, 0, 68, +1);
    expectTag(41, 1, 68, -1);
    expectTag(43, 1, 68, +1);
}

TEST(BankFile, ReadsBackThroughTheLoader) {
    const BankFile& file = bankFile();
    SampleBank bank;
    SampleStore store;
    ASSERT_EQ(loadSampleBankFrom(".", '/', bank, store), 0);
    ASSERT_EQ(store.count(), 118);
    for (int i = 0; i < 118; ++i) {
        const SampleEntry* e = store.findSample(i);
        ASSERT_NE(e, nullptr);
        const Record& r = file.records[static_cast<std::size_t>(i)];
        ASSERT_EQ(e->header.frameCount, static_cast<std::int32_t>(r.x.size()));
        EXPECT_EQ(sampleValue(e->data[r.x.size() / 3]), static_cast<float>(r.x[r.x.size() / 3]));
    }
    store.releaseAll();
}

TEST(BankFile, IsTheGeneratorsOutputByteForByte) {
    const BankFile& file = bankFile();
    EXPECT_EQ(bankgen::fingerprint(file.bytes.data(), file.bytes.size()), kBankFingerprint);
    const std::vector<unsigned char> again = bankgen::serialiseBank(bankgen::renderBank({}), 44100);
    EXPECT_TRUE(again == file.bytes) << "rendering twice gives the same bytes";
}

TEST(BankFile, EveryRecordIsInTune) {
    const BankFile& bank = bankFile();
    ASSERT_EQ(bank.records.size(), 118u);
    for (int i = 0; i < 118; ++i) {
        const bankgen::RecordInfo rec = bankgen::recordInfo(i);
        const double f = bankgen::targetFrequency(rec);
        const PitchMeter meter(bank.records[static_cast<std::size_t>(i)].x, 44100);
        EXPECT_NEAR(meter.centsOff(f), 0.0, 3.0) << bank.records[static_cast<std::size_t>(i)].tag;
        // The octave strings must not pull the ear an octave down.
        EXPECT_LT(dB(meter.magnitude(f / 2) / meter.magnitude(f)), -12.0) << bank.records[static_cast<std::size_t>(i)].tag;
    }
}

TEST(BankFile, LevelsAreEvenAndEveryRecordStartsAndEndsCleanly) {
    const BankFile& bank = bankFile();
    ASSERT_EQ(bank.records.size(), 118u);
    std::vector<double> loud(118);
    for (int i = 0; i < 118; ++i) {
        const Record& r = bank.records[static_cast<std::size_t>(i)];
        double peak = 0.0, sum = 0.0;
        for (double v : r.x) {
            peak = std::max(peak, std::fabs(v));
            sum += v;
        }
        EXPECT_LT(dB(peak), -1.0) << r.tag;
        EXPECT_LT(std::fabs(sum / r.x.size()), 1e-3) << r.tag << ": DC offset";
        EXPECT_EQ(r.x.back(), 0.0) << r.tag;
        EXPECT_LT(rms(r.x, r.x.size() - 441, r.x.size()), 1e-3) << r.tag << ": the last 10 ms fade out";
        const std::size_t firstSound =
            static_cast<std::size_t>(std::find_if(r.x.begin(), r.x.end(), [](double v) { return v != 0.0; }) - r.x.begin());
        EXPECT_LE(firstSound, 88u) << r.tag << ": sounds within 2 ms";
        EXPECT_LT(std::fabs(r.x[0]), 1e-3) << r.tag << ": no jump at the start";
        loud[static_cast<std::size_t>(i)] = dB(rms(r.x, 0, 22050));
    }
    // Neighbouring records in pitch, within each program, and the two programs on the same record.
    for (int program = 0; program < 2; ++program) {
        std::vector<int> order;
        for (int i = 0; i < 118; ++i)
            if (bankgen::recordInfo(i).program == program) order.push_back(i);
        std::sort(order.begin(), order.end(), [](int a, int b) {
            return bankgen::targetFrequency(bankgen::recordInfo(a)) < bankgen::targetFrequency(bankgen::recordInfo(b));
        });
        for (std::size_t k = 1; k < order.size(); ++k)
            EXPECT_NEAR(loud[order[k]], loud[order[k - 1]], 3.0)
                << bank.records[order[k - 1]].tag << " -> " << bank.records[order[k]].tag;
    }
    for (int i = 0; i < 40; ++i) EXPECT_NEAR(loud[i], loud[i + 40], 3.0) << bank.records[i].tag;
}

// Without the course's detuning the loop itself must hit the pitch closely: a delay counted one frame
// off (4 cents at A2, 50 at E6), or a fractional part lost, shows here long before it shows in the
// detuned bank. The electric records get more room: the amplifier's saturation mixes the slightly
// inharmonic upper partials down onto the fundamental.
TEST(Synthesis, UndetunedStringsHitThePitchExactly) {
    for (int i = 0; i < 118; ++i) {
        const bankgen::RecordInfo rec = bankgen::recordInfo(i);
        const double limit = rec.program == 1 ? 1.5 : 0.5;
        const PitchMeter meter(render(i, 44100, false), 44100);
        EXPECT_NEAR(meter.centsOff(bankgen::targetFrequency(rec)), 0.0, limit) << "sample index " << i;
    }
}

// The fundamental's decay time: the DFT magnitude at f0 on 2048-frame hops from 50 ms to the start of
// the fade-out, a straight line fitted to its level in dB, T60 = -60 / slope.
double measureT60(const std::vector<double>& x, double f0, int fs) {
    const std::size_t hop = 2048;
    const std::size_t fadeStart = x.size() - std::max<std::size_t>(x.size() * 15 / 100, fs * 12 / 100);
    double st = 0, sd = 0, stt = 0, sxy = 0;
    int n = 0;
    for (std::size_t at = fs / 20; at + hop <= fadeStart; at += hop) {
        const double t = (at + hop / 2.0) / fs;
        double re = 0, im = 0;
        for (std::size_t i = 0; i < hop; ++i) {
            const double w = (0.5 - 0.5 * std::cos(2 * kPi * i / (hop - 1))) * x[at + i];
            re += w * std::cos(2 * kPi * f0 * i / fs);
            im += w * std::sin(2 * kPi * f0 * i / fs);
        }
        const double d = dB(std::sqrt(re * re + im * im));
        st += t;
        sd += d;
        stt += t * t;
        sxy += t * d;
        ++n;
    }
    const double slope = (n * sxy - st * sd) / (n * stt - st * st);
    return -60.0 / slope;
}

// The strings ring as long as their design says: about 4 s at A2, falling as (f / 110 Hz)^-0.55, and
// the electric (no soundboard drawing energy off the strings) longer than the acoustic.
TEST(Synthesis, StringsDecayAtTheirDesignedRate) {
    auto mainIndex = [](int program, int note) {
        for (int i = 0; i < 118; ++i) {
            const bankgen::RecordInfo s = bankgen::recordInfo(i);
            if (s.program == program && s.note == note && s.alternate == 0) return i;
        }
        return -1;
    };
    for (int note : {41, 45, 57, 62, 67, 69, 76, 81, 88}) {
        const int ia = mainIndex(0, note), ie = mainIndex(1, note);
        const double f0 = bankgen::targetFrequency(bankgen::recordInfo(ia));
        const double acoustic = measureT60(render(ia, 44100, false), f0, 44100);
        const double electric = measureT60(render(ie, 44100, false), f0, 44100);
        const double design = 4.0 * std::pow(f0 / 110.0, -0.55);
        EXPECT_NEAR(acoustic / design, 1.0, 0.25) << "note " << note << ": acoustic T60 " << acoustic << " s";
        EXPECT_GE(electric / acoustic, 1.25) << "note " << note << ": electric T60 " << electric << " s";
        EXPECT_LE(electric / acoustic, 2.5) << "note " << note << ": electric T60 " << electric << " s";
    }
}

TEST(Synthesis, OtherSampleRatesKeepPitchAndDuration) {
    struct Case { int index; int fs; };
    for (const Case c : {Case{116, 48000}, Case{6, 48000}, Case{79, 96000}, Case{88, 22050}}) {
        const bankgen::RecordInfo rec = bankgen::recordInfo(c.index);
        const std::vector<double> x = render(c.index, c.fs, true);
        EXPECT_NEAR(static_cast<double>(x.size()), bankgen::recordFrames(rec.note, 44100) * (c.fs / 44100.0), 1.0)
            << bankgen::recordTag(rec, c.fs);
        EXPECT_NEAR(PitchMeter(x, c.fs).centsOff(bankgen::targetFrequency(rec)), 0.0, 3.0) << bankgen::recordTag(rec, c.fs);
    }
}

}  // namespace
