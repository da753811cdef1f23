/*
 * Reads a BGRA picture into MagickCore and keeps it with one exception record, which each Run
 * passes to the given operation.
 */
#include "host/testing/magick_picture.h"

#include <magick/MagickCore.h>

namespace fxtest {

MagickPicture::MagickPicture(const std::uint8_t* bgra, int width, int height, int threads) {
  MagickCoreGenesis(nullptr, MagickFalse);
  SetMagickResourceLimit(ThreadResource, static_cast<MagickSizeType>(threads));
  auto* exception = AcquireExceptionInfo();
  exception_ = exception;
  image_ = ConstituteImage(static_cast<size_t>(width), static_cast<size_t>(height), "BGRA", CharPixel, bgra, exception);
}

MagickPicture::~MagickPicture() {
  if (image_) DestroyImage(static_cast<Image*>(image_));
  DestroyExceptionInfo(static_cast<ExceptionInfo*>(exception_));
}

bool MagickPicture::Run(const std::function<void*(void* image, void* exception)>& op) {
  if (!image_) return false;
  auto* out = static_cast<Image*>(op(image_, exception_));
  if (!out) return false;
  // The result must be a new image: if op returned image_ itself, the destructor would destroy it
  // again.
  DestroyImage(out);
  return true;
}

}  // namespace fxtest
