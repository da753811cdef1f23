/*
 * Takes the median with MagickCore, passing the work as a callback to the picture's Run.
 */
#include <magick/MagickCore.h>

#include "filters/clean/clean_peers.h"

namespace clean_peers {

bool MagickMedian(fxtest::MagickPicture& picture, int side) {
  return picture.Run([side](void* image, void* exception) -> void* {
    // StatisticImage returns a new image, or null on failure.
    return StatisticImage(static_cast<Image*>(image), MedianStatistic, static_cast<size_t>(side),
                          static_cast<size_t>(side), static_cast<ExceptionInfo*>(exception));
  });
}

}  // namespace clean_peers
