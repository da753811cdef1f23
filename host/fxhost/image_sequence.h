// An image sequence as the upstream of an image input: the picture at time
// t is the file of frame floor(t), read when first asked for.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/fxhost/png_io.h"

class Input;

namespace fxhost {

class ImageSequence {
 public:
  // path_of gives the file of a frame; aspect, when given, replaces the
  // files' pixel aspect.
  ImageSequence(std::function<std::string(int frame)> path_of, std::optional<float> aspect)
      : path_of_(std::move(path_of)), aspect_(aspect) {}

  // The picture at the time as a new reference; null when there is no frame
  // then (its file does not exist, or the time is beyond any frame number).
  // Throws std::runtime_error when the file exists but cannot be read.
  Image* At(double time);
  // Takes `image` as the frame's picture, read already.
  void Keep(int frame, ImageHandle image);

 private:
  // The last frames read: a request asks for one or two frames, and the
  // next request of a frame range for the later one again.
  static constexpr std::size_t kKept = 3;

  std::function<std::string(int)> path_of_;
  std::optional<float> aspect_;
  std::deque<std::pair<int, ImageHandle>> kept_;  // the most recent first
};

// Feeds the input from the sequence (which the input then shares).
void ConnectSequence(Input& input, std::shared_ptr<ImageSequence> sequence);

}  // namespace fxhost
