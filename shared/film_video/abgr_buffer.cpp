/*
 * Moves pictures between image byte order and the rotated work buffers by rotating each pixel as
 * one 32-bit word. The whole-picture functions go row by row and ask for an abort before each, so
 * an aborted run leaves finished rows above and the old contents below.
 */
#include "shared/film_video/abgr_buffer.h"

#include <bit>
#include <cstring>
#include <new>

namespace fx {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

bool AbgrBuffer::Allocate(int width, int height) {
  // Releasing first leaves the buffer empty on every failing path, and frees the old pixels before
  // the new ones are requested.
  Release();
  if (width < 1 || height < 1) return false;
  // The sizes are widened before multiplying, so large sides do not overflow int.
  bytes_.reset(new (std::nothrow) std::uint8_t[4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height)]);
  if (!bytes_) return false;
  width_ = width;
  height_ = height;
  return true;
}

void AbgrBuffer::Release() {
  bytes_.reset();
  width_ = 0;
  height_ = 0;
}

// As little-endian words an image pixel is A<<24 | R<<16 | G<<8 | B and a
// buffer pixel R<<24 | G<<16 | B<<8 | A: one is the other rotated by a byte.
void ImageRowToAbgr(const std::uint8_t* image_row, std::uint8_t* buffer_row, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, image_row + 4 * x, 4);
    // Bytes 1, 2, 3, 4 (B, G, R, A) read as 0x04030201, rotate to 0x03020104 and are stored as 4,
    // 1, 2, 3.
    word = std::rotl(word, 8);
    std::memcpy(buffer_row + 4 * x, &word, 4);
  }
}

void AbgrRowToImage(const std::uint8_t* buffer_row, std::uint8_t* image_row, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, buffer_row + 4 * x, 4);
    word = std::rotr(word, 8);
    std::memcpy(image_row + 4 * x, &word, 4);
  }
}

void ClearPlane(PixelPlane plane, const AbortTest& aborted) {
  for (int y = 0; y < plane.height; ++y) {
    if (aborted()) return;
    std::memset(plane.Row(y), 0, 4 * static_cast<std::size_t>(plane.width));
  }
}

void CopyPlane(ConstPixelPlane from, PixelPlane to, const AbortTest& aborted) {
  for (int y = 0; y < to.height; ++y) {
    if (aborted()) return;
    std::memcpy(to.Row(y), from.Row(y), 4 * static_cast<std::size_t>(to.width));
  }
}

void ConvertImageToAbgr(const Image& from, AbgrBuffer& to, const AbortTest& aborted) {
  for (int y = 0; y < to.Height(); ++y) {
    if (aborted()) return;
    ImageRowToAbgr(from.Rows[y], to.Row(y), to.Width());
  }
}

void ConvertAbgrToImage(const AbgrBuffer& from, Image& to, const AbortTest& aborted) {
  for (int y = 0; y < to.Height; ++y) {
    if (aborted()) return;
    AbgrRowToImage(from.Row(y), to.Rows[y], to.Width);
  }
}

}  // namespace fx
