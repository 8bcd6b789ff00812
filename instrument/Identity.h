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

// The programs in program order (the editor's menu and the private program request count the same way).
constexpr const char* kProgramNames[2] = {"Baglama", "Electric Baglama"};

}  // namespace instrument
