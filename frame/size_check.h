// The size check of Process: images that must fit the main input.
#pragma once

#include <initializer_list>

class Image;

namespace fx {

// True when one of `others` differs from `main` in width or height; the
// output then holds the size-mismatch picture instead of the effect. A null
// image (an optional input left unconnected) is not compared.
bool ShowSizeMismatch(Image& output, const Image& main, std::initializer_list<const Image*> others);

}  // namespace fx
