// A sample store for engine tests: `count` samples whose lengths come from a function of the index
// and whose frames are random 16-bit values, as the bank holds them.
#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "bank/SampleBank.h"

class TestSamples {
public:
    TestSamples(std::int32_t count, const std::function<std::int32_t(std::int32_t)>& length,
                std::uint32_t seed = 1) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> value(-32767, 32767);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t n = length(i);
            SampleEntry e{};
            std::int16_t* data = new std::int16_t[n > 0 ? n : 1];
            for (std::int32_t k = 0; k < n; ++k) data[k] = static_cast<std::int16_t>(value(rng));
            e.data = data;
            e.index = i;
            e.header.frameCount = n;
            store.append(e);
        }
    }
    ~TestSamples() { store.releaseAll(); }
    TestSamples(const TestSamples&) = delete;
    TestSamples& operator=(const TestSamples&) = delete;

    const std::int16_t* data(std::int32_t index) const { return store.findSample(index)->data; }

    SampleStore store;
};
