/*
 * Turns times into frame numbers and serves their pictures from a short cache, reading a file only
 * on a miss.
 */
#include "host/fxhost/image_sequence.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "host/operator.h"

namespace fxhost {

Image* ImageSequence::At(double time) {
  const double frame_time = std::floor(time);
  // Written negated so that NaN fails too; the check must precede the cast, which is undefined
  // outside int's range.
  if (!(frame_time >= INT_MIN && frame_time <= INT_MAX)) return nullptr;
  const int frame = static_cast<int>(frame_time);
  for (auto& [number, image] : kept_) {
    if (number != frame) continue;
    image->Use();
    return image.get();
  }
  const std::string path = path_of_(frame);
  std::error_code ec;
  // An error in the lookup itself falls through to ReadPng, which reports why.
  if (!std::filesystem::exists(path, ec) && !ec) return nullptr;
  std::string error;
  ImageHandle image = ReadPng(path, &error);
  if (!image) throw std::runtime_error(error);
  Image* picture = image.get();
  Keep(frame, std::move(image));
  picture->Use();
  return picture;
}

void ImageSequence::Keep(int frame, ImageHandle image) {
  if (aspect_) image->Aspect = *aspect_;
  kept_.emplace_front(frame, std::move(image));
  // Eviction goes by order of reading; a cache hit moves nothing forward.
  if (kept_.size() > kKept) kept_.pop_back();
}

void ConnectSequence(Input& input, std::shared_ptr<ImageSequence> sequence) {
  input.ConnectSource([sequence = std::move(sequence)](double time) { return sequence->At(time); });
}

}  // namespace fxhost
