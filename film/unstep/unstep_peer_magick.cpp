/*
 * Each peer hands MagickPicture::Run a callback around one ImageMagick call and returns its
 * verdict.
 */
#include <magick/MagickCore.h>

#include "film/unstep/unstep_peers.h"

namespace unstep_peers {

bool UniformNoise(fxtest::MagickPicture& picture) {
  return picture.Run([](void* image, void* exception) -> void* {
    // The leading :: picks ImageMagick's noise type; the bare name would find this function.
    return AddNoiseImage(static_cast<Image*>(image), ::UniformNoise, static_cast<ExceptionInfo*>(exception));
  });
}

bool Spread(fxtest::MagickPicture& picture, double radius) {
  return picture.Run([radius](void* image, void* exception) -> void* {
    return SpreadImage(static_cast<Image*>(image), radius, static_cast<ExceptionInfo*>(exception));
  });
}

}  // namespace unstep_peers
