// Feeds arbitrary bytes to the bank reader as the bank file and checks the loaded bank against a
// plain reading of the same bytes: indices ascending from 0, counts, headers, values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bank/SampleBank.h"
#include "tests/fuzz/BankModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned char none[1];
    SampleStore store;
    // An in-memory stream read through the same buffered block reads as a file.
    std::FILE* file = fmemopen(size ? const_cast<std::uint8_t*>(data) : none, size, "rb");
    if (!file) return 0;
    const std::int32_t result = readSampleBank(file, static_cast<std::int64_t>(size), store);
    std::fclose(file);
    if (result != 0) std::abort();
    const std::string fault = bankmodel::checkLoaded(data, size, store);
    if (!fault.empty()) {
        std::fprintf(stderr, "loaded bank differs from the file: %s\n", fault.c_str());
        std::abort();
    }
    store.releaseAll();
    return 0;
}
