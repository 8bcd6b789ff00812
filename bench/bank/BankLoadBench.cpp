// Loading a bank of about 7 million frames, next to merely reading the same file, and the memory
// that a loaded bank keeps resident per frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bank/SampleBank.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 118;
constexpr std::int32_t kFramesPerRecord = 58516;  // 118 records: 6 904 888 frames
constexpr std::int64_t kFrames = std::int64_t{kRecords} * kFramesPerRecord;

// The bank file, written once into a temporary directory and removed at exit.
struct BenchBank {
    fs::path dir;
    std::string dirString;
    std::size_t bytes = 0;

    BenchBank() {
        dir = fs::temp_directory_path() / ("mir-bank-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        dirString = dir.string();
        std::ofstream f(dir / kBankFileName, std::ios::binary | std::ios::trunc);
        std::mt19937 rng(7362);
        std::vector<std::int16_t> samples(kFramesPerRecord);
        for (int r = 0; r < kRecords; ++r) {
            unsigned char header[64] = {};
            const std::uint32_t n = kFramesPerRecord;
            for (int b = 0; b < 4; ++b) header[b] = static_cast<unsigned char>(n >> (8 * b));
            header[4] = static_cast<unsigned char>(r);
            f.write(reinterpret_cast<const char*>(header), sizeof header);
            for (auto& s : samples) s = static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
            f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
            bytes += sizeof header + samples.size() * 2;
        }
    }
    ~BenchBank() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const BenchBank& benchBank() {
    static BenchBank bank;
    return bank;
}

// Virtual size and resident set in bytes, from /proc/self/statm.
struct Memory {
    double virtualBytes, residentBytes;
};
Memory memoryNow() {
    long pagesVirtual = 0, pagesResident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pagesVirtual, &pagesResident) != 2) pagesVirtual = pagesResident = 0;
        std::fclose(f);
    }
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    return {pagesVirtual * page, pagesResident * page};
}

// Memory that one loaded bank holds: the decoded copy (4 bytes a frame) and the store's copy (12
// bytes a frame allocated, of which the 4 of the sample are written). Registered first, so that
// the heap holds no memory freed by the other runs.
void BM_LoadedMemory(benchmark::State& state) {
    const BenchBank& file = benchBank();
    for (auto _ : state) {
        const Memory before = memoryNow();
        SampleBank bank;
        SampleStore store;
        loadSampleBankFrom(file.dirString.c_str(), '/', bank, store);
        const Memory after = memoryNow();
        state.counters["residentBytesPerFrame"] = (after.residentBytes - before.residentBytes) / kFrames;
        state.counters["virtualBytesPerFrame"] = (after.virtualBytes - before.virtualBytes) / kFrames;
        store.releaseAll();
    }
}
BENCHMARK(BM_LoadedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadBank(benchmark::State& state) {
    const BenchBank& file = benchBank();
    for (auto _ : state) {
        SampleBank bank;
        SampleStore store;
        if (loadSampleBankFrom(file.dirString.c_str(), '/', bank, store) != 0 || store.count() != kRecords) {
            state.SkipWithError("the bank did not load");
            break;
        }
        benchmark::DoNotOptimize(store.findSample(kRecords - 1)->data[kFramesPerRecord - 1]);
        store.releaseAll();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.bytes));
    state.counters["frames"] = static_cast<double>(kFrames);
}
BENCHMARK(BM_LoadBank)->Unit(benchmark::kMillisecond);

void BM_ReadFileOnly(benchmark::State& state) {
    const BenchBank& file = benchBank();
    const std::string path = file.dirString + "/" + kBankFileName;
    std::vector<unsigned char> buffer(file.bytes);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const std::size_t got = f ? std::fread(buffer.data(), 1, buffer.size(), f) : 0;
        if (f) std::fclose(f);
        if (got != file.bytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.bytes));
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
