// The bank generator's synthesis: a plucked-string model of the bağlama (acoustic and electric) and
// the layout of the 118 records that the instrument's key maps name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bankgen {

constexpr int kRecordCount = 118;
constexpr int kDefaultSampleRate = 44100;
constexpr int kMinSampleRate = 22050;
constexpr int kMaxSampleRate = 192000;
constexpr int kHeaderBytes = 64;

// The microtonal alternates on the black keys: a quarter tone either side of the tempered note.
constexpr double kLowerAlternateCents = -50.0;
constexpr double kUpperAlternateCents = +50.0;

constexpr double kConcertA = 440.0;  // A4, MIDI note 69

// What one record holds.
struct RecordInfo {
    int program;    // 0 acoustic, 1 electric
    int note;       // MIDI note whose fret it is
    int alternate;  // -1 lower alternate, 0 the note itself, +1 upper alternate
    double cents;   // pitch offset from the tempered note
};

// The record at sample index `index` (0 to kRecordCount - 1).
RecordInfo recordInfo(int index);
// The sounding fundamental, 12-TET from A4 = 440 Hz plus the record's cents.
double targetFrequency(const RecordInfo& rec);
// True for notes played on the bass course (41 and the low block), false for the melody course.
bool onBassCourse(int note);
// Length in frames of a record of `note` at `sampleRate`.
std::int32_t recordFrames(int note, int sampleRate);
// The text tag kept in header bytes 4 to 63, e.g. "BGL p0 n70 v+1 c+50 sr44100".
std::string recordTag(const RecordInfo& rec, int sampleRate);

struct SynthOptions {
    int sampleRate = kDefaultSampleRate;
    bool detune = true;  // the course's strings slightly apart, as on the instrument; off for measurements
};

// One record before levelling: the course's strings plucked together, shaped by the body (acoustic)
// or the pickup and amplifier (electric), faded in and out, ending on exactly 0.
std::vector<double> renderRecord(const RecordInfo& rec, int index, const SynthOptions& options);

// Every record, levelled (equal loudness over the first 500 ms, weighted as the ear weighs it, then one gain for the whole bank putting
// the highest peak at -3 dBFS) and quantised to 16 bits.
std::vector<std::vector<std::int16_t>> renderBank(const SynthOptions& options);

// The bank file's bytes: per record a 64-byte header (little-endian frame count, then the tag padded
// with zeros) followed by the little-endian samples.
std::vector<unsigned char> serialiseBank(const std::vector<std::vector<std::int16_t>>& records, int sampleRate);

// 64-bit FNV-1a, the fingerprint by which a bank's bytes are compared.
std::uint64_t fingerprint(const unsigned char* data, std::size_t size);

}  // namespace bankgen
