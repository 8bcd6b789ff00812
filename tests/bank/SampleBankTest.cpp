// The bank reader and the sample store, on bank files written by a small fixture into a temporary
// directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/SampleBank.h"
#include "platform/Platform.h"
#include "tests/support/BankFile.h"
#include "tests/fuzz/BankModel.h"

namespace fs = std::filesystem;

namespace {

using testsupport::bankBytes;
using Rec = testsupport::BankRecord;

Rec ramp(std::int32_t n, int start = 0) {
    Rec r{n, {}};
    for (std::int32_t i = 0; i < n; ++i) r.samples.push_back(static_cast<std::int16_t>((start + i * 97) % 65536 - 32768));
    return r;
}

class BankFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    void TearDown() override { store.releaseAll(); }

    void write(const std::vector<unsigned char>& bytes) { writeAt(dir_, bytes); }
    static void writeAt(const fs::path& dir, const std::vector<unsigned char>& bytes) {
        ASSERT_TRUE(testsupport::writeFile(dir / kBankFileName, bytes));
    }
    std::int32_t load() { return loadSampleBankFrom(dir_.string().c_str(), kPathSeparator, bank, store); }

    std::vector<const SampleEntry*> entries() const {
        std::vector<const SampleEntry*> v;
        store.forEach([&](const SampleEntry& e) { v.push_back(&e); });
        return v;
    }

    const testsupport::ScratchDirectory scratch_;
    const fs::path dir_ = scratch_.path();
    SampleBank bank;
    SampleStore store;
};

TEST_F(BankFiles, MissingFileReportsOneAndLeavesEverythingEmpty) {
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(bank.file, nullptr);
    EXPECT_TRUE(store.empty());
    EXPECT_TRUE(bank.headers.empty());
    EXPECT_TRUE(bank.decodedSamples.empty());
    for (std::int32_t i : {-1, 0, 1, 117}) EXPECT_EQ(store.findSample(i), nullptr);
}

TEST_F(BankFiles, EmptyFileIsAnEmptyBankWithTheFileOpen) {
    write({});
    EXPECT_EQ(load(), 0);
    EXPECT_NE(bank.file, nullptr);
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(bank.decodedCount, 0);
}

TEST_F(BankFiles, DecodesExtremesAndZero) {
    write(bankBytes({{3, {32767, 0, -32768}}}));
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(store.count(), 1);
    const SampleEntry* e = store.findSample(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->header.frameCount, 3);
    EXPECT_EQ(sampleValue(e->data[0]), 1.0f);
    EXPECT_EQ(sampleValue(e->data[1]), 0.0f);
    EXPECT_FALSE(std::signbit(sampleValue(e->data[1])));
    EXPECT_EQ(sampleValue(e->data[2]), -1.0000305f);
}

// Every 16-bit value is kept as it stands in the file, and gives the bits of v / 32767 divided in double.
TEST_F(BankFiles, EveryValueDecodesBitExactly) {
    Rec all{65536 + 7, {}};  // not a multiple of any vector width
    for (std::int32_t i = 0; i < all.frameCount; ++i) all.samples.push_back(static_cast<std::int16_t>(i - 32768));
    write(bankBytes({all}));
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(store.count(), 1);
    const SampleEntry* e = store.findSample(0);
    for (std::int32_t i = 0; i < all.frameCount; ++i) {
        const float want = static_cast<float>(static_cast<double>(all.samples[i]) / 32767.0);
        const float got = sampleValue(e->data[i]);
        ASSERT_EQ(e->data[i], all.samples[i]);
        ASSERT_EQ(bank.decodedSamples[0][i], all.samples[i]);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "value " << all.samples[i];
    }
}

