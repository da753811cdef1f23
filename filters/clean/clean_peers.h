// Other libraries' medians of an 8-bit four-channel image, for the benchmark
// beside the operator's. Each is built only where the library is installed.
#pragma once

#include <cstdint>

#include "host/testing/magick_picture.h"

namespace clean_peers {

// OpenCV's medianBlur over side x side, on one thread or on its own pool.
void OpenCvMedian(const std::uint8_t* in, std::uint8_t* out, int width, int height, int side, bool one_thread);

// ImageMagick's median statistic over side x side; false when it failed.
bool MagickMedian(fxtest::MagickPicture& picture, int side);

}  // namespace clean_peers
