// What the instrument tells hosts of itself, for the module and for the tools that recognise it:
// its unique identifier, its name and the names of its two programs. Constants; any thread.
#pragma once

#include <cstdint>

namespace instrument {

// The four characters '7' '3' '6' '2', first character highest.
constexpr std::int32_t kUniqueId =
    static_cast<std::int32_t>((std::uint32_t('7') << 24) | (std::uint32_t('3') << 16) | (std::uint32_t('6') << 8) |
                              std::uint32_t('2'));
constexpr const char* kEffectName = "Miraluth Demo";

// The programs in program order (the editor's menu, the private program request and the key map
// count the same way): 0 the acoustic bağlama, 1 the electric one.
constexpr std::int32_t kProgramCount = 2;
constexpr const char* kProgramNames[kProgramCount] = {"Baglama", "Electric Baglama"};

}  // namespace instrument
