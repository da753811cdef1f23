// Other libraries' medians of an 8-bit four-channel image, for the benchmark
// beside the operator's. Each is built only where the library is installed.
#pragma once

#include <cstdint>

namespace clean_peers {

// OpenCV's medianBlur over side x side, on one thread or on its own pool.
void OpenCvMedian(const std::uint8_t* in, std::uint8_t* out, int width, int height, int side, bool one_thread);

// An image held by ImageMagick, and its median statistic over side x side.
class MagickImage {
 public:
  MagickImage(const std::uint8_t* bgra, int width, int height, int threads);
  ~MagickImage();
  MagickImage(const MagickImage&) = delete;
  MagickImage& operator=(const MagickImage&) = delete;
  bool Median(int side);  // false when ImageMagick failed

 private:
  void* image_;
  void* exception_;
};

}  // namespace clean_peers
