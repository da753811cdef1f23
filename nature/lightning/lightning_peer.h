// The benchmark's peer: ImageMagick drawing a bolt's paths as polylines,
// blurring the main channel with its separable Gaussian for the glow and
// adding both to the picture. Built only where ImageMagick's MagickCore is
// installed.
#pragma once

#include <cstdint>
#include <vector>

#include "nature/lightning/bolt.h"

namespace lightning_peer {

struct Stroke {
  lightning::Path path;
  double width;
};

class MagickBolt {
 public:
  MagickBolt(const std::uint8_t* bgra, int width, int height, int threads);
  ~MagickBolt();
  MagickBolt(const MagickBolt&) = delete;
  MagickBolt& operator=(const MagickBolt&) = delete;
  // The main stroke drawn and blurred by sigma glow / 3 over radius glow,
  // the other strokes drawn on it, both added to the picture. False when
  // ImageMagick failed.
  bool Render(const Stroke& main, const std::vector<Stroke>& branches, double glow);

 private:
  void* picture_;
  void* exception_;
  int width_, height_;
};

}  // namespace lightning_peer
