// A plain reference reading of a bank image, and a check of a loaded bank against it. Shared by the
// fuzz target and the regression replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SampleBank.h"

namespace bankmodel {

inline std::int32_t readI32(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int16_t readI16(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

inline float decodeValue(std::int16_t v) { return static_cast<float>(static_cast<double>(v) / 32767.0); }

// Offsets of the complete records that a reader must load from `bytes`, in order.
struct Record {
    std::size_t offset;
    std::int32_t frames;
};

template <class Out>
void completeRecords(const unsigned char* bytes, std::size_t size, Out out) {
    std::size_t pos = 0;
    while (size - pos >= 64) {
        const std::int32_t n = readI32(bytes + pos);
        if (n <= 0 || n > INT32_MAX / 3) return;
        if ((size - pos - 64) / 2 < static_cast<std::size_t>(n)) return;
        out(Record{pos, n});
        pos += 64 + 2 * static_cast<std::size_t>(n);
    }
}

// Empty when `bank` and `store`, loaded from `bytes` with memory to spare, are what the file holds;
// otherwise the first fault found.
inline std::string checkLoaded(const unsigned char* bytes, std::size_t size, const SampleBank& bank,
                               const SampleStore& store) {
    std::int32_t expected = 0;
    std::string fault;
    std::vector<const SampleEntry*> entries;
    store.forEach([&](const SampleEntry& e) { entries.push_back(&e); });
    if (static_cast<std::int32_t>(entries.size()) != store.count()) return "store count differs from its list";

    completeRecords(bytes, size, [&](const Record& r) {
        const std::int32_t k = expected++;
        if (!fault.empty()) return;
        if (k >= static_cast<std::int32_t>(entries.size())) {
            fault = "record " + std::to_string(k) + " missing from the store";
            return;
        }
        const SampleEntry* entry = entries[static_cast<std::size_t>(k)];
        if (entry->index != k) fault = "index " + std::to_string(entry->index) + " at position " + std::to_string(k);
        else if (entry->header.frameCount != r.frames) fault = "frame count of record " + std::to_string(k);
        else if (std::memcmp(&entry->header, bytes + r.offset, 64) != 0) fault = "header bytes of record " + std::to_string(k);
        else if (std::memcmp(&bank.headers[static_cast<std::size_t>(k)], bytes + r.offset, 64) != 0)
            fault = "bank header of record " + std::to_string(k);
        if (!fault.empty()) return;
        const std::int16_t* decoded = bank.decodedSamples[static_cast<std::size_t>(k)];
        for (std::int32_t i = 0; i < r.frames; ++i) {
            const std::int16_t raw = readI16(bytes + r.offset + 64 + 2 * static_cast<std::size_t>(i));
            const float want = decodeValue(raw);
            const float got = sampleValue(entry->data[i]);
            if (entry->data[i] != raw || decoded[i] != raw || std::memcmp(&got, &want, sizeof want) != 0 ||
                !(want >= -1.0000306f && want <= 1.0f)) {
                fault = "value " + std::to_string(i) + " of record " + std::to_string(k);
                return;
            }
        }
    });
    if (!fault.empty()) return fault;
    if (store.count() != expected) return "store holds " + std::to_string(store.count()) + " entries, file " + std::to_string(expected);
    if (bank.decodedCount != expected || static_cast<std::int32_t>(bank.decodedSamples.size()) != expected)
        return "decoded count " + std::to_string(bank.decodedCount);
    if (bank.headers.size() != static_cast<std::size_t>(expected) && bank.headers.size() != static_cast<std::size_t>(expected) + 1)
        return "headers read: " + std::to_string(bank.headers.size());
    if (store.findSample(expected) != nullptr || store.findSample(-1) != nullptr) return "findSample beyond the store";
    return std::string();
}

}  // namespace bankmodel
