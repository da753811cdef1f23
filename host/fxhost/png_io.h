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

// Writes the image as an 8-bit RGBA PNG to an open file, with a pHYs chunk
// when its aspect is not 1. False, with the reason in *error, on failure.
bool WritePng(std::FILE* file, const Image& image, std::string* error);

}  // namespace fxhost
