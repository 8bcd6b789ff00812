// Stereo audio output: WAV files of 16-bit or 24-bit integers or 32-bit floats, or raw 32-bit
// little-endian floats. Integer samples are rounded and clipped here, the same way whichever writer
// (libsndfile where it is available, or the writer of our own) puts them in the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class SampleFormat { Pcm16, Pcm24, Float, RawFloat };

bool parseSampleFormat(const std::string& text, SampleFormat& format);
const char* sampleFormatName(SampleFormat format);

class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    // Interleaved frames of `channels` samples.
    virtual bool write(const float* interleaved, std::int64_t frames) = 0;
    // Finishes the file (sizes in the header); false if anything failed.
    virtual bool close() = 0;
    std::int64_t clippedSamples() const { return clipped_; }

protected:
    std::int64_t clipped_ = 0;
};

// Opens `path` (UTF-8) for writing; null and a message in `error` on failure.
std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, SampleFormat format, int channels,
                                             std::uint32_t sampleRate, std::string& error);

// The integer a float sample becomes: scaled by 2^(bits-1) - 1, rounded to nearest, clipped to
// the symmetric range. Counts clipping in `clipped`.
std::int32_t toPcm(float x, int bits, std::int64_t& clipped);
