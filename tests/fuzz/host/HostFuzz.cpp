// libFuzzer target: a hostile host against real instances, with a small bank beside the binary.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Platform.h"
#include "tests/fuzz/host/HostScript.h"
#include "tests/reliability/HostHarness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rel::stayOffScreen();
    // The instances read the bank from the module's directory, which is this binary's own.
    if (!rel::writeSmallBank(moduleDirectory(), kPathSeparator)) {
        std::fprintf(stderr, "cannot write the bank beside %s\n", moduleDirectory());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hostfuzz::runScript(data, size);
    return 0;
}
