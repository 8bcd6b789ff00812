// Pieces of the module services shared by the Windows and the Linux side.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/Platform.h"

namespace platform_detail {

// Paths are held in buffers of this size; a path that does not fit is never cut.
constexpr std::size_t kPathCapacity = 1024;

// Sets `directory` (kPathCapacity bytes) from the module's full file name: the part before the last
// separator. A name without a separator is taken whole. A name that is empty, missing or does not fit
// gives an empty directory, in which no bank is looked for.
inline void directoryFromFileName(const char* fileName, char* directory, char separator) {
    directory[0] = 0;
    if (!fileName) return;
    const std::size_t length = std::strlen(fileName);
    if (length == 0 || length >= kPathCapacity) return;
    const char* last = std::strrchr(fileName, separator);
    const std::size_t keep = last ? static_cast<std::size_t>(last - fileName) : length;
    std::memcpy(directory, fileName, keep);
    directory[keep] = 0;
}

}  // namespace platform_detail
