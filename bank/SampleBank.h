// The sample bank: reading the bank file record by record, and the store of loaded samples that
// voices play from. Knows nothing of the host, the GUI or the operating system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// The 64 bytes that start every record, held exactly as they stand in the file.
struct SampleHeader {
    std::int32_t frameCount;
    unsigned char rest[60];  // carried along, never interpreted
};
static_assert(sizeof(SampleHeader) == 64, "SampleHeader is the record's 64 header bytes");

// The float that a bank value stands for: v / 32767 in double precision, rounded to float.
inline float sampleValue(std::int16_t v) { return static_cast<float>(static_cast<double>(v) / 32767.0); }

// One loaded sample: the record's values as they stand in the file; sampleValue gives their floats.
struct SampleEntry {
    const std::int16_t* data;  // header.frameCount values, as in the file; array-new, owned by the entry
    std::int32_t index;        // the record's ordinal in the file, from 0
    SampleHeader header;       // header.frameCount is the length that voices play
};

// The loaded samples in file order, indices ascending from 0 without gaps. Filled once at load;
// entries never move afterwards (voices keep their data pointers).
class SampleStore {
public:
    SampleStore();
    ~SampleStore();  // releases the list nodes; the entries' data must have been released before
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // The first entry whose index equals `index`, or null: a linear walk from the front.
    const SampleEntry* findSample(std::int32_t index) const;

    // Appends a copy of `entry` at the back; false (and nothing appended) when memory ran out.
    bool append(const SampleEntry& entry);
    // Array-deletes every entry's data, then empties the list.
    void releaseAll();

    std::int32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Walks the entries in order: f(const SampleEntry&).
    template <class F>
    void forEach(F f) const {
        for (const Node* n = head_; n; n = n->next) f(n->entry);
    }

private:
    struct Node {
        SampleEntry entry;
        Node* prev;
        Node* next;
    };
    Node* head_;
    Node* tail_;
    std::int32_t count_;
};

// The loading side: the open bank file, the raw headers and a first copy of every record's values.
struct SampleBank {
    std::vector<SampleHeader> headers;
    std::vector<std::int16_t*> decodedSamples;  // element k: headers[k].frameCount values, array-new
    char path[1024];
    std::FILE* file;
    std::int32_t decodedCount;

    SampleBank();
    ~SampleBank();  // closes file, array-deletes every decoded array
    SampleBank(const SampleBank&) = delete;
    SampleBank& operator=(const SampleBank&) = delete;

    // Reads the next 64 bytes into a new header; false when fewer than 64 bytes remain.
    bool readHeader();
    // Reads the samples of record decodedCount; false when they cannot be read in full.
    bool readSamples();
};

// The bank file's name, beside the module.
constexpr const char* kBankFileName = "miraluthdemo.nrb";

// Loads the bank `directory` + separator + kBankFileName into `bank` and `store` (both empty).
// Answers 0 when the bank was read (also when it held no complete record), 1 when the file cannot be
// opened or its full path does not fit in 1023 characters.
std::int32_t loadSampleBankFrom(const char* directory, char separator, SampleBank& bank, SampleStore& store);

// The reading half of loadSampleBankFrom, for a stream the caller has put into `bank.file` (the bank
// owns it from then on and closes it at teardown): reads every record and fills `store`. Answers 0,
// or 1 when `bank.file` is null.
std::int32_t readSampleBank(SampleBank& bank, SampleStore& store);
