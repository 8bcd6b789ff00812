#include "gui/CBitmap.h"

#include <cstring>
#include <new>

#if defined(_WIN32)
#include <windows.h>

#include "platform/Platform.h"
#endif

std::atomic<int> CBitmap::live_{0};

namespace {

std::uint32_t readLE32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t readLE16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// Larger pictures than this are refused: nothing in an editor comes near it, and it keeps every
// size computation far from overflow.
constexpr std::int64_t kMaxSide = 16384;

}  // namespace

bool decodeBmp24(const unsigned char* data, std::size_t size, int* width, int* height,
                 std::unique_ptr<std::uint32_t[]>* pixels) {
    if (!data || size < kInfoHeaderSize) return false;
    std::size_t dib = 0;
    std::size_t pixelOffset = 0;
    bool haveOffset = false;
    if (data[0] == 'B' && data[1] == 'M') {
        if (size < kFileHeaderSize + kInfoHeaderSize) return false;
        dib = kFileHeaderSize;
        pixelOffset = readLE32(data + 10);
        haveOffset = true;
    }
    const unsigned char* h = data + dib;
    const std::uint32_t headerSize = readLE32(h);
    if (headerSize < kInfoHeaderSize || headerSize > size - dib) return false;
    const std::int64_t w = std::int32_t(readLE32(h + 4));
    const std::int64_t rawHeight = std::int32_t(readLE32(h + 8));
    const std::uint16_t planes = readLE16(h + 12);
    const std::uint16_t bits = readLE16(h + 14);
    const std::uint32_t compression = readLE32(h + 16);
    const std::uint32_t colorsUsed = readLE32(h + 32);
    if (planes != 1 || bits != 24 || compression != 0) return false;
    const bool bottomUp = rawHeight > 0;
    const std::int64_t hgt = bottomUp ? rawHeight : -rawHeight;
    if (w <= 0 || hgt <= 0 || w > kMaxSide || hgt > kMaxSide) return false;
    if (!haveOffset) {
        // A bare DIB: the pixels follow the header and any colour table it declares.
        if (colorsUsed > 256) return false;
        pixelOffset = dib + headerSize + std::size_t(colorsUsed) * 4;
    }
    const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
    const std::size_t needed = stride * std::size_t(hgt);
    if (pixelOffset > size || size - pixelOffset < needed) return false;

    std::unique_ptr<std::uint32_t[]> out(new (std::nothrow) std::uint32_t[std::size_t(w) * std::size_t(hgt)]);
    if (!out) return false;
    for (std::int64_t y = 0; y < hgt; ++y) {
        const std::int64_t srcRow = bottomUp ? hgt - 1 - y : y;
        const unsigned char* src = data + pixelOffset + std::size_t(srcRow) * stride;
        std::uint32_t* dst = out.get() + std::size_t(y) * std::size_t(w);
        for (std::int64_t x = 0; x < w; ++x, src += 3)
            dst[x] = 0xFF000000u | (std::uint32_t(src[2]) << 16) | (std::uint32_t(src[1]) << 8) | src[0];
    }
    *width = int(w);
    *height = int(hgt);
    *pixels = std::move(out);
    return true;
}

#if defined(_WIN32)
const unsigned char* findBitmapResource(int id, std::size_t* size) {
    *size = 0;
    HMODULE module = static_cast<HMODULE>(moduleHandle());
    if (!module) return nullptr;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
    if (!info) return nullptr;
    HGLOBAL handle = LoadResource(module, info);
    if (!handle) return nullptr;
    const void* bytes = LockResource(handle);
    if (!bytes) return nullptr;
    *size = SizeofResource(module, info);
    return static_cast<const unsigned char*>(bytes);
}
#else
// Defined by the embedded resources that the module (or a test) links; absent, no picture loads.
extern "C" const unsigned char* miraluthFindResource(int id, std::size_t* size) __attribute__((weak));

const unsigned char* findBitmapResource(int id, std::size_t* size) {
    *size = 0;
    if (!miraluthFindResource) return nullptr;
    return miraluthFindResource(id, size);
}
#endif

CBitmap::CBitmap(int resourceId) : resourceId_(resourceId) {
    live_.fetch_add(1, std::memory_order_relaxed);
    std::size_t size = 0;
    const unsigned char* bytes = findBitmapResource(resourceId, &size);
    decode(bytes, size);
}

CBitmap::CBitmap(const unsigned char* data, std::size_t size) {
    live_.fetch_add(1, std::memory_order_relaxed);
    decode(data, size);
}

CBitmap::~CBitmap() { live_.fetch_sub(1, std::memory_order_relaxed); }

void CBitmap::decode(const unsigned char* data, std::size_t size) {
    if (!decodeBmp24(data, size, &width_, &height_, &pixels_)) {
        width_ = 0;
        height_ = 0;
        pixels_.reset();
    }
}
