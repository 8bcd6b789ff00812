// Allocations that fail during the load end it with nothing kept, release what had been taken, and
// never throw. The program's nothrow allocation functions are replaced
// here so that a chosen one fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "bank/SampleBank.h"
#include "platform/Platform.h"
#include "tests/support/BankFile.h"

namespace {

std::size_t failArrayOfBytes = 0;  // the next nothrow array allocation of exactly this size fails
int failScalarAt = -1;             // the nothrow scalar allocation with this ordinal (from 0) fails

}  // namespace

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (failArrayOfBytes != 0 && n == failArrayOfBytes) {
        failArrayOfBytes = 0;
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

// Records of 5, 9 and 11 frames, 242 bytes in all. A bank that cannot be held whole is not kept in part: the load answers 1 (which
// the instance reports to the user) and nothing stays allocated or shared.
TEST(BankAllocationFailure, AnswersOneAndKeepsNothing) {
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
    const std::filesystem::path file = dir / kBankFileName;
    {
        std::vector<testsupport::BankRecord> records;
        for (std::int32_t n : frames) {
            testsupport::BankRecord r{n, {}};
            for (std::int32_t i = 0; i < n; ++i) r.samples.push_back(static_cast<std::int16_t>(i));
            records.push_back(r);
        }
        ASSERT_TRUE(testsupport::writeFile(file, testsupport::bankBytes(records)));
    }
    const BankFileStamp stamp{static_cast<std::int64_t>(std::filesystem::file_size(file)), 1};
    ASSERT_EQ(stamp.size, 242);
    struct Case {
        const char* what;
        std::size_t arrayBytes;
        int scalarAt;
        std::int32_t result, stored;
    } cases[] = {
        {"the samples", 242, -1, 1, 0},
        {"the shared copy", 0, 0, 1, 0},
        {"nothing", 0, -1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleBank bank;
        failArrayOfBytes = c.arrayBytes;
        failScalarAt = c.scalarAt;
        const std::int32_t result = bank.load(file.string().c_str(), stamp, std::fopen(file.string().c_str(), "rb"));
        const bool struck = failArrayOfBytes == 0 && failScalarAt < 0;
        failArrayOfBytes = 0;
        failScalarAt = -1;
        EXPECT_TRUE(struck) << "the chosen allocation was not made";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bank.store() ? bank.store()->count() : 0, c.stored);
        EXPECT_EQ(loadedBankCount(), c.result == 0 ? 1 : 0);
        if (const SampleStore* store = bank.store()) {
            std::int32_t k = 0;
            store->forEach([&](const SampleEntry& e) {
                EXPECT_EQ(e.index, k);
                EXPECT_EQ(e.header.frameCount, frames[k]);
                EXPECT_EQ(e.data[frames[k] - 1], frames[k] - 1);
                ++k;
            });
        }
    }
    EXPECT_EQ(loadedBankCount(), 0);

    // The reader on its own leaves the store empty as well.
    failArrayOfBytes = 242;
    SampleStore store;
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    EXPECT_EQ(readSampleBank(f, stamp.size, store), 1);
    std::fclose(f);
    failArrayOfBytes = 0;
    EXPECT_TRUE(store.empty());
}

}  // namespace
