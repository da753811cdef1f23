/*
 * Deletes reference-counted objects at their last release, keeps process-wide counts of live
 * values, and lays out an image as one pixel block plus a table of row pointers.
 */
#include "host/object.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace {
std::atomic<long> live_parameters{0};
std::atomic<long> live_images{0};
}  // namespace

void Object::Recycle() {
  // fetch_sub returns the count before the drop, so 1 means the last reference is gone.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Object::SetAttrs(const TagList&) {}

Parameter::Parameter() { live_parameters.fetch_add(1, std::memory_order_relaxed); }
Parameter::~Parameter() { live_parameters.fetch_sub(1, std::memory_order_relaxed); }
long Parameter::LiveCount() { return live_parameters.load(std::memory_order_relaxed); }

Image::Image(int width, int height, float x_scale, float aspect)
    : Rows(nullptr), Width(width), Height(height), XScale(x_scale), Aspect(aspect) {
  // The product is widened to 64 bits because 65536 x 65536 passes both side checks but overflows
  // int.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
      std::int64_t{width} * height > kMaxPixels) {
    throw std::invalid_argument("image size " + std::to_string(width) + "x" + std::to_string(height) +
                                " is outside the host's limits");
  }
  if (!(std::isfinite(x_scale) && x_scale > 0 && std::isfinite(aspect) && aspect > 0)) {
    throw std::invalid_argument("image scales must be positive finite numbers");
  }
  pixels_.reset(new std::uint8_t[ByteCount()]);
  rows_.reset(new std::uint8_t*[static_cast<std::size_t>(height)]);
  for (int y = 0; y < height; ++y) rows_[y] = pixels_.get() + 4 * static_cast<std::size_t>(width) * y;
  Rows = rows_.get();
  // Counted last: when an allocation above throws, the destructor does not run, and an earlier
  // increment would never be undone.
  live_images.fetch_add(1, std::memory_order_relaxed);
}

Image::~Image() { live_images.fetch_sub(1, std::memory_order_relaxed); }
long Image::LiveCount() { return live_images.load(std::memory_order_relaxed); }
