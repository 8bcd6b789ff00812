// Allocations that fail during the load end the reading with what was loaded, release what the
// failing step had taken, and never throw. The program's nothrow allocation functions are replaced
// here so that a chosen one fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "bank/SampleBank.h"
#include "platform/Platform.h"
#include "tests/support/BankFile.h"

namespace {

std::size_t failArrayOfBytes = 0;  // a nothrow array allocation of exactly this size fails:
int failArraySkip = 0;             // the one after this many others of that size
int failScalarAt = -1;             // the nothrow scalar allocation with this ordinal (from 0) fails

}  // namespace

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (failArrayOfBytes != 0 && n == failArrayOfBytes && failArraySkip-- == 0) {
        failArrayOfBytes = 0;
        failArraySkip = 0;
        return nullptr;
    }
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (failScalarAt >= 0 && failScalarAt-- == 0) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Records of 5, 9 and 11 frames: each record's read buffer, first copy and store array (2 bytes a
// frame each) are made in that order, so the n-th allocation of a record's size picks one of them.
TEST(BankAllocationFailure, EndsTheReadingWithWhatWasLoaded) {
    // A memory checker that substitutes its own allocation functions leaves nothing to arm.
    failArrayOfBytes = 3;
    char* probe = new (std::nothrow) char[3];
    delete[] probe;
    if (probe) {
        failArrayOfBytes = 0;
        GTEST_SKIP() << "the replaced allocation functions are not in effect";
    }
    const std::int32_t frames[] = {5, 9, 11};
    const testsupport::ScratchDirectory scratch;
    const std::filesystem::path& dir = scratch.path();
    {
        // Record samples 0, 1, 2, ...: the last one tells each record's decoding apart.
        std::vector<testsupport::BankRecord> records;
        for (std::int32_t n : frames) {
            testsupport::BankRecord r{n, {}};
            for (std::int32_t i = 0; i < n; ++i) r.samples.push_back(static_cast<std::int16_t>(i));
            records.push_back(r);
        }
        ASSERT_TRUE(testsupport::writeFile(dir / kBankFileName, testsupport::bankBytes(records)));
    }
    struct Case {
        const char* what;
        std::size_t arrayBytes;
        int arraySkip;
        int scalarAt;
        std::int32_t decoded, stored;
    } cases[] = {
        {"read buffer of record 1", 18, 0, -1, 1, 1},
        {"decoded array of record 1", 18, 1, -1, 1, 1},
        {"decoded array of record 2", 22, 1, -1, 2, 2},
        {"store array of record 1", 18, 2, -1, 3, 1},
        {"store array of record 0", 10, 2, -1, 3, 0},
        {"list node of record 2", 0, 0, 2, 3, 2},
        {"nothing", 0, 0, -1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleBank bank;
        SampleStore store;
        failArrayOfBytes = c.arrayBytes;
        failArraySkip = c.arraySkip;
        failScalarAt = c.scalarAt;
        const std::int32_t result = loadSampleBankFrom(dir.string().c_str(), kPathSeparator, bank, store);
        const bool struck = failArrayOfBytes == 0 && failScalarAt < 0;
        failArrayOfBytes = 0;
        failScalarAt = -1;
        EXPECT_TRUE(struck) << "the chosen allocation was not made";
        EXPECT_EQ(result, 0);
        EXPECT_EQ(bank.decodedCount, c.decoded);
        EXPECT_EQ(static_cast<std::int32_t>(bank.decodedSamples.size()), c.decoded);
        EXPECT_EQ(store.count(), c.stored);
        std::int32_t k = 0;
        store.forEach([&](const SampleEntry& e) {
            EXPECT_EQ(e.index, k);
            EXPECT_EQ(e.header.frameCount, frames[k]);
            EXPECT_EQ(e.data[frames[k] - 1], frames[k] - 1);
            ++k;
        });
        store.releaseAll();
    }
}

}  // namespace
