#include <magick/MagickCore.h>

#include "film/unstep/unstep_peers.h"

namespace unstep_peers {

MagickImage::MagickImage(const std::uint8_t* bgra, int width, int height, int threads) {
  MagickCoreGenesis(nullptr, MagickFalse);
  SetMagickResourceLimit(ThreadResource, static_cast<MagickSizeType>(threads));
  auto* exception = AcquireExceptionInfo();
  exception_ = exception;
  image_ = ConstituteImage(static_cast<size_t>(width), static_cast<size_t>(height), "BGRA", CharPixel, bgra, exception);
}

MagickImage::~MagickImage() {
  if (image_) DestroyImage(static_cast<Image*>(image_));
  DestroyExceptionInfo(static_cast<ExceptionInfo*>(exception_));
}

bool MagickImage::UniformNoise() {
  if (!image_) return false;
  Image* out = AddNoiseImage(static_cast<Image*>(image_), ::UniformNoise, static_cast<ExceptionInfo*>(exception_));
  if (!out) return false;
  DestroyImage(out);
  return true;
}

bool MagickImage::Spread(double radius) {
  if (!image_) return false;
  Image* out = SpreadImage(static_cast<Image*>(image_), radius, static_cast<ExceptionInfo*>(exception_));
  if (!out) return false;
  DestroyImage(out);
  return true;
}

}  // namespace unstep_peers
