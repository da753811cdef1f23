#include <magick/MagickCore.h>

#include "filters/clean/clean_peers.h"

namespace clean_peers {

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

bool MagickImage::Median(int side) {
  if (!image_) return false;
  Image* out = StatisticImage(static_cast<Image*>(image_), MedianStatistic, static_cast<size_t>(side),
                              static_cast<size_t>(side), static_cast<ExceptionInfo*>(exception_));
  if (!out) return false;
  DestroyImage(out);
  return true;
}

}  // namespace clean_peers
