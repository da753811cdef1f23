// The rotated work buffers of the film and television operators: one 32-bit
// pixel per image pixel whose bytes are alpha, blue, green, red (byte 0
// alpha), and the conversions from and back into image byte order, and the
// whole-picture row loops that the operators run on the calling thread
// between their passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/object.h"
#include "shared/film_video/pixel_plane.h"

namespace fx {

// Bytes of a buffer pixel.
enum AbgrByte { kAbgrAlpha = 0, kAbgrBlue = 1, kAbgrGreen = 2, kAbgrRed = 3 };

class AbgrBuffer {
 public:
  // Width x height uninitialised pixels, replacing what the buffer held;
  // false (and an empty buffer) when a side is below 1 or memory runs out.
  bool Allocate(int width, int height);
  void Release();

  explicit operator bool() const { return bytes_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::uint8_t* Row(int y) { return bytes_.get() + 4 * static_cast<std::size_t>(width_) * y; }
  const std::uint8_t* Row(int y) const { return bytes_.get() + 4 * static_cast<std::size_t>(width_) * y; }
  PixelPlane Plane() { return {bytes_.get(), 4 * static_cast<std::ptrdiff_t>(width_), width_, height_}; }
  ConstPixelPlane Plane() const { return {bytes_.get(), 4 * static_cast<std::ptrdiff_t>(width_), width_, height_}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  int width_ = 0;
  int height_ = 0;
};

// One row of width pixels: image (B, G, R, A) into buffer (A, B, G, R), and
// back.
void ImageRowToAbgr(const std::uint8_t* image_row, std::uint8_t* buffer_row, int width);
void AbgrRowToImage(const std::uint8_t* buffer_row, std::uint8_t* image_row, int width);

// Whole-picture row loops; `aborted` is asked before each row and the loop
// stops when it answers true. Source and destination are the same size.
using AbortTest = std::function<bool()>;
void ClearPlane(PixelPlane plane, const AbortTest& aborted);
void CopyPlane(ConstPixelPlane from, PixelPlane to, const AbortTest& aborted);
void ConvertImageToAbgr(const Image& from, AbgrBuffer& to, const AbortTest& aborted);
void ConvertAbgrToImage(const AbgrBuffer& from, Image& to, const AbortTest& aborted);

}  // namespace fx
