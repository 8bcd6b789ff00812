// Replays every saved bank file of the fuzzing runs through the loader and checks the loaded bank
// against a plain reading of the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <fstream>
#include <iterator>
#include <vector>

#include "bank/SampleBank.h"
#include "platform/Platform.h"
#include "tests/support/BankFile.h"
#include "tests/fuzz/BankModel.h"

namespace fs = std::filesystem;

#ifndef MIR_BANK_REGRESSIONS
#error "MIR_BANK_REGRESSIONS names the folder of saved inputs, relative to the working directory"
#endif

TEST(BankRegressions, EverySavedInputLoadsAsTheFileSays) {
    const fs::path folder = MIR_BANK_REGRESSIONS;
    ASSERT_TRUE(fs::is_directory(folder)) << folder << " from " << fs::current_path();
    const testsupport::ScratchDirectory scratch;
    const fs::path& dir = scratch.path();
    int replayed = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (!item.is_regular_file() || item.path().filename().string()[0] == '.') continue;
        SCOPED_TRACE(item.path().filename().string());
        std::ifstream in(item.path(), std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(testsupport::writeFile(dir / kBankFileName, bytes));
        SampleBank bank;
        SampleStore store;
        ASSERT_EQ(loadSampleBankFrom(dir.string().c_str(), kPathSeparator, bank, store), 0);
        EXPECT_EQ(bankmodel::checkLoaded(bytes.data(), bytes.size(), store), "");
        store.releaseAll();
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no saved inputs in " << folder;
}
