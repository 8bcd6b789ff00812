// Small bank files and scratch directories for the instance and host tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace testbank {

// Writes records of the given samples: each a 64-byte header (frame count, then filler bytes) and
// the 16-bit little-endian values.
inline bool writeBank(const std::filesystem::path& file, const std::vector<std::vector<std::int16_t>>& records) {
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    if (!f) return false;
    for (const auto& samples : records) {
        unsigned char header[64];
        const std::uint32_t n = static_cast<std::uint32_t>(samples.size());
        for (int i = 0; i < 4; ++i) header[i] = static_cast<unsigned char>(n >> (8 * i));
        for (int i = 4; i < 64; ++i) header[i] = static_cast<unsigned char>(0xA5 ^ i);
        std::fwrite(header, 1, sizeof header, f);
        for (std::int16_t v : samples) {
            const std::uint16_t u = static_cast<std::uint16_t>(v);
            const unsigned char bytes[2] = {static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>(u >> 8)};
            std::fwrite(bytes, 1, 2, f);
        }
    }
    return std::fclose(f) == 0;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::random_device seed;
        std::mt19937 random(seed());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / ("miraluth-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
        }
    }
    ~ScratchDirectory() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The float a stored value becomes.
inline float decoded(std::int16_t v) { return static_cast<float>(static_cast<double>(v) / 32767.0); }

}  // namespace testbank