TEST_F(BankFiles, RecordsKeepFileOrderIndicesAndCapacities) {
    const std::vector<Rec> recs = {ramp(2, 1), ramp(5, 2), ramp(1, 3)};
    const std::vector<unsigned char> bytes = bankBytes(recs);
    write(bytes);
    ASSERT_EQ(load(), 0);
    const auto es = entries();
    ASSERT_EQ(es.size(), 3u);
    const std::int32_t counts[] = {2, 5, 1};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(es[k]->index, k);
        EXPECT_EQ(es[k]->header.frameCount, counts[k]);
        EXPECT_NE(es[k]->data, bank.decodedSamples[k]) << "the store holds its own copy";
    }
    ASSERT_EQ(bank.decodedCount, 3);
    ASSERT_EQ(bank.decodedSamples.size(), 3u);
    EXPECT_EQ(bankmodel::checkLoaded(bytes.data(), bytes.size(), bank, store), "");

    EXPECT_EQ(store.findSample(3), nullptr);
    ASSERT_NE(store.findSample(1), nullptr);
    EXPECT_EQ(store.findSample(1)->header.frameCount, 5);
    EXPECT_EQ(store.findSample(1), es[1]);
}

// A bank of records 2, 5 and 1 frames long (68, 74 and 66 bytes) cut at chosen lengths, or followed
// by bytes too few for a header.
TEST_F(BankFiles, CutShortOrTrailingBytes) {
    const std::vector<unsigned char> full = bankBytes({ramp(2, 1), ramp(5, 2), ramp(1, 3)});
    ASSERT_EQ(full.size(), 208u);
    struct Case {
        std::size_t length;
        std::int32_t loaded;
    } cases[] = {
        {1, 0}, {63, 0},       // a partial first header
        {64, 0}, {67, 0},      // the first record's samples missing or cut
        {68, 1}, {100, 1},     // one record, then part of a header
        {141, 1}, {142, 2},    // the second record without and with its last byte
        {207, 2}, {208, 3},    // the same for the third
        {218, 3}, {271, 3},    // 10 and 63 trailing bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        std::vector<unsigned char> bytes = full;
        bytes.resize(c.length, 0x5a);
        SampleBank b;
        SampleStore s;
        write(bytes);
        ASSERT_EQ(loadSampleBankFrom(dir_.string().c_str(), kPathSeparator, b, s), 0);
        EXPECT_EQ(s.count(), c.loaded);
        EXPECT_EQ(bankmodel::checkLoaded(bytes.data(), bytes.size(), b, s), "");
        s.releaseAll();
    }
}

TEST_F(BankFiles, HeaderBytesAfterTheCountAreCarriedButNotRead) {
    Rec a = ramp(4, 9), b = a;
    a.fill = 0x00;
    b.fill = 0xf0;
    const std::vector<unsigned char> bytesA = bankBytes({a, a}), bytesB = bankBytes({b, b});
    ASSERT_NE(bytesA, bytesB);
    write(bytesA);
    ASSERT_EQ(load(), 0);
    SampleBank bankB;
    SampleStore storeB;
    const fs::path dirB = dir_ / "b";
    fs::create_directories(dirB);
    writeAt(dirB, bytesB);
    ASSERT_EQ(loadSampleBankFrom(dirB.string().c_str(), kPathSeparator, bankB, storeB), 0);
    ASSERT_EQ(store.count(), 2);
    ASSERT_EQ(storeB.count(), 2);
    for (std::int32_t k = 0; k < 2; ++k) {
        const SampleEntry* ea = store.findSample(k);
        const SampleEntry* eb = storeB.findSample(k);
        EXPECT_EQ(std::memcmp(ea->data, eb->data, 4 * sizeof(std::int16_t)), 0);
        EXPECT_EQ(ea->header.rest[0], 0x04);
        EXPECT_EQ(eb->header.rest[59], static_cast<unsigned char>(0xf0 + 63));
    }
    storeB.releaseAll();
}

// A count that no valid record has ends the reading; the records before it stay, none after it is
// read. The huge counts stand in a file far too short to back them.
TEST_F(BankFiles, BadFrameCountEndsTheReading) {
    const std::int32_t counts[] = {0, -1, INT32_MIN, INT32_MAX / 3 + 1, INT32_MAX, 1 << 30};
    for (std::int32_t n : counts) {
        SCOPED_TRACE("frame count " + std::to_string(n));
        SampleBank b;
        SampleStore s;
        Rec bad = ramp(3);
        bad.frameCount = n;
        write(bankBytes({ramp(2), bad, ramp(1)}));
        ASSERT_EQ(loadSampleBankFrom(dir_.string().c_str(), kPathSeparator, b, s), 0);
        EXPECT_EQ(s.count(), 1);
        EXPECT_EQ(b.decodedCount, 1);
        EXPECT_EQ(b.headers.size(), 2u);
        s.releaseAll();
    }
}

