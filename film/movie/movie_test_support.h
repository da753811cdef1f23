// What the film operator's tests share: random pictures, pixels in order,
// and one operator with its input connected.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/crt.h"
#include "host/testing/harness.h"

namespace movie_test {

using fxtest::Rgba;

// Random bytes from a generator of its own, below the poison byte.
inline fxtest::ImagePtr RandomImage(int width, int height, unsigned seed) {
  crt::Generator gen(seed);
  return fxtest::MakeImage(width, height, [&](int, int) {
    auto byte = [&] { return static_cast<std::uint8_t>(gen.next() % kPoisonByte); };
    return Rgba{byte(), byte(), byte(), byte()};
  });
}

inline std::vector<Rgba> Pixels(const Image& image) {
  std::vector<Rgba> pixels;
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x) pixels.push_back(fxtest::PixelAt(image, x, y));
  return pixels;
}

// One operator with its input. Wear is off unless a test sets it, so that
// the picture reaches the output as the chain leaves it.
struct Movie {
  fxtest::OperatorHarness op{"MovieOp", "MoviePlugIn"};

  using Settings = std::vector<std::pair<const char*, double>>;
  explicit Movie(Image& input, const Settings& settings = {}) {
    op.Connect("Input", input);
    op.Set("Sprocket wear", 0);
    op.Set("Film wear", 0);
    for (const auto& [name, value] : settings) op.Set(name, value);
  }
  // A frame rendered in `bands` bands; null when nothing was handed over.
  fxtest::ImagePtr Frame(int frame, int bands = 3) {
    fxtest::RunResult result =
        op.Run(fxtest::RunOptions{.time = static_cast<double>(frame), .num_proc_zq = std::to_string(bands)});
    EXPECT_TRUE(result.ok) << result.error;
    return std::move(result.image);
  }
};

}  // namespace movie_test
