// A view of a picture of 4-byte pixels held row after row: an Image (bytes
// blue, green, red, alpha) or a rotated buffer (alpha, blue, green, red).
// The film and television passes read and write both through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/object.h"

namespace fx {

template <class Byte>
struct BasicPlane {
  Byte* data = nullptr;
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  int width = 0;
  int height = 0;

  Byte* Row(int y) const { return data + y * stride; }
  Byte* Pixel(int x, int y) const { return Row(y) + 4 * static_cast<std::ptrdiff_t>(x); }

  // A writable plane is also a read-only one.
  operator BasicPlane<const std::uint8_t>() const requires(!std::is_const_v<Byte>) {
    return {data, stride, width, height};
  }
};

using PixelPlane = BasicPlane<std::uint8_t>;
using ConstPixelPlane = BasicPlane<const std::uint8_t>;

// An image's rows are contiguous, 4 * Width bytes apart.
inline PixelPlane PlaneOf(Image& image) {
  return {image.Rows[0], 4 * static_cast<std::ptrdiff_t>(image.Width), image.Width, image.Height};
}
inline ConstPixelPlane PlaneOf(const Image& image) {
  return {image.Rows[0], 4 * static_cast<std::ptrdiff_t>(image.Width), image.Width, image.Height};
}

}  // namespace fx
