/*
 * Compares each connected image with the main input and stops at the first misfit, so a matching
 * set leaves the output untouched.
 */
#include "frame/size_check.h"

#include "host/object.h"
#include "shared/mismatch/size_mismatch.h"

namespace fx {

bool ShowSizeMismatch(Image& output, const Image& main, std::initializer_list<const Image*> others) {
  for (const Image* other : others) {
    if (other && (other->Width != main.Width || other->Height != main.Height)) {
      SizeMismatchPicture(output);
      return true;
    }
  }
  return false;
}

}  // namespace fx
