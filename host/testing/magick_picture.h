// An 8-bit BGRA picture held by ImageMagick's MagickCore, for benchmarks
// that time one of its operations beside an operator's. Compiled into a
// benchmark with its peer sources by fx_link_magick, where MagickCore is
// installed; the caller's source includes <magick/MagickCore.h> for the
// operations themselves.
#pragma once

#include <cstdint>
#include <functional>

namespace fxtest {

class MagickPicture {
 public:
  // Starts ImageMagick on at most `threads` threads and reads the picture in.
  MagickPicture(const std::uint8_t* bgra, int width, int height, int threads);
  ~MagickPicture();
  MagickPicture(const MagickPicture&) = delete;
  MagickPicture& operator=(const MagickPicture&) = delete;

  // One operation on the picture: op gets the picture (Image*) and the
  // exception record (ExceptionInfo*) and returns the new picture, which is
  // destroyed at once. False when there is no picture or op gave none.
  bool Run(const std::function<void*(void* image, void* exception)>& op);

 private:
  void* image_;
  void* exception_;
};

}  // namespace fxtest
