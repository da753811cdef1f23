// ImageMagick's nearest kin of the two modes, for the benchmark beside the
// operator's: uniform noise added to every channel, and each pixel replaced
// by a random neighbour within a radius. Built only where ImageMagick is
// installed.
#pragma once

#include <cstdint>

namespace unstep_peers {

// An image held by ImageMagick, on `threads` of its threads.
class MagickImage {
 public:
  MagickImage(const std::uint8_t* bgra, int width, int height, int threads);
  ~MagickImage();
  MagickImage(const MagickImage&) = delete;
  MagickImage& operator=(const MagickImage&) = delete;
  bool UniformNoise();        // false when ImageMagick failed
  bool Spread(double radius);

 private:
  void* image_;
  void* exception_;
};

}  // namespace unstep_peers