// Records longer than one read block: complete ones load whole, and one that claims more than the
// file holds is dropped after several blocks have arrived.
TEST_F(BankFiles, LongRecordsAcrossReadBlocks) {
    Rec longOne = ramp(600001, 5);
    Rec unbacked = ramp(700000, 6);
    unbacked.frameCount = 100000000;
    const std::vector<unsigned char> bytes = bankBytes({ramp(3), longOne, ramp(2), unbacked});
    write(bytes);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(store.count(), 3);
    EXPECT_EQ(bankmodel::checkLoaded(bytes.data(), bytes.size(), bank, store), "");
}

TEST_F(BankFiles, PathOfTheFullLengthOrLongerIsNeverOpened) {
    const std::size_t nameLen = std::strlen(kBankFileName);
    // directory + separator + name in exactly 1023 characters fits; one more does not.
    const std::string fits(1023 - 1 - nameLen, 'd');
    const std::string tooLong(1024 - 1 - nameLen, 'd');
    {
        SampleBank b;
        SampleStore s;
        EXPECT_EQ(loadSampleBankFrom(fits.c_str(), kPathSeparator, b, s), 1);  // no such directory
        EXPECT_EQ(std::strlen(b.path), 1023u);
        EXPECT_EQ(std::string(b.path), fits + kPathSeparator + kBankFileName);
    }
    for (std::size_t len : {tooLong.size(), tooLong.size() + 1, std::size_t{1023}, std::size_t{1024}, std::size_t{5000}}) {
        SampleBank b;
        SampleStore s;
        const std::string dir(len, 'd');
        EXPECT_EQ(loadSampleBankFrom(dir.c_str(), kPathSeparator, b, s), 1) << len;
        EXPECT_EQ(b.file, nullptr);
        EXPECT_EQ(b.path[0], '\0') << "nothing is cut short into the path buffer";
    }
#if !defined(_WIN32)
    // With real directories: a bank at a 1023-character path loads, one at 1024 is not opened.
    auto deepDir = [&](std::size_t total) {
        fs::path p = dir_;
        std::size_t have = p.string().size();
        const std::size_t want = total - 1 - nameLen;
        while (have < want) {  // each component adds a separator and its name
            const std::size_t remaining = want - have;
            p /= std::string(remaining > 203 ? 200 : remaining - 1, 'x');
            have = p.string().size();
        }
        EXPECT_EQ(have, want);
        fs::create_directories(p);
        writeAt(p, bankBytes({ramp(2)}));
        return p.string();
    };
    for (auto [total, result] : {std::pair<std::size_t, std::int32_t>{1023, 0}, {1024, 1}}) {
        SampleBank b;
        SampleStore s;
        EXPECT_EQ(loadSampleBankFrom(deepDir(total).c_str(), kPathSeparator, b, s), result) << total;
        EXPECT_EQ(s.count(), result == 0 ? 1 : 0);
        s.releaseAll();
    }
#endif
}

// The store on its own, as the voice engine's tests build it.
TEST(SampleStore, AppendKeepsOrderAndReleaseAllEmpties) {
    SampleStore s;
    for (std::int32_t k = 0; k < 4; ++k) {
        SampleEntry e{};
        e.data = new std::int16_t[3];
        e.index = k;
        e.header.frameCount = 1 + k;
        ASSERT_TRUE(s.append(e));
    }
    EXPECT_EQ(s.count(), 4);
    std::vector<std::int32_t> order;
    s.forEach([&](const SampleEntry& e) { order.push_back(e.index); });
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(s.findSample(2)->header.frameCount, 3);
    s.releaseAll();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.findSample(0), nullptr);
    s.releaseAll();  // a second release finds nothing to release
}

}  // namespace
