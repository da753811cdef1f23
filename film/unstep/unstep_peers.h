// ImageMagick's nearest kin of the two modes, for the benchmark beside the
// operator's: uniform noise added to every channel, and each pixel replaced
// by a random neighbour within a radius; false when ImageMagick failed.
// Built only where ImageMagick is installed.
#pragma once

#include "host/testing/magick_picture.h"

namespace unstep_peers {

bool UniformNoise(fxtest::MagickPicture& picture);
bool Spread(fxtest::MagickPicture& picture, double radius);

}  // namespace unstep_peers
