// Pictures: 32-bit pixels decoded from the module's 24-bit bitmap resources, shared by reference
// count. A picture is created with one reference; remember() takes another, forget() gives one back
// and the last one frees the picture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class CBitmap {
public:
    // Loads the module's bitmap resource `resourceId`. A resource that is missing or cannot be
    // decoded gives an empty picture (0 x 0) that draws nothing.
    explicit CBitmap(int resourceId);
    // Decodes a BMP file or a bare DIB (the form the resource compiler stores) from memory.
    CBitmap(const unsigned char* data, std::size_t size);

    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    void remember() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void forget() {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int getNbReference() const { return refCount_.load(std::memory_order_relaxed); }

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    int getResourceId() const { return resourceId_; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }
    // Row-major, top row first, 0xFFRRGGBB.
    const std::uint32_t* pixels() const { return pixels_.get(); }
    std::uint32_t pixel(int x, int y) const { return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)]; }

    // Pictures alive in the process, for leak checks.
    static int liveCount() { return live_.load(std::memory_order_relaxed); }

private:
    ~CBitmap();
    void decode(const unsigned char* data, std::size_t size);

    std::atomic<int> refCount_{1};
    int resourceId_ = -1;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<std::uint32_t[]> pixels_;
    static std::atomic<int> live_;
};

// Decodes an uncompressed 24-bit BMP, with or without its 14-byte file header, into top-down
// 0xFFRRGGBB pixels. Rows may be stored bottom-up (positive height) or top-down; each is padded to
// four bytes. Returns false, leaving the outputs alone, for anything else or for data cut short.
bool decodeBmp24(const unsigned char* data, std::size_t size, int* width, int* height,
                 std::unique_ptr<std::uint32_t[]>* pixels);

// The bytes of the module's bitmap resource `id` (a file or a bare DIB), or null.
const unsigned char* findBitmapResource(int id, std::size_t* size);
