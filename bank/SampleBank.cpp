// The sample bank reader and the sample store.
//
// The bank file is a run of records, each a 64-byte header whose first field is the little-endian
// signed 32-bit frame count N, followed by N little-endian signed 16-bit values. It is read strictly
// front to back with block reads. Nothing here throws to the caller: a failed allocation ends the
// reading with what was loaded so far.
#include "bank/SampleBank.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The bank reader takes the file's little-endian fields as they stand in memory"
#endif

namespace {

// Frames read per block. A record is read in blocks of this size and its array grows only as the
// file delivers the bytes, so a frame count that the file cannot back costs at most one block.
constexpr std::int32_t kChunkFrames = 1 << 18;

// The largest frame count that a record may have.
constexpr std::int32_t kMaxFrames = std::numeric_limits<std::int32_t>::max() / 3;

std::int16_t* newValues(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::int16_t)) return nullptr;
    return new (std::nothrow) std::int16_t[count];
}

}  // namespace

// ---- SampleStore ---------------------------------------------------------------------------------

SampleStore::SampleStore() : head_(nullptr), tail_(nullptr), count_(0) {}

SampleStore::~SampleStore() {
    Node* n = head_;
    while (n) {
        Node* next = n->next;
        delete n;
        n = next;
    }
}

const SampleEntry* SampleStore::findSample(std::int32_t index) const {
    for (const Node* n = head_; n; n = n->next)
        if (n->entry.index == index) return &n->entry;
    return nullptr;
}

bool SampleStore::append(const SampleEntry& entry) {
    Node* n = new (std::nothrow) Node;
    if (!n) return false;
    n->entry = entry;
    n->prev = tail_;
    n->next = nullptr;
    if (tail_)
        tail_->next = n;
    else
        head_ = n;
    tail_ = n;
    ++count_;
    return true;
}

void SampleStore::releaseAll() {
    Node* n = head_;
    while (n) {
        Node* next = n->next;
        delete[] n->entry.data;
        delete n;
        n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
}

// ---- SampleBank ----------------------------------------------------------------------------------

SampleBank::SampleBank() : file(nullptr), decodedCount(0) { path[0] = '\0'; }

SampleBank::~SampleBank() {
    if (file) std::fclose(file);
    file = nullptr;
    for (std::int16_t* p : decodedSamples) delete[] p;
}

bool SampleBank::readHeader() {
    if (!file) return false;
    SampleHeader h;
    unsigned char bytes[sizeof(SampleHeader)];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
    std::memcpy(&h, bytes, sizeof h);
    try {
        headers.push_back(h);
    } catch (...) {
        return false;
    }
    return true;
}

bool SampleBank::readSamples() {
    if (!file || decodedCount < 0 || static_cast<std::size_t>(decodedCount) >= headers.size()) return false;
    const std::int32_t n = headers[static_cast<std::size_t>(decodedCount)].frameCount;
    // No valid record has these counts; reading ends before anything rests on them.
    if (n <= 0 || n > kMaxFrames) return false;
    // The pointer must find a place in decodedSamples before the samples are worth reading.
    try {
        if (decodedSamples.size() == decodedSamples.capacity())
            decodedSamples.reserve(decodedSamples.empty() ? 128 : 2 * decodedSamples.size());
    } catch (...) {
        return false;
    }

    const std::int32_t block = n < kChunkFrames ? n : kChunkFrames;
    std::int16_t* buffer = newValues(static_cast<std::size_t>(block));
    std::int16_t* result = newValues(static_cast<std::size_t>(block));
    std::int32_t capacity = block;
    std::int32_t filled = 0;
    bool ok = buffer && result;

    while (ok && filled < n) {
        const std::int32_t want = (n - filled < block) ? n - filled : block;
        const std::size_t bytes = static_cast<std::size_t>(want) * sizeof(std::int16_t);
        if (std::fread(buffer, 1, bytes, file) != bytes) {
            ok = false;
            break;
        }
        if (filled + want > capacity) {
            // The bytes are in hand: grow geometrically, ending at exactly n values.
            std::int64_t grown = static_cast<std::int64_t>(capacity) * 2;
            if (grown > n) grown = n;
            std::int16_t* bigger = newValues(static_cast<std::size_t>(grown));
            if (!bigger) {
                ok = false;
                break;
            }
            std::memcpy(bigger, result, static_cast<std::size_t>(filled) * sizeof(std::int16_t));
            delete[] result;
            result = bigger;
            capacity = static_cast<std::int32_t>(grown);
        }
        std::memcpy(result + filled, buffer, bytes);
        filled += want;
    }
    delete[] buffer;
    if (!ok) {
        delete[] result;
        return false;
    }
    decodedSamples.push_back(result);  // capacity reserved above: cannot throw
    ++decodedCount;
    return true;
}

// ---- Loading -------------------------------------------------------------------------------------

std::int32_t readSampleBank(SampleBank& bank, SampleStore& store) {
    if (!bank.file) return 1;
    while (bank.readHeader() && bank.readSamples()) {
    }
    for (std::int32_t k = 0; k < bank.decodedCount; ++k) {
        const SampleHeader& h = bank.headers[static_cast<std::size_t>(k)];
        const std::int32_t n = h.frameCount;
        std::int16_t* values = newValues(static_cast<std::size_t>(n));
        if (!values) break;
        std::memcpy(values, bank.decodedSamples[static_cast<std::size_t>(k)],
                    static_cast<std::size_t>(n) * sizeof(std::int16_t));
        SampleEntry e;
        e.data = values;
        e.index = k;
        e.header = h;
        if (!store.append(e)) {
            delete[] values;
            break;
        }
    }
    return 0;
}

std::int32_t loadSampleBankFrom(const char* directory, char separator, SampleBank& bank, SampleStore& store) {
    if (!directory) return 1;
    const std::size_t dirLen = std::strlen(directory);
    const std::size_t nameLen = std::strlen(kBankFileName);
    // The whole path must fit the buffer with its terminator; a longer one is never cut and opened.
    if (dirLen >= sizeof bank.path || 1 + nameLen >= sizeof bank.path - dirLen) return 1;
    std::memcpy(bank.path, directory, dirLen);
    bank.path[dirLen] = separator;
    std::memcpy(bank.path + dirLen + 1, kBankFileName, nameLen + 1);

    bank.file = std::fopen(bank.path, "rb");
    if (!bank.file) return 1;
    return readSampleBank(bank, store);
}
