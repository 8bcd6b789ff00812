// Feeds arbitrary bytes to the bank reader as the bank file and checks the loaded bank against a
// plain reading of the same bytes: indices ascending from 0, counts, headers, values bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bank/SampleBank.h"
#include "tests/fuzz/BankModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static unsigned char none[1];
    SampleBank bank;
    SampleStore store;
    // An in-memory stream read through the same buffered block reads as a file.
    bank.file = fmemopen(size ? const_cast<std::uint8_t*>(data) : none, size, "rb");
    if (!bank.file) return 0;
    if (readSampleBank(bank, store) != 0) std::abort();
    const std::string fault = bankmodel::checkLoaded(data, size, bank, store);
    if (!fault.empty()) {
        std::fprintf(stderr, "loaded bank differs from the file: %s\n", fault.c_str());
        std::abort();
    }
    store.releaseAll();
    return 0;
}
