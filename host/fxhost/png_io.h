// PNG files in and out of host images (libpng).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/object.h"

namespace fxhost {

struct RecycleImage {
  void operator()(Image* image) const {
    if (image) image->Recycle();
  }
};
using ImageHandle = std::unique_ptr<Image, RecycleImage>;

// Reads a PNG file as 8-bit B, G, R, A pixels: grey, palette and RGB are
// expanded, alpha is 255 where the file has none, 16-bit samples are scaled
// to 8 bits. The pixel aspect comes from the file's pHYs chunk (1 without
// one). Null, with the reason in *error, when the file cannot be read, is no
// PNG, is too large for an image or for the memory left.
ImageHandle ReadPng(const std::string& path, std::string* error);

// How a PNG is written: the zlib level (0 stores, 1 is fast, 9 smallest),
// and the threads that compress its strips (the file is the same for any
// count).
inline constexpr int kDefaultCompression = 1;
struct PngWriting {
  int compression = kDefaultCompression;
  int threads = 1;
};

// Writes the image as an 8-bit RGBA PNG to an open file, with a pHYs chunk
// when its aspect is not 1; every row takes the "Up" filter (none when
// stored). False, with the reason in *error, on failure.
bool WritePng(std::FILE* file, const Image& image, std::string* error, const PngWriting& how = {});

}  // namespace fxhost
