// Replays the hostile-host fuzz target's seeds and saved findings against real instances: every
// input must run to its end (a fault shows as a crash here, or as a sanitizer report in the
// sanitizer build). The small bank is written beside this program, whose folder is its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/fuzz/host/HostScript.h"
#include "tests/reliability/HostHarness.h"

#ifndef MIR_HOST_INPUTS
#error "MIR_HOST_INPUTS names the folder of the saved inputs"
#endif

namespace {

std::vector<std::filesystem::path> savedInputs() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const std::filesystem::path dir = std::filesystem::path(MIR_HOST_INPUTS) / folder;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HostReplay, EverySavedInputRunsToItsEnd) {
    rel::stayOffScreen();
    ASSERT_TRUE(rel::writeSmallBank(moduleDirectory(), kPathSeparator));
    const auto files = savedInputs();
    ASSERT_FALSE(files.empty()) << "no saved inputs under " << MIR_HOST_INPUTS;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.filename().string());
        const int calls = hostfuzz::runScript(bytes.data(), bytes.size());
        std::printf("%-40s %6zu bytes, %5d calls\n", file.filename().string().c_str(), bytes.size(), calls);
        EXPECT_TRUE(bytes.empty() || calls > 0);
    }
}

}  // namespace
