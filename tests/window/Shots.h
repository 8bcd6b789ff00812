// Screenshots of the editor in its real window, for people to look at: PNG files in the folder that
// MIRALUTH_WINDOW_SHOTS names (the build sets it to <build>/window-shots); nothing without it.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/CDrawContext.h"

// `pixels` are 0x00RRGGBB (or 0xAARRGGBB; alpha is ignored), top row first. True when written.
bool saveShot(const char* name, const std::uint32_t* pixels, int width, int height);

inline bool saveShot(const char* name, const std::vector<std::uint32_t>& pixels, int width, int height) {
    if (pixels.size() != std::size_t(width) * std::size_t(height)) return false;
    return saveShot(name, pixels.data(), width, height);
}

inline bool saveShot(const char* name, const CDrawContext& surface) {
    return saveShot(name, surface.pixels(), surface.getWidth(), surface.getHeight());
}
