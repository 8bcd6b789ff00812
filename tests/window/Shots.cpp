#include "tests/window/Shots.h"

#include <cstdlib>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

bool saveShot(const char* name, const std::uint32_t* pixels, int width, int height) {
    const char* dir = std::getenv("MIRALUTH_WINDOW_SHOTS");
    if (!dir || !*dir || !pixels || width <= 0 || height <= 0) return false;
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        rgb[i * 3 + 0] = static_cast<unsigned char>(pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<unsigned char>(pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<unsigned char>(pixels[i]);
    }
    const std::string path = std::string(dir) + "/" + name + ".png";
    return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}
